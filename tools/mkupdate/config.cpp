// Configuration reading with toml++: every key is checked for its type and range, unknown keys
// are refused with their position, so that a misspelt key never silently does nothing.
#include "config.h"

#include <toml++/toml.h>

#include <cctype>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <sstream>

#include "byte_io.h"
#include "identity_text.h"
#include "stub_identity.h"
#include "system_files.h"
#include "version_info_writer.h"

namespace mkupdate {
namespace {

// Turns the text of a TOML file into an UpdateConfig, or into a Status that says where the first
// problem found lies. LoadConfig reads the file and ParseConfig resets the result, parses the text
// and refuses unknown keys before it looks at values. The Read functions then take their parts of
// the tree through one Reader, which fetches typed values and puts the position in front of
// messages. A missing optional key leaves the default in place. Reading stops at the first error,
// with the configuration partly filled, so it is fit for use only after an OK status. A new key
// has to be added to these lists as well, or CheckKeys refuses it.
const char* const kTopKeys[] = {"product_key",      "mutexes",
                                "follow_up",        "self_removal",
                                "patch_level_slot", "required_patch_level",
                                "new_patch_level",  "completion_message",
                                "error_note",       "confirmation_question",
                                "code_page",        "install_path_budget",
                                "registry",         "old",
                                "execution_level",  "icon",
                                "version_info"};
const char* const kRegistryKeys[] = {"action", "key", "name", "string", "number"};
const char* const kOldVersionKeys[] = {"required_patch_level"};
const char* const kVersionInfoKeys[] = {"file_version", "product_version", "product_name", "file_description",
                                        "company_name"};

// Keeps nothing but the source name, so one Reader serves the whole parse; the tables are passed
// in with each call.
class Reader {
 public:
  explicit Reader(std::string sourceName) : source_(std::move(sourceName)) {}

  // Gives name, line and column, such as "update.toml:12:3", taken from the node's own source
  // region.
  std::string Position(const toml::node& node) const {
    std::ostringstream out;
    out << source_ << ":" << node.source().begin.line << ":" << node.source().begin.column;
    return out.str();
  }

  Status Where(const toml::node& node, const std::string& message) const {
    return Status::Fail(Position(node) + ": " + message);
  }

  const std::string& source() const { return source_; }

  // Compares the names exactly, case included, and stops at the first unknown one. The where text
  // is put behind the key's name to tell which table it is in, and is empty for the top level.
  Status CheckKeys(const toml::table& table, const char* const* known, size_t count, const std::string& where) const {
    std::set<std::string> names(known, known + count);
    for (const auto& entry : table) {
      // The position is taken from the key and not from its value, since the key is what is
      // misspelt.
      const toml::key& key = entry.first;
      std::string name(key.str());
      if (names.count(name) == 0) {
        std::string list;
        for (size_t i = 0; i < count; ++i) list += (i ? ", " : "") + std::string(known[i]);
        std::ostringstream out;
        out << source_ << ":" << key.source().begin.line << ":" << key.source().begin.column << ": unknown key '"
            << name << "'" << where << " (known keys: " << list << ")";
        return Status::Fail(out.str());
      }
    }
    return Status();
  }

  // A missing key is no error and leaves out as it was, so defaults survive; callers that need the
  // key must check for it themselves.
  Status String(const toml::table& table, const char* key, std::string& out) const {
    const toml::node* node = table.get(key);
    if (node == nullptr) return Status();
    if (!node->is_string()) return Where(*node, std::string(key) + " must be a string");
    out = node->as_string()->get();
    return Status();
  }

  // Both bounds are allowed values. A missing key returns OK with present false and out untouched,
  // so callers look at present before they use out. A float such as 3.0 is refused, not rounded.
  Status Integer(const toml::table& table, const char* key, int64_t low, int64_t high, int64_t& out,
                 bool& present) const {
    const toml::node* node = table.get(key);
    // Set anew on each call, before any check, so a caller can use the same variable for several
    // keys.
    present = node != nullptr;
    if (node == nullptr) return Status();
    if (!node->is_integer()) return Where(*node, std::string(key) + " must be a whole number");
    int64_t value = node->as_integer()->get();
    if (value < low || value > high) {
      return Where(*node,
                   std::string(key) + " must lie between " + std::to_string(low) + " and " + std::to_string(high));
    }
    out = value;
    return Status();
  }

  // Keys lie below the product key; a root key's name here would become a subkey of that name.
  Status CheckRegistryKey(const toml::table& table, const toml::node& item, const std::string& key) const {
    std::string upper;
    // Five characters are enough to tell the cases apart: "HKCU\Software" gives "HKCU\" and is
    // refused, "HKCU" alone is refused too, while "HKCUTools" gives "HKCUT" and passes. The empty
    // key passes as well.
    for (char c : key.substr(0, 5)) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bool rootKey = upper == "HKEY_" || upper == "HKCU\\" || upper == "HKLM\\" || upper == "HKCU" || upper == "HKLM";
    if (!rootKey) return Status();
    const toml::node* node = table.get("key");
    return Where(node ? *node : item,
                 "registry key '" + key +
                     "' names a root key, but every key is taken below the "
                     "product key (HKEY_CURRENT_USER\\Software\\ORBA\\<product_key>): give the path below "
                     "it, such as 'Install', or \"\" for the product key itself");
  }

  // Checks the entries in file order and appends each one only after it has passed every test, so
  // config.registry keeps the order in which they were written.
  Status Registry(const toml::node& node, UpdateConfig& config) const {
    const toml::array* array = node.as_array();
    if (array == nullptr) return Where(node, "registry must be an array of tables ([[registry]])");
    for (const toml::node& item : *array) {
      const toml::table* table = item.as_table();
      if (table == nullptr) return Where(item, "each registry entry must be a table ([[registry]])");
      Status status = CheckKeys(*table, kRegistryKeys, std::size(kRegistryKeys), " in [[registry]]");
      if (!status.ok()) return status;
      RegistryValueConfig value;
      std::string action;
      if (!(status = String(*table, "action", action)).ok()) return status;
      // An entry without an action arrives here with the text still empty and is refused as well.
      if (action != "set" && action != "delete") {
        return Where(item, "registry action must be \"set\" or \"delete\"");
      }
      value.remove = action == "delete";
      if (!(status = String(*table, "key", value.key)).ok()) return status;
      if (!(status = String(*table, "name", value.name)).ok()) return status;
      bool hasString = table->contains("string"), hasNumber = table->contains("number");
      if (value.remove && (hasString || hasNumber)) {
        return Where(item, "a registry delete takes no string or number");
      }
      // The two flags are equal both when neither value is given and when both are, so one test
      // covers the two mistakes.
      if (!value.remove && hasString == hasNumber) {
        return Where(item, "a registry set needs exactly one of string or number");
      }
      if (hasString) {
        value.isString = true;
        if (!(status = String(*table, "string", value.text)).ok()) return status;
      }
      if (hasNumber) {
        int64_t number = 0;
        bool present = false;
        // The range joins the signed and the unsigned 32-bit numbers, -2147483648 to 4294967295,
        // so a DWORD can be written either way: -1 and 4294967295 both become 0xFFFFFFFF.
        status = Integer(*table, "number", std::numeric_limits<int32_t>::min(), std::numeric_limits<uint32_t>::max(),
                         number, present);
        if (!status.ok()) return status;
        value.number = static_cast<uint32_t>(number);  // a negative number is its 32-bit two's complement
      }
      // Runs before the test for empty levels, so that "HKLM\" is explained as a root key and not
      // as a stray backslash.
      if (!(status = CheckRegistryKey(*table, item, value.key)).ok()) return status;
      // The empty key means the product key itself and must be let through first, because front
      // and back may not be called on an empty string.
      if (!value.key.empty() &&
          (value.key.front() == '\\' || value.key.back() == '\\' || value.key.find("\\\\") != std::string::npos)) {
        return Where(item, "registry key '" + value.key + "' has an empty level");
      }
      config.registry.push_back(std::move(value));
    }
    return Status();
  }

 private:
  std::string source_;
};

// The follow-up program is started as the install folder, a backslash and this name: a full
// path would follow a folder name.
Status ReadFollowUp(const Reader& reader, const toml::table& root, UpdateConfig& config) {
  Status status = reader.String(root, "follow_up", config.followUp);
  // An empty name counts as none. Returning here also makes name[0] below valid.
  if (!status.ok() || config.followUp.empty()) return status;
  const toml::node& node = *root.get("follow_up");
  // The position is stored as text because the parsed tree is gone once ParseConfig returns.
  config.followUpWhere = reader.Position(node);
  const std::string& name = config.followUp;
  // Catches a leading slash of either kind and a drive letter, so "\Tarvo.EXE", "/Tarvo.EXE",
  // "C:\Tarvo.EXE" and "C:Tarvo.EXE" are refused, while "Bin\Tarvo.EXE" passes.
  bool absolute = name[0] == '\\' || name[0] == '/' || (name.size() >= 2 && name[1] == ':');
  if (absolute) {
    return reader.Where(node,
                        "follow_up '" + name +
                            "' is a full path, but it is taken relative to "
                            "the install folder: give the program's path inside the product, such as 'Tarvo.EXE'");
  }
  return Status();
}

// Reads a level over the full unsigned 32-bit range. The value passes through 64 bits, so the
// range is checked before the cast and the cast loses nothing.
Status ReadLevel(const Reader& reader, const toml::table& table, const char* key, uint32_t& out, bool& present) {
  int64_t value = 0;
  Status status = reader.Integer(table, key, 0, std::numeric_limits<uint32_t>::max(), value, present);
  if (status.ok() && present) out = static_cast<uint32_t>(value);
  return status;
}

// A required level at or above the new one would let the update run again on its own result
// (or set the level back): refused.
Status CheckLevelOrder(const Reader& reader, const toml::table& table, uint32_t required, uint32_t newLevel) {
  // A required level of 0 is exempt from the order. Otherwise it must be strictly lower: 3 passes
  // for a new level of 4, while 4 and 5 are refused. A level above 0 can only come from the key,
  // so the lookup below finds it.
  if (required == 0 || required < newLevel) return Status();
  return reader.Where(*table.get("required_patch_level"),
                      "required_patch_level " + std::to_string(required) + " is not below new_patch_level " +
                          std::to_string(newLevel) +
                          ": the update would leave the patch level where it "
                          "was (or lower it); give the level of the version it updates from, below the new one");
}

Status ReadPatchLevels(const Reader& reader, const toml::table& root, UpdateConfig& config) {
  bool present = false;
  // The new level is read first, because the required level here and those of the old versions are
  // compared with it.
  Status status = ReadLevel(reader, root, "new_patch_level", config.newPatchLevel, present);
  if (!status.ok()) return status;
  // There is no node to point at when the key is missing, so the message carries only the file's
  // name.
  if (!present) return Status::Fail(reader.source() + ": new_patch_level is required");
  status = ReadLevel(reader, root, "required_patch_level", config.requiredPatchLevel, config.requiredPatchLevelGiven);
  if (!status.ok()) return status;
  // Whether the key was given is kept apart from its value, so that a written 0 can be told from a
  // missing key.
  if (config.requiredPatchLevelGiven) {
    if (!(status = CheckLevelOrder(reader, root, config.requiredPatchLevel, config.newPatchLevel)).ok()) return status;
  }

  const toml::node* oldNode = root.get("old");
  if (oldNode == nullptr) return Status();
  const toml::table* versions = oldNode->as_table();
  if (versions == nullptr) return reader.Where(*oldNode, "old must be a table of tables ([old.\"NAME\"])");
  // Takes each [old."NAME"] table in turn. TOML refuses a table defined twice, so a name cannot
  // replace an earlier one in the map.
  for (const auto& [key, item] : *versions) {
    const toml::table* table = item.as_table();
    std::string name(key.str());
    if (table == nullptr) return reader.Where(item, "old." + name + " must be a table ([old.\"" + name + "\"])");
    std::string where = " in [old.\"" + name + "\"]";
    if (!(status = reader.CheckKeys(*table, kOldVersionKeys, std::size(kOldVersionKeys), where)).ok()) return status;
    OldVersionConfig version;
    version.where = reader.Position(item);
    bool given = false;
    if (!(status = ReadLevel(reader, *table, "required_patch_level", version.requiredPatchLevel, given)).ok())
      return status;
    // Unlike at the top level, the required level is not optional here; 0 is accepted if it is
    // written out.
    if (!given) return reader.Where(item, "[old.\"" + name + "\"] needs its required_patch_level");
    if (!(status = CheckLevelOrder(reader, *table, version.requiredPatchLevel, config.newPatchLevel)).ok())
      return status;
    config.oldVersions[name] = version;
  }
  return Status();
}

// install_path_budget: 0 asks for no warning, 259 warns of every name.
Status ReadInstallPathBudget(const Reader& reader, const toml::table& root, UpdateConfig& config) {
  int64_t value = 0;
  bool present = false;
  Status status = reader.Integer(root, "install_path_budget", 0, 259, value, present);
  // The range check has already limited the value to 0 to 259, so it fits an int.
  if (status.ok() && present) config.installPathBudget = static_cast<int>(value);
  return status;
}

// [version_info]: the texts and versions Explorer shows; file_version is required, the product
// version defaults to it.
Status ReadVersionInfo(const Reader& reader, const toml::node& node, IdentityConfig& identity) {
  const toml::table* table = node.as_table();
  if (table == nullptr) return reader.Where(node, "version_info must be a table ([version_info])");
  Status status = reader.CheckKeys(*table, kVersionInfoKeys, std::size(kVersionInfoKeys), " in [version_info]");
  if (!status.ok()) return status;
  // Set as soon as the table exists with known keys, before its texts are checked.
  identity.hasVersionInfo = true;
  // Pairs each key with the field it fills, so that the five texts go through the same type check
  // and the same CheckIdentityText, whose message gets the position of the key's value.
  for (auto [key, out] : {std::pair<const char*, std::string*>{"file_version", &identity.fileVersion},
                          {"product_version", &identity.productVersion},
                          {"product_name", &identity.productName},
                          {"file_description", &identity.fileDescription},
                          {"company_name", &identity.companyName}}) {
    if (!(status = reader.String(*table, key, *out)).ok()) return status;
    if (!(status = CheckIdentityText(key, *out)).ok()) return reader.Where(*table->get(key), status.message());
  }
  if (!table->contains("file_version")) return reader.Where(node, "[version_info] needs file_version");
  // Must come before the resource is measured below, since the product version is part of it. An
  // empty product_version is filled in like a missing one.
  if (identity.productVersion.empty()) identity.productVersion = identity.fileVersion;
  for (const char* key : {"file_version", "product_version"}) {
    // Looks at the file's own values, not at the fields filled above, so a product version that
    // was only defaulted is skipped and an error points at what was written. The values are known
    // to be strings, as the loop above refused other types.
    const toml::node* value = table->get(key);
    VersionNumbers numbers;
    if (value != nullptr && !ParseVersionNumbers(value->as_string()->get(), numbers)) {
      return reader.Where(*value, std::string(key) + " '" + value->as_string()->get() +
                                      "' must be 1 to 4 numbers of 0 to 65535 with dots between, such as "
                                      "\"1.2\" or \"1.2.0.7\"");
    }
  }
  // Every block of the resource records its length in 16 bits, the whole resource's too.
  const size_t bytes = VersionResource(VersionContentsOf(identity)).size();
  if (bytes > kMaxVersionResourceBytes) {
    return reader.Where(node, "[version_info] takes " + std::to_string(bytes) +
                                  " bytes as a version resource, whose "
                                  "lengths are 16-bit: at most " +
                                  std::to_string(kMaxVersionResourceBytes) +
                                  " bytes, about 32,000 characters for all its texts together");
  }
  return Status();
}

// execution_level, icon and [version_info]: what Windows and Explorer show of the executable.
Status ReadIdentity(const Reader& reader, const toml::table& root, IdentityConfig& identity) {
  if (const toml::node* node = root.get("execution_level")) {
    // A value that is not a string gives an empty optional, which equals neither name, so it ends
    // in the same error as an unknown level. The names are compared with case.
    const std::optional<std::string> level = node->value<std::string>();
    if (level == "asInvoker") {
      identity.executionLevel = ExecutionLevel::kAsInvoker;
    } else if (level == "requireAdministrator") {
      identity.executionLevel = ExecutionLevel::kRequireAdministrator;
    } else {
      return reader.Where(*node,
                          "execution_level must be \"asInvoker\" (the default) or \"requireAdministrator\" "
                          "(for a product under Program Files)");
    }
  }
  if (const toml::node* node = root.get("icon")) {
    // The type is tested first, because as_string gives null for anything but a string.
    if (!node->is_string() || node->as_string()->get().empty()) {
      return reader.Where(*node, "icon must be the path of an .ico file, relative to the configuration file");
    }
    const std::string& name = node->as_string()->get();
    // The path is taken from the configuration file's folder and not from the current one: for
    // "conf/update.toml", the icon "app.ico" is looked for in "conf". This works only if the
    // source name is the file's path, as LoadConfig passes it.
    identity.iconPath = JoinPath(TextOf(PathOf(reader.source()).parent_path()), name);
    // Stored ready for use as the start of a message, with position and name, since the node does
    // not outlive the parse.
    identity.iconWhere = reader.Position(*node) + ": icon '" + name + "'";
  }
  if (const toml::node* node = root.get("version_info")) return ReadVersionInfo(reader, *node, identity);
  return Status();
}

// Used to compare root key names without regard to case. The cast is needed because toupper is
// undefined for negative values, which bytes beyond ASCII have where char is signed.
std::string AsciiUpper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// "Software\ORBA\" and the product key within the 260-byte key path buffer with its terminator.
constexpr size_t kMaxProductKeyBytes = 259 - 14;

// The updater opens HKEY_CURRENT_USER\Software\ORBA\<product_key> and names its update lock
// after it: the key must be a name below that key, level by level as the registry takes them.
Status CheckProductKeyName(const std::string& key) {
  auto fail = [&](const std::string& why) {
    return Status::Fail("product_key '" + key + "' " + why +
                        ": the updater reads HKEY_CURRENT_USER\\Software\\ORBA\\<product_key>, so give only "
                        "the name below that key, such as 'Tarvo' or 'Tarvo\\Expansion'");
  };
  // Comes first because front and back below need at least one character.
  if (key.empty()) return Status::Fail("product_key is empty");
  if (key.front() == '\\' || key.back() == '\\') return fail("begins or ends with a backslash");
  std::vector<std::string> levels;
  // Splits the key at its backslashes: "Tarvo\Expansion" has one at 5, which gives "Tarvo", and
  // the search goes on at 6 and gives "Expansion". The last level is added before the loop ends,
  // so there is at least one, and levels.front() below is valid.
  for (size_t start = 0;;) {
    const size_t slash = key.find('\\', start);
    levels.push_back(key.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  for (const std::string& level : levels) {
    // Backslashes at the ends were refused above, so an empty level can only come from two in a
    // row.
    if (level.empty()) return fail("has an empty level (two backslashes in a row)");
    // The characters must be unsigned: as signed values, the UTF-8 bytes from 0x80 up would be
    // negative, fall below 0x20 and be taken for control characters.
    for (unsigned char c : level) {
      if (c < 0x20 || c == 0x7F) return fail("holds a control character, which a registry key name cannot hold");
    }
  }
  const std::string first = AsciiUpper(levels.front());
  // Only the first level can be a root key. The HKEY_ form is matched as a prefix, the short forms
  // as whole names, so "HKCU\Tarvo" is refused and "HKCUTools" passes.
  const bool hive = first.rfind("HKEY_", 0) == 0 || first == "HKCU" || first == "HKLM" || first == "HKCR" ||
                    first == "HKU" || first == "HKCC";
  if (hive) return fail("names a root key");
  // "Software\ORBA\Tarvo" is refused because it would be looked up below Software\ORBA once more;
  // a product key that is just "Software" is allowed.
  if (first == "SOFTWARE" && levels.size() > 1) return fail("is a path from the root key's top");
  // Every character takes a byte at least in any code page; the exact count in the product's
  // code page is checked when the script is written.
  size_t characters = 0;
  // Counts UTF-8 characters by leaving out continuation bytes, whose top bits are 10: a letter
  // stored as C3 A9 counts once, for C3. With 259 - 14 = 245 as the limit, 246 characters are
  // refused.
  for (unsigned char c : key) characters += (c & 0xC0) != 0x80 ? 1 : 0;
  if (characters > kMaxProductKeyBytes) {
    return Status::Fail("product_key has " + std::to_string(characters) +
                        " characters; the updater's key path "
                        "Software\\ORBA\\<product_key> and its update lock ORBA.Update.<product_key> hold at most " +
                        std::to_string(kMaxProductKeyBytes) + " bytes of it");
  }
  return Status();
}

// The list is written by hand, separately from the key tables above, so a changed key or default
// has to be changed here too.
const char* ConfigKeysHelp() {
  return "product_key (required: the key the updater reads, HKEY_CURRENT_USER\\Software\\ORBA\\<product_key>), "
         "new_patch_level (required), required_patch_level, "
         "patch_level_slot (the patch level is the REG_DWORD named after it under the key's PL; 'mkupdate init' "
         "writes a commented update.toml and the installer's .reg file), mutexes, follow_up, self_removal, "
         "completion_message, error_note, "
         "confirmation_question, code_page, install_path_budget (default 120), [[registry]] with "
         "action/key/name/string/number, "
         "[old.\"NAME\"] with required_patch_level for each --old tree named NAME, "
         "execution_level (asInvoker or requireAdministrator), icon (an .ico file), "
         "[version_info] with file_version (required)/product_version/product_name/file_description/"
         "company_name";
}

Status ParseConfig(const std::string& text, const std::string& sourceName, UpdateConfig& config) {
  // Starts from the defaults, so nothing of an earlier parse stays in config.
  config = UpdateConfig();
  toml::table root;
  try {
    // toml++ reports a syntax error by throwing. It is caught here and turned into a Status with
    // the same name, line and column form as the other errors.
    root = toml::parse(text, sourceName);
  } catch (const toml::parse_error& error) {
    std::ostringstream out;
    out << sourceName << ":" << error.source().begin.line << ":" << error.source().begin.column << ": "
        << error.description();
    return Status::Fail(out.str());
  }
  Reader reader(sourceName);
  // Done before any required key is looked for, so that a misspelt product_key is reported as an
  // unknown key and not as a missing one.
  Status status = reader.CheckKeys(root, kTopKeys, std::size(kTopKeys), "");
  if (!status.ok()) return status;

  if (!(status = ReadFollowUp(reader, root, config)).ok()) return status;
  for (auto [key, out] : {std::pair<const char*, std::string*>{"product_key", &config.productKey},
                          {"completion_message", &config.completionMessage},
                          {"error_note", &config.errorNote},
                          {"confirmation_question", &config.confirmationQuestion}}) {
    if (!(status = reader.String(root, key, *out)).ok()) return status;
  }
  // A missing key and an empty text look the same here and get the same message, without a
  // position.
  if (config.productKey.empty()) return Status::Fail(sourceName + ": product_key is required");
  if (!(status = CheckProductKeyName(config.productKey)).ok())
    return reader.Where(*root.get("product_key"), status.message());

  if (const toml::node* node = root.get("mutexes")) {
    const toml::array* array = node->as_array();
    if (array == nullptr) return reader.Where(*node, "mutexes must be an array of strings");
    for (const toml::node& item : *array) {
      if (!item.is_string()) return reader.Where(item, "mutexes must be an array of strings");
      std::string name = item.as_string()->get();
      // An empty array is accepted and gives no mutexes. Names are kept in the order written, and
      // repeated ones are not merged.
      if (name.empty() || name.find(':') != std::string::npos) {
        return reader.Where(item, "a mutex name must be non-empty and hold no ':'");
      }
      config.mutexes.push_back(name);
    }
  }
  if (const toml::node* node = root.get("self_removal")) {
    if (!node->is_boolean()) return reader.Where(*node, "self_removal must be true or false");
    config.selfRemoval = node->as_boolean()->get();
  }

  int64_t value = 0;
  bool present = false;
  // The slot is signed, unlike the levels, so negative numbers are accepted.
  status = reader.Integer(root, "patch_level_slot", std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max(), value, present);
  if (!status.ok()) return status;
  if (present) config.patchLevelSlot = static_cast<int32_t>(value);
  if (!(status = ReadPatchLevels(reader, root, config)).ok()) return status;
  status = reader.Integer(root, "code_page", 1, 65535, value, present);
  if (!status.ok()) return status;
  // The value may still hold the number of an earlier key when code_page is missing, so it is used
  // only if present is true.
  if (present) config.codePage = static_cast<int>(value);
  // Checked even when the key is missing, because the default code page may be unknown to this
  // machine too. That is why the message has only the file's name and no position.
  if (!(status = CheckCodePage(config.codePage)).ok()) return Status::Fail(sourceName + ": " + status.message());
  if (!(status = ReadInstallPathBudget(reader, root, config)).ok()) return status;

  if (const toml::node* node = root.get("registry")) {
    if (!(status = reader.Registry(*node, config)).ok()) return status;
  }
  return ReadIdentity(reader, root, config.identity);
}

// The path is passed on as the source name and so does two jobs: it starts the error messages, and
// its folder is where a relative icon path begins.
Status LoadConfig(const std::string& path, UpdateConfig& config) {
  Bytes data;
  Status status = ReadWholeFile(path, data);
  if (!status.ok()) return status;
  return ParseConfig(std::string(data.begin(), data.end()), path, config);
}

}  // namespace mkupdate
