// The update's configuration file (TOML): what the two product trees cannot say.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "code_page.h"
#include "status.h"

namespace mkupdate {

constexpr int kDefaultInstallPathBudget = 120;

struct RegistryValueConfig {
  bool remove = false;    // action "delete"; else "set"
  std::string key;        // below the product key, backslashes between levels; "" = the product key
  std::string name;       // "" = the key's default value
  bool isString = false;  // set: string or number
  std::string text;
  uint32_t number = 0;
};

// What one old version's update differs in when one build serves several old trees
// ([old."NAME"], NAME being the last folder name of its --old tree).
struct OldVersionConfig {
  uint32_t requiredPatchLevel = 0;
  std::string where;  // "file:line:column" of its table, for messages
};

// How the update executable asks Windows to start it: its manifest's requestedExecutionLevel.
enum class ExecutionLevel { kAsInvoker, kRequireAdministrator };

// The publisher's identity on the update executable, written into its resources.
struct IdentityConfig {
  ExecutionLevel executionLevel = ExecutionLevel::kAsInvoker;
  std::string iconPath;   // resolved against the configuration file's folder; "" keeps the updater's
  std::string iconWhere;  // "file:line:column: icon 'NAME'", for messages about the icon file
  bool hasVersionInfo = false;
  std::string fileVersion, productVersion;                // dotted, 1 to 4 numbers of 0 to 65535
  std::string productName, fileDescription, companyName;  // UTF-8; empty ones are left out
};

struct UpdateConfig {
  std::string productKey;
  std::vector<std::string> mutexes;
  std::string followUp;
  std::string followUpWhere;  // "file:line:column" of follow_up, for messages
  bool selfRemoval = true;
  int32_t patchLevelSlot = 0;
  uint32_t requiredPatchLevel = 0;
  bool requiredPatchLevelGiven = false;
  uint32_t newPatchLevel = 0;
  std::string completionMessage;
  std::string errorNote;
  std::string confirmationQuestion;
  int codePage = kDefaultCodePage;
  // The fewest bytes a file name must leave for the install folder (with its closing backslash)
  // within a Windows path before the build warns of it.
  int installPathBudget = kDefaultInstallPathBudget;
  std::vector<RegistryValueConfig> registry;
  std::map<std::string, OldVersionConfig> oldVersions;
  IdentityConfig identity;
};

// Texts stay UTF-8 here; the script writer converts them. sourceName names the file in messages.
// Refused: a required patch level at or above the new one, a follow_up that is a full path, a
// registry key that names a root key.
Status ParseConfig(const std::string& text, const std::string& sourceName, UpdateConfig& config);
Status LoadConfig(const std::string& path, UpdateConfig& config);

// A name the updater can open below HKEY_CURRENT_USER\Software\ORBA: no root key, no path from
// the top, no backslash at either end or twice in a row, no control character.
Status CheckProductKeyName(const std::string& key);

// The keys a configuration file may hold, for --help and for messages.
const char* ConfigKeysHelp();

}  // namespace mkupdate
