// Configuration files: a complete one is read into every field; each kind of mistake is refused
// with a message that names the key and its line.
#include <gtest/gtest.h>

#include "config.h"

namespace mkupdate {
namespace {

// Feeds TOML text to the parser and checks both outcomes. Accepted text fills an UpdateConfig that
// is compared field by field, once for a long configuration and once for the two required keys
// alone, which brings out the defaults. Refused text must give a failed Status whose message
// contains a given fragment, so the wording around that fragment may change freely. The refusals
// are rows of a table run through one parameterised test; missing required keys and a file that
// cannot be opened are checked apart.
TEST(Config, ReadsEveryKey) {
  // The raw string passes backslashes on unchanged, and TOML keeps them inside single quotes, so
  // 'Install\Sub' holds one backslash. The top-level keys have to stand before the first
  // [[registry]], because TOML gives whatever follows a table header to that table.
  const char* text = R"(
product_key = "Sample"
mutexes = ["A", "B"]
follow_up = "Tarvo.EXE"
self_removal = false
patch_level_slot = -2
required_patch_level = 2
new_patch_level = 3
completion_message = "done"
error_note = "note"
confirmation_question = "sure?"
code_page = 936
install_path_budget = 80

[[registry]]
action = "set"
key = 'Install\Sub'
name = "Version"
string = "1.2"

[[registry]]
action = "set"
number = -1

[[registry]]
action = "delete"
key = "Old"
name = "Gone"
)";
  UpdateConfig c;
  Status status = ParseConfig(text, "update.toml", c);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(c.productKey, "Sample");
  EXPECT_EQ(c.mutexes, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(c.followUp, "Tarvo.EXE");
  EXPECT_FALSE(c.selfRemoval);
  // The slot is signed, so a negative value is legal here, unlike the patch levels, where -1 is
  // refused.
  EXPECT_EQ(c.patchLevelSlot, -2);
  EXPECT_EQ(c.requiredPatchLevel, 2u);
  EXPECT_EQ(c.newPatchLevel, 3u);
  EXPECT_EQ(c.completionMessage, "done");
  EXPECT_EQ(c.errorNote, "note");
  EXPECT_EQ(c.confirmationQuestion, "sure?");
  EXPECT_EQ(c.codePage, 936);
  EXPECT_EQ(c.installPathBudget, 80);
  // The size is asserted, not just expected, because the lines below index up to registry[2].
  ASSERT_EQ(c.registry.size(), 3u);
  EXPECT_EQ(c.registry[0].key, "Install\\Sub");
  EXPECT_TRUE(c.registry[0].isString);
  EXPECT_EQ(c.registry[0].text, "1.2");
  EXPECT_FALSE(c.registry[1].isString);
  // A registry number is kept as 32 unsigned bits: -1 in the text becomes 0xFFFFFFFF.
  EXPECT_EQ(c.registry[1].number, 0xFFFFFFFFu);
  // The second table gives neither key nor name; a left-out key is read as an empty one and is not
  // an error.
  EXPECT_EQ(c.registry[1].key, "");
  EXPECT_TRUE(c.registry[2].remove);
}

TEST(Config, DefaultsWhenOnlyTheRequiredKeysAreGiven) {
  UpdateConfig c;
  // These two lines are the smallest accepted configuration, and the refusal cases below start
  // from the same pair.
  ASSERT_TRUE(ParseConfig("product_key = \"P\"\nnew_patch_level = 1\n", "u.toml", c).ok());
  EXPECT_TRUE(c.selfRemoval);
  EXPECT_EQ(c.codePage, 932);
  EXPECT_EQ(c.installPathBudget, 120);
  EXPECT_EQ(c.requiredPatchLevel, 0u);
  EXPECT_TRUE(c.registry.empty());
}

// One refused configuration. The name becomes the suffix of the test's name, and the message is a
// fragment, with file, line and column where a case also pins the position.
struct BadConfig {
  const char* name;
  const char* body;  // after the two required keys
  const char* message;
};

class ConfigError : public ::testing::TestWithParam<BadConfig> {};

TEST_P(ConfigError, IsRefusedWithAMessage) {
  std::string text = std::string("product_key = \"P\"\nnew_patch_level = 1\n") + GetParam().body;
  UpdateConfig c;
  Status status = ParseConfig(text, "u.toml", c);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find(GetParam().message), std::string::npos) << status.message();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigError,
    ::testing::Values(
        BadConfig{"UnknownKey", "mutex = [\"A\"]\n", "u.toml:3:1: unknown key 'mutex'"},
        BadConfig{"UnknownRegistryKey", "[[registry]]\naction = \"set\"\nvalue = 1\n",
                  "unknown key 'value' in [[registry]]"},
        BadConfig{"Syntax", "follow_up = \n", "u.toml:3"},
        BadConfig{"WrongType", "follow_up = 3\n", "follow_up must be a string"},
        BadConfig{"SlotOutOfRange", "patch_level_slot = 2147483648\n", "patch_level_slot must lie between"},
        BadConfig{"NegativeLevel", "required_patch_level = -1\n", "required_patch_level must lie between"},
        BadConfig{"MutexWithColon", "mutexes = [\"a:b\"]\n", "hold no ':'"},
        BadConfig{"SelfRemovalNotBool", "self_removal = 1\n", "self_removal must be true or false"},
        BadConfig{"UnknownCodePage", "code_page = 12345\n", "code page 12345 is not known"},
        BadConfig{"BudgetBeyondAPath", "install_path_budget = 260\n",
                  "u.toml:3:23: install_path_budget must lie between 0 and 259"},
        BadConfig{"BudgetNotANumber", "install_path_budget = \"120\"\n", "install_path_budget must be a whole number"},
        BadConfig{"BadAction", "[[registry]]\naction = \"remove\"\n", "\"set\" or \"delete\""},
        BadConfig{"SetWithoutValue", "[[registry]]\naction = \"set\"\nname = \"X\"\n",
                  "exactly one of string or number"},
        BadConfig{"SetWithBoth", "[[registry]]\naction = \"set\"\nstring = \"a\"\nnumber = 1\n", "exactly one"},
        BadConfig{"DeleteWithValue", "[[registry]]\naction = \"delete\"\nnumber = 1\n", "takes no string or number"},
        BadConfig{"EmptyKeyLevel", "[[registry]]\naction = \"delete\"\nkey = 'A\\\\B'\n", "empty level"},
        BadConfig{"RegistryNotArray", "registry = 3\n", "array of tables"},
        BadConfig{"RequiredLevelIsTheNewOne", "required_patch_level = 1\n",
                  "u.toml:3:24: required_patch_level 1 is not below new_patch_level 1"},
        BadConfig{"RequiredLevelAboveTheNewOne", "required_patch_level = 7\n",
                  "u.toml:3:24: required_patch_level 7 is not below"},
        BadConfig{"FollowUpWithDrive", "follow_up = 'C:\\Games\\Tarvo.EXE'\n",
                  "u.toml:3:13: follow_up 'C:\\Games\\Tarvo.EXE' is a full path"},
        BadConfig{"FollowUpFromTheRoot", "follow_up = '\\Tarvo.EXE'\n",
                  "u.toml:3:13: follow_up '\\Tarvo.EXE' is a full path"},
        BadConfig{"RegistryKeyWithRoot",
                  "[[registry]]\naction = \"delete\"\nkey = 'HKEY_CURRENT_USER\\Software\\ORBA\\P'\n",
                  "u.toml:5:7: registry key 'HKEY_CURRENT_USER\\Software\\ORBA\\P' names a root key"},
        BadConfig{"RegistryKeyWithShortRoot", "[[registry]]\naction = \"delete\"\nkey = 'hklm\\X'\n",
                  "u.toml:5:7: registry key 'hklm\\X' names a root key"},
        BadConfig{"OldVersionWithoutLevel", "[old.\"1.0\"]\n", "[old.\"1.0\"] needs its required_patch_level"},
        BadConfig{"OldVersionLevelTooHigh", "[old.\"1.0\"]\nrequired_patch_level = 2\n",
                  "u.toml:4:24: required_patch_level 2 is not below"},
        BadConfig{"OldVersionUnknownKey", "[old.\"1.0\"]\nrequired_patch_level = 0\nfollow_up = 'x'\n",
                  "unknown key 'follow_up' in [old.\"1.0\"]"}),
    [](const ::testing::TestParamInfo<BadConfig>& info) { return info.param.name; });

struct ProductKeyCase {
  const char* key;      // TOML literal string
  const char* message;  // nullptr: accepted
};

// The updater opens HKEY_CURRENT_USER\Software\ORBA\<product_key>: anything but a name below it
// would give every player 601.
TEST(Config, ProductKeyIsANameBelowTheUpdatersKey) {
  const ProductKeyCase cases[] = {
      {"Tarvo", nullptr},
      {"Tarvo Games\\Tarvo", nullptr},
      {"Software", nullptr},
      {"HKEY_CURRENT_USER\\Software\\ORBA\\Tarvo",
       "u.toml:1:15: product_key 'HKEY_CURRENT_USER\\Software\\ORBA\\Tarvo' names a root key: the updater reads "
       "HKEY_CURRENT_USER\\Software\\ORBA\\<product_key>, so give only the name below that key"},
      {"hkcu\\Tarvo", "names a root key"},
      {"HKLM", "names a root key"},
      {"SOFTWARE\\Tarvo Games\\Tarvo", "product_key 'SOFTWARE\\Tarvo Games\\Tarvo' is a path from the root key's top"},
      {"software\\ORBA\\Tarvo", "is a path from the root key's top"},
      {"\\Tarvo", "begins or ends with a backslash"},
      {"Tarvo\\", "begins or ends with a backslash"},
      {"Tarvo\\\\Expansion", "has an empty level"},
      {"Tar\tvo", "holds a control character"},
      {"タルヴォ", nullptr},
  };
  for (const ProductKeyCase& entry : cases) {
    UpdateConfig c;
    const std::string key = entry.key;
    std::string quoted;
    for (char ch : key)
      quoted += ch == '\t' ? std::string("\\t") : ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    Status status = ParseConfig("product_key = \"" + quoted + "\"\nnew_patch_level = 1\n", "u.toml", c);
    if (entry.message == nullptr) {
      EXPECT_TRUE(status.ok()) << key << ": " << status.message();
      EXPECT_EQ(c.productKey, key);
    } else {
      ASSERT_FALSE(status.ok()) << key;
      EXPECT_NE(status.message().find(entry.message), std::string::npos) << status.message();
    }
  }
}

// What Explorer shows must read as what it is: no bidi override or other invisible character,
// and no more than the version resource's 16-bit lengths hold.
TEST(Config, ProductKeyFitsTheUpdatersKeyPath) {
  UpdateConfig c;
  EXPECT_TRUE(ParseConfig("product_key = \"" + std::string(245, 'k') + "\"\nnew_patch_level = 1\n", "u.toml", c).ok());
  Status status = ParseConfig("product_key = \"" + std::string(246, 'k') + "\"\nnew_patch_level = 1\n", "u.toml", c);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find(
                "u.toml:1:15: product_key has 246 characters; the updater's key path "
                "Software\\ORBA\\<product_key> and its update lock ORBA.Update.<product_key> hold at most 245 bytes"),
            std::string::npos)
      << status.message();
}

TEST(Config, IdentityTextsAreVisibleAndFitTheVersionResource) {
  const std::pair<std::string, const char*> cases[] = {
      {"product_name = \"Tarvo\u202Eexe.gpj\"",
       "u.toml:5:16: product_name holds U+202E (RIGHT-TO-LEFT OVERRIDE) at character 6, an invisible format character"},
      {"company_name = \"Tarvo\u2067Games\"", "company_name holds U+2067 (RIGHT-TO-LEFT ISOLATE) at character 6"},
      {"file_description = \"Tar\u200Bvo\"", "file_description holds U+200B (ZERO WIDTH SPACE) at character 4"},
      {"product_name = \"\uFEFFTarvo\"", "product_name holds U+FEFF (ZERO WIDTH NO-BREAK SPACE) at character 1"},
      {"product_name = \"Tar\u200Fvo\"", "U+200F (RIGHT-TO-LEFT MARK)"},
      {"product_name = \"Tarvo\\nGames\"", "product_name holds U+000A at character 6, a control character"},
      {"product_name = \"Tarvo\u2028\"", "U+2028 (LINE SEPARATOR)"},
      {"product_name = \"Tarvo\\u0085\"", "U+0085"},
      {"product_name = \"" + std::string(33000, 'a') + "\"", "u.toml:3:1: [version_info] takes 66"},
      {"product_name = \"" + std::string(17000, 'a') + "\"\ncompany_name = \"" + std::string(17000, 'b') + "\"",
       "bytes as a version resource, whose lengths are 16-bit: at most 65535 bytes"},
  };
  for (const auto& [line, message] : cases) {
    UpdateConfig c;
    Status status =
        ParseConfig("product_key = \"P\"\nnew_patch_level = 1\n[version_info]\nfile_version = \"1.2\"\n" + line + "\n",
                    "u.toml", c);
    ASSERT_FALSE(status.ok()) << line.substr(0, 80);
    EXPECT_NE(status.message().find(message), std::string::npos) << status.message().substr(0, 300);
  }
  UpdateConfig c;
  Status status = ParseConfig(
      "product_key = \"P\"\nnew_patch_level = 1\n[version_info]\nfile_version = \"1.2\"\n"
      "product_name = \"Tarvo アップデート ١٢ — «Gold»\"\ncompany_name = \"" +
          std::string(30000, 'c') + "\"\n",
      "u.toml", c);
  EXPECT_TRUE(status.ok()) << status.message().substr(0, 300);
}

TEST(Config, RequiredKeysAreNamed) {
  UpdateConfig c;
  EXPECT_NE(ParseConfig("new_patch_level = 1\n", "u.toml", c).message().find("product_key is required"),
            std::string::npos);
  EXPECT_NE(ParseConfig("product_key = \"P\"\n", "u.toml", c).message().find("new_patch_level is required"),
            std::string::npos);
  EXPECT_NE(LoadConfig("/nonexistent/u.toml", c).message().find("cannot open /nonexistent/u.toml"), std::string::npos);
}

}  // namespace
}  // namespace mkupdate
