// The configuration is read back with the build's own reader before anything is written, so that
// what init writes always builds. The .reg file is in regedit's own format (UTF-16 with a byte
// order mark), which holds any key name.
#include "starter_files.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "byte_io.h"
#include "config.h"
#include "system_files.h"
#include "temporary_output.h"
#include "utf8.h"

namespace mkupdate {
namespace {

constexpr size_t kMaxInstallFolderBytes = 259;  // InstallInfo is read into 260 bytes

// A TOML basic string, and the quoted data of a .reg file: backslashes and quotes escaped.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string LastLevel(const std::string& key) {
  const size_t slash = key.find_last_of('\\');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

std::string ConfigText(const StarterOptions& options) {
  const std::string slot = std::to_string(options.patchLevelSlot);
  return "# What mkupdate needs to build an update that the two product trees cannot say:\n"
         "#   mkupdate build --old v1.0/ --new v1.1/ --config update.toml --stub updater.exe -o update.exe\n"
         "# Texts are UTF-8; names and texts are converted to code_page for the player's Windows.\n"
         "\n"
         "# The product's registry key, which its installer creates (product.reg beside this file shows\n"
         "# what it must hold): the updater opens HKEY_CURRENT_USER\\Software\\ORBA\\<product_key>. Only\n"
         "# the name below Software\\ORBA, with no root key and no backslash at either end.\n"
         "product_key = " +
         Quoted(options.productKey) +
         "\n"
         "\n"
         "# The patch level lies in the product key's subkey PL, as the REG_DWORD value named after\n"
         "# patch_level_slot in decimal (\"" +
         slot +
         "\" here). The update runs only where it holds\n"
         "# required_patch_level (0: anywhere, without reading it) and writes new_patch_level there at\n"
         "# its end, so that the next update can require it.\n"
         "patch_level_slot = " +
         slot +
         "\n"
         "required_patch_level = " +
         std::to_string(options.patchLevel) +
         "\n"
         "new_patch_level = " +
         std::to_string(options.patchLevel + 1) +
         "\n"
         "\n"
         "# Named mutexes that the running product holds: the update waits while one of them exists.\n"
         "# mutexes = [\"TarvoRunning\"]\n"
         "# A program of the new tree that the updater starts when it is done, relative to the install folder.\n"
         "# follow_up = \"Tarvo.EXE\"\n"
         "# Whether the update executable removes itself once it has run.\n"
         "self_removal = true\n"
         "# What the player reads: at the end, under an error, and before anything is changed\n"
         "# (no question when it is left out).\n"
         "# completion_message = \"Tarvo is up to date.\"\n"
         "# error_note = \"Please write to our support.\"\n"
         "# confirmation_question = \"Update Tarvo now?\"\n"
         "# The code page of the players' Windows (932 unless given).\n"
         "code_page = 932\n"
         "# A file name that leaves fewer bytes than this of a Windows path for the install folder is warned of.\n"
         "install_path_budget = 120\n"
         "# How Windows starts the update: \"asInvoker\" (as the player) or, for a product under\n"
         "# Program Files, \"requireAdministrator\".\n"
         "execution_level = \"asInvoker\"\n"
         "# The game's icon on the update executable (an .ico file, relative to this file).\n"
         "# icon = \"tarvo.ico\"\n"
         "\n"
         "# Registry values the update sets or deletes, below the product key (\"\" is the key itself).\n"
         "# [[registry]]\n"
         "# action = \"set\"\n"
         "# key = \"Install\"\n"
         "# name = \"Version\"\n"
         "# string = \"1.1\"\n"
         "\n"
         "# What Explorer shows of the update executable; file_version is required.\n"
         "# [version_info]\n"
         "# file_version = \"1.1.0.0\"\n"
         "# product_version = \"1.1\"\n"
         "# product_name = \"Tarvo\"\n"
         "# file_description = \"Tarvo Update 1.1\"\n"
         "# company_name = \"Tarvo Games\"\n"
         "\n"
         "# With several --old trees, each one's update takes its required patch level from a table\n"
         "# named after the tree's folder instead:\n"
         "# [old.\"v1.0\"]\n"
         "# required_patch_level = 1\n";
}

std::string RegistryText(const StarterOptions& options, const std::string& installFolder) {
  const std::string key = "HKEY_CURRENT_USER\\Software\\ORBA\\" + options.productKey;
  char level[16];
  std::snprintf(level, sizeof level, "%08x", options.patchLevel);
  return "Windows Registry Editor Version 5.00\r\n"
         "\r\n"
         "; What the product's installer creates for its updates (regedit /s product.reg does the same).\r\n"
         "; The updater opens the product key for reading and writing, and its subkeys Install and PL\r\n"
         "; with full access: they must belong to the player, under HKEY_CURRENT_USER.\r\n"
         "[" +
         key +
         "]\r\n"
         "\r\n"
         "; InstallInfo (REG_SZ): the folder the product is installed in, with or without a closing\r\n"
         "; backslash, at most 259 bytes in the player's code page. It holds Tarvo.EXE, whose version\r\n"
         "; resource gives the installed version (its file version; 1.0 is refused).\r\n"
         "[" +
         key +
         "\\Install]\r\n"
         "\"InstallInfo\"=" +
         Quoted(installFolder) +
         "\r\n"
         "\r\n"
         "; The patch level (REG_DWORD), named after patch_level_slot in decimal: the level of the\r\n"
         "; version installed. Each update requires its required_patch_level here and writes its\r\n"
         "; new_patch_level.\r\n"
         "[" +
         key +
         "\\PL]\r\n"
         "\"" +
         std::to_string(options.patchLevelSlot) + "\"=dword:" + level + "\r\n";
}

Bytes Utf16WithByteOrderMark(const std::string& utf8) {
  Bytes out = {0xFF, 0xFE};
  std::u16string units;
  for (size_t at = 0; at < utf8.size();) {
    int32_t c = NextCodePoint(utf8, at);
    AppendUtf16(units, c < 0 ? 0xFFFD : static_cast<uint32_t>(c));
  }
  for (char16_t unit : units) PutLe16(out, unit);
  return out;
}

}  // namespace

Status WriteStarterFiles(const StarterOptions& options, std::FILE* report) {
  Status status = CheckProductKeyName(options.productKey);
  if (!status.ok()) return status;
  const std::string configText = ConfigText(options);
  UpdateConfig config;
  if (!(status = ParseConfig(configText, kStarterConfigName, config)).ok()) return status;
  const std::string installFolder =
      options.installFolder.empty() ? "C:\\Games\\" + LastLevel(options.productKey) : options.installFolder;
  if (installFolder.size() > kMaxInstallFolderBytes) {
    return Status::Fail("--install-folder has " + std::to_string(installFolder.size()) +
                        " bytes; InstallInfo holds at most " + std::to_string(kMaxInstallFolderBytes));
  }

  std::error_code ec;
  const std::filesystem::path folder = PathOf(options.folder);
  if (!std::filesystem::is_directory(folder, ec)) {
    if (!std::filesystem::create_directory(folder, ec) || ec) {
      return Status::Fail("cannot make the folder " + options.folder + ": " + (ec ? ec.message() : "it is in the way"));
    }
  }
  const std::string configPath = JoinPath(options.folder, kStarterConfigName);
  const std::string registryPath = JoinPath(options.folder, kStarterRegistryName);
  for (const std::string& path : {configPath, registryPath}) {
    if (std::filesystem::exists(std::filesystem::symlink_status(PathOf(path), ec))) {
      return Status::Fail(path + " exists already; init writes new files only (move it away or give another folder)");
    }
  }
  TemporaryOutput configOutput, registryOutput;
  if (!(status = configOutput.Create(configPath)).ok()) return status;
  if (!(status = WriteWholeFile(configOutput.path(), Bytes(configText.begin(), configText.end()))).ok()) return status;
  if (!(status = registryOutput.Create(registryPath)).ok()) return status;
  if (!(status = WriteWholeFile(registryOutput.path(), Utf16WithByteOrderMark(RegistryText(options, installFolder))))
           .ok()) {
    return status;
  }
  if (!(status = configOutput.Commit()).ok()) return status;
  if (!(status = registryOutput.Commit()).ok()) {
    RemoveFile(configPath);
    return status;
  }
  std::fprintf(report, "mkupdate: wrote %s and %s for the product key %s\n", configPath.c_str(), registryPath.c_str(),
               options.productKey.c_str());
  return Status();
}

}  // namespace mkupdate
