#include <gtest/gtest.h>

#include <windows.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "framework/handles.h"
#include "script/registry_update_step.h"
#include "script/script_format.h"
#include "script/update_worker.h"
#include "tests/script/script_file.h"
#include "tests/support/dialog_stand_in.h"
#include "tests/support/product_registry.h"
#include "tests/support/script_builder.h"
#include "tests/support/temp_folder.h"

namespace {

using Messages = std::vector<WorkerMessage>;

WorkerMessage M(WPARAM wParam, LPARAM lParam) { return {wParam, lParam, {}}; }

// A value as the registry holds it: its type and its bytes as stored (UTF-16 for strings).
struct StoredValue {
  bool exists = false;
  DWORD type = 0;
  std::vector<BYTE> bytes;
};

// Goes through the wide API so that the bytes come back as stored, without conversion to the ANSI
// code page. The first query gets the size and the second the data. The exists flag is set only
// after both succeed, so a value of 0 bytes counts as existing while a missing key or value does
// not.
StoredValue ReadStored(const std::string& keyPath, const std::string& valueName) {
  StoredValue value;
  CRegKey key;
  if (::RegOpenKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) {
    return value;
  }
  // Widens char by char, which is right for ASCII names only.
  const std::wstring wideName(valueName.begin(), valueName.end());
  DWORD size = 0;
  if (::RegQueryValueExW(key.Get(), wideName.c_str(), nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) {
    return value;
  }
  value.bytes.resize(size);
  if (::RegQueryValueExW(key.Get(), wideName.c_str(), nullptr, &value.type, value.bytes.data(), &size) !=
      ERROR_SUCCESS) {
    return value;
  }
  value.bytes.resize(size);
  value.exists = true;
  return value;
}

// Gives each character a zero high byte and adds no terminator: "ab" becomes 61 00 62 00.
std::vector<BYTE> Utf16Bytes(const std::string& ascii) {
  std::vector<BYTE> bytes;
  for (char c : ascii) {
    bytes.push_back(static_cast<BYTE>(c));
    bytes.push_back(0);
  }
  return bytes;
}

// The text of a stored string. The platform completes a non-empty string that was given without
// its terminator, so one trailing UTF-16 zero is not part of the text.
std::vector<BYTE> StoredText(const StoredValue& value) {
  // A value of just one UTF-16 zero also comes out empty here, so the test of the empty string
  // compares the raw bytes instead.
  std::vector<BYTE> bytes = value.bytes;
  if (bytes.size() >= 2 && bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0) bytes.resize(bytes.size() - 2);
  return bytes;
}

std::string Join(const std::string& key, const std::string& subkey) {
  return subkey.empty() ? key : key + "\\" + subkey;
}

// The worker needs a job to be constructed, but these tests call the step directly.
UINT __cdecl NoJob(LPVOID) { return 0; }

// The registry update step run in-process against a script file and a product key of its own.
class RegistryUpdateStepTest : public ::testing::Test {
 protected:
  void SetUp() override { m_worker.m_settings.productKeyName = m_registry.Name(); }

  int Run(const ScriptBuilder& builder) { return Run(builder.Build()); }

  // Writes the script, opens it at its first registry record (the scripts here have no texts and
  // no file records) and runs the step.
  int Run(const Bytes& script) {
    script::Header header;
    m_script.Close();
    m_script = OpenScriptAtRecords(m_folder / "orbapatch.dat", script, header);
    EXPECT_TRUE(m_script.IsValid());
    m_worker.m_settings.registryRecordCount = header.registryRecordCount;
    return RunRegistryUpdateStep(m_worker, m_script.Get());
  }

  DWORD ScriptPosition() const { return ::SetFilePointer(m_script.Get(), 0, nullptr, FILE_CURRENT); }
  StoredValue Stored(const std::string& subkey, const std::string& valueName) const {
    return ReadStored(Join(m_registry.KeyPath(), subkey), valueName);
  }
  void SetStored(const std::string& subkey, const std::string& valueName, DWORD number) {
    m_registry.CreateSubkey(subkey);
    CRegKey key;
    ::RegOpenKeyExA(HKEY_CURRENT_USER, Join(m_registry.KeyPath(), subkey).c_str(), 0, KEY_ALL_ACCESS, key.Receive());
    ::RegSetValueExA(key.Get(), valueName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  }

  TempFolder m_folder;
  ProductRegistry m_registry{"RegistryStep"};
  CRunContext m_run;
  CUpdateWorker m_worker{m_run, nullptr, &NoJob};
  DialogStandIn m_window{m_worker};
  CHandle m_script;
};

// The extra byte gives a mistaken read something to consume. Without it the position would stay at
// the end of the header even if the step tried to read a record.
TEST_F(RegistryUpdateStepTest, CountZeroReadsAndPostsNothing) {
  ScriptBuilder builder;
  Bytes script = builder.Build();
  script.push_back('x');

  EXPECT_EQ(Run(script), code::kOk);
  EXPECT_EQ(ScriptPosition(), sizeof(script::Header));
  EXPECT_TRUE(m_window.Messages().empty());
}

// One record gives exactly one message, and the position at the end of the script shows that the
// record was consumed completely.
TEST_F(RegistryUpdateStepTest, ANumberIsStoredAsADwordAfterOneHandshake) {
  ScriptBuilder builder;
  builder.SetNumber("", "Count", 3);
  const Bytes script = builder.Build();

  EXPECT_EQ(Run(script), code::kOk);
  DWORD number = 0;
  EXPECT_TRUE(m_registry.ReadNumber("", "Count", number));
  EXPECT_EQ(number, 3u);
  EXPECT_EQ(ScriptPosition(), script.size());
  const Messages messages = m_window.Messages();
  EXPECT_EQ(messages, (Messages{M(4, 0)})) << Describe(messages);
}

// The two strings need different checks. The platform may complete "C:\Game" with a terminator, so
// that one is compared without it, whereas the empty string must have no bytes at all.
TEST_F(RegistryUpdateStepTest, StringsAreStoredWithoutTerminator) {
  ScriptBuilder builder;
  builder.SetString("", "Folder", "C:\\Game").SetString("", "Empty", "");

  EXPECT_EQ(Run(builder), code::kOk);
  const StoredValue folder = Stored("", "Folder");
  EXPECT_EQ(folder.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(StoredText(folder), Utf16Bytes("C:\\Game"));
  // With a terminator counted, the empty string would be stored as one UTF-16 zero.
  const StoredValue empty = Stored("", "Empty");
  EXPECT_TRUE(empty.exists);
  EXPECT_EQ(empty.type, static_cast<DWORD>(REG_SZ));
  EXPECT_TRUE(empty.bytes.empty()) << "an empty string is stored as 0 bytes";
}

// The string is 5 bytes long in the script but its text ends after "ab". If the step moved on only
// past the zero byte, it would take "cd" for the start of the next record, and "Next" would not be
// stored.
TEST_F(RegistryUpdateStepTest, AStringEndsAtItsZeroByteButConsumesItsWholeLength) {
  ScriptBuilder builder;
  builder.SetString("", "Cut", std::string("ab\0cd", 5)).SetNumber("", "Next", 7);
  const Bytes script = builder.Build();

  EXPECT_EQ(Run(script), code::kOk);
  EXPECT_EQ(StoredText(Stored("", "Cut")), Utf16Bytes("ab"));
  DWORD next = 0;
  EXPECT_TRUE(m_registry.ReadNumber("", "Next", next));
  EXPECT_EQ(next, 7u);
  EXPECT_EQ(ScriptPosition(), script.size());
}

// An empty subkey stands for the product key itself and an empty value name for its default value,
// both when setting and when deleting. The second script works on the value left by the first.
TEST_F(RegistryUpdateStepTest, EmptyNamesAddressTheProductKeyAndItsDefaultValue) {
  ScriptBuilder builder;
  builder.SetString("", "", "default");

  EXPECT_EQ(Run(builder), code::kOk);
  std::string text;
  EXPECT_TRUE(m_registry.ReadString("", "", text));
  EXPECT_EQ(text, "default");

  ScriptBuilder remove;
  remove.DeleteValue("", "");
  EXPECT_EQ(Run(remove), code::kOk);
  EXPECT_FALSE(Stored("", "").exists);
}

TEST_F(RegistryUpdateStepTest, AKeyOfTwoLevelsIsCreated) {
  ScriptBuilder builder;
  builder.SetNumber("Options\\Video", "Width", 1024);

  EXPECT_EQ(Run(builder), code::kOk);
  DWORD width = 0;
  EXPECT_TRUE(m_registry.ReadNumber("Options\\Video", "Width", width));
  EXPECT_EQ(width, 1024u);
}

struct BitsCase {
  const char* label;
  uint8_t operation;
  int result;
  bool valueAfter;  // the value "V" exists afterwards (it holds 1 before; a set writes 2)
};

// The cases show the precedence of the operation bits. Either 0x01 or 0x04 makes the record a set,
// even with the delete bit, as in 0x03. Without them 0x02 deletes, also as part of 0x0A. With only
// 0x08 or no bit, the step returns kRegNoOperation and leaves the value alone.
class RegistryBitsTest : public RegistryUpdateStepTest, public ::testing::WithParamInterface<BitsCase> {};

TEST_P(RegistryBitsTest, ChooseSetOrDelete) {
  SetStored("Bits", "V", 1);
  ScriptBuilder builder;
  builder.SetNumber("Bits", "V", 2, GetParam().operation);

  EXPECT_EQ(Run(builder), GetParam().result);
  DWORD number = 0;
  EXPECT_EQ(m_registry.ReadNumber("Bits", "V", number), GetParam().valueAfter);
  if (GetParam().valueAfter) {
    // A surviving value must be 2 after a successful set and still 1 after a refused operation, so
    // a refusal that wrote first would be noticed.
    EXPECT_EQ(number, GetParam().result == code::kOk ? 2u : 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Bits, RegistryBitsTest,
                         ::testing::Values(BitsCase{"Set01", 0x01, code::kOk, true},
                                           BitsCase{"Set04", 0x04, code::kOk, true},
                                           BitsCase{"SetAndPatch05", 0x05, code::kOk, true},
                                           BitsCase{"SetAndDelete03", 0x03, code::kOk, true},
                                           BitsCase{"Delete02", 0x02, code::kOk, false},
                                           BitsCase{"DeleteAndReplace0A", 0x0A, code::kOk, false},
                                           BitsCase{"Replace08", 0x08, code::kRegNoOperation, true},
                                           BitsCase{"None00", 0x00, code::kRegNoOperation, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// The two codes tell apart what was missing. A delete only opens its key, so "Nowhere" must not
// exist afterwards either.
TEST_F(RegistryUpdateStepTest, DeletingFromAMissingKeyOrAMissingValueFails) {
  ScriptBuilder missingKey;
  missingKey.DeleteValue("Nowhere", "V");
  EXPECT_EQ(Run(missingKey), code::kRegOpenKey);
  EXPECT_FALSE(m_registry.KeyExists("Nowhere"));

  m_registry.CreateSubkey("Here");
  ScriptBuilder missingValue;
  missingValue.DeleteValue("Here", "V");
  EXPECT_EQ(Run(missingValue), code::kRegDeleteValue);
}

// The type is judged only after the key has been opened or created, so a refused record still
// leaves the new key "Typed" behind, without the value.
TEST_F(RegistryUpdateStepTest, AnUnknownTypeFailsWith508AfterCreatingTheKey) {
  ScriptBuilder builder;
  builder.AddRegistryRecord(script::kOpWrite, "Typed", "V", 3, 5, "");

  EXPECT_EQ(Run(builder), code::kRegValueType);
  EXPECT_TRUE(m_registry.KeyExists("Typed"));
  EXPECT_FALSE(Stored("Typed", "V").exists);
}

// Both operations meet the same state, since the first pass must leave the product key missing. A
// set creates subkeys, but only below a product key that already exists.
TEST_F(RegistryUpdateStepTest, WithoutTheProductKeyTheFirstSetOrDeleteFailsWith601) {
  m_registry.RemoveProductKey();
  for (uint8_t operation : {script::kOpWrite, script::kOpDelete}) {
    SCOPED_TRACE(operation);
    ScriptBuilder builder;
    builder.SetNumber("Sub", "V", 1, operation);
    EXPECT_EQ(Run(builder), code::kNoProductKey);
    EXPECT_FALSE(m_registry.KeyExists("")) << "the product key is never created";
  }
}

// The product key path must stay below 260 characters.
TEST_F(RegistryUpdateStepTest, AProductKeyPathOf260CharactersIsRefusedWith601) {
  const std::string prefix = "Software\\ORBA\\";
  char unique[48];
  std::snprintf(unique, sizeof unique, "Long_%lu_", ::GetCurrentProcessId());
  for (size_t pathLength : {size_t{259}, size_t{260}}) {
    SCOPED_TRACE(pathLength);
    std::string name = unique;
    name.resize(pathLength - prefix.size(), 'k');
    CRegKey created;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, (prefix + name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                created.Receive(), nullptr),
              ERROR_SUCCESS);
    created.Close();
    m_worker.m_settings.productKeyName = name;
    ScriptBuilder builder;
    builder.SetNumber("", "V", 1);
    EXPECT_EQ(Run(builder), pathLength < MAX_PATH ? code::kOk : code::kNoProductKey);
    EXPECT_EQ(ReadStored(prefix + name, "V").exists, pathLength < MAX_PATH);
    ::SHDeleteKeyA(HKEY_CURRENT_USER, (prefix + name).c_str());
  }
}

// One more byte for the terminator would wrap the 32-bit length 0xFFFFFFFF to 0, so the step has
// to refuse the length itself rather than the sum.
TEST_F(RegistryUpdateStepTest, AStringLengthWithoutRoomForTheTerminatorIsRefusedWith504) {
  ScriptBuilder builder;
  builder.AddRegistryRecord(script::kOpWrite, "", "V", script::kValueString, 0xFFFFFFFF, "data");

  EXPECT_EQ(Run(builder), code::kRegReadValue);
  EXPECT_FALSE(Stored("", "V").exists);
}

struct CutCase {
  const char* label;
  size_t cutBytes;  // taken off the end of the record "Key" / "Value" / "string"
  int result;
};

// The record is a 16-byte header, then 3 bytes of key name, 5 of value name and 6 of string. Each
// cut ends the file inside one of these parts: cutting 6 + 2 leaves 3 bytes of "Value", and 6 + 5
// + 3 + 1 leaves 15 of the header. A cut value name gives the same code as a cut string, and a
// header that is missing altogether the same as a partial one.
class RegistryScriptCutShortTest : public RegistryUpdateStepTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(RegistryScriptCutShortTest, EndsInTheReadsCodeAndWritesNoValue) {
  ScriptBuilder builder;
  builder.SetString("Key", "Value", "string");
  Bytes script = builder.Build();
  script.resize(script.size() - GetParam().cutBytes);

  EXPECT_EQ(Run(script), GetParam().result);
  EXPECT_FALSE(Stored("Key", "Value").exists);
}

INSTANTIATE_TEST_SUITE_P(Cuts, RegistryScriptCutShortTest,
                         ::testing::Values(CutCase{"StringByOne", 1, code::kRegReadValue},
                                           CutCase{"StringAll", 6, code::kRegReadValue},
                                           CutCase{"ValueName", 6 + 2, code::kRegReadValue},
                                           CutCase{"KeyName", 6 + 5 + 1, code::kRegReadKeyName},
                                           CutCase{"Header", 6 + 5 + 3 + 1, code::kRegHeaderSize},
                                           CutCase{"WholeRecord", 6 + 5 + 3 + 16, code::kRegHeaderSize}),
                         [](const auto& info) { return std::string(info.param.label); });

struct HeaderCase {
  const char* label;
  size_t offset;
  uint16_t value;
  int result;
};

// Overwrites one 16-bit field of an otherwise valid record: the signature at offset 0 or the
// header size at offset 2. Sizes below and above 16 are both refused.
class RegistryHeaderTest : public RegistryUpdateStepTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(RegistryHeaderTest, IsRefused) {
  ScriptBuilder builder;
  builder.SetNumber("", "V", 1);
  Bytes script = builder.Build();
  // The value is copied in little-endian order, so 0x5254 puts the bytes 'T' and 'R' into the
  // file.
  std::memcpy(&script[sizeof(script::Header) + GetParam().offset], &GetParam().value, sizeof(uint16_t));

  EXPECT_EQ(Run(script), GetParam().result);
  EXPECT_FALSE(Stored("", "V").exists);
}

INSTANTIATE_TEST_SUITE_P(Fields, RegistryHeaderTest,
                         ::testing::Values(HeaderCase{"HeaderSize15", 2, 15, code::kRegHeaderSize},
                                           HeaderCase{"HeaderSize20", 2, 20, code::kRegHeaderSize},
                                           HeaderCase{"SignatureTR", 0, 0x5254, code::kRegSignature}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegistryUpdateStepTest, AFailedHeaderReadFailsWith500) {
  ScriptBuilder builder;
  builder.SetNumber("", "V", 1);
  const std::string path = m_folder / "orbapatch.dat";
  WriteFileBytes(path, builder.Build());
  CHandle writeOnly(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  m_worker.m_settings.registryRecordCount = 1;

  EXPECT_EQ(RunRegistryUpdateStep(m_worker, writeOnly.Get()), code::kRegReadHeader);
}

TEST_F(RegistryUpdateStepTest, RecordPatchLevelWritesTheNewLevelUnderItsSlot) {
  struct Case {
    int slot;
    const char* name;
  };
  for (const Case& c : {Case{0, "0"}, Case{-2, "-2"}, Case{17, "17"}}) {
    SCOPED_TRACE(c.name);
    m_registry.SetPatchLevel(c.slot, 1);
    m_worker.m_settings.patchLevelSlot = c.slot;
    m_worker.m_settings.newPatchLevel = 3;
    EXPECT_EQ(RecordPatchLevel(m_worker), code::kOk);
    DWORD level = 0;
    EXPECT_TRUE(m_registry.ReadNumber("PL", c.name, level));
    EXPECT_EQ(level, 3u);
  }
  EXPECT_TRUE(m_window.Messages().empty()) << "record patch level posts nothing";
}

// Without "PL" the update fails only after every record has been carried out.
TEST_F(RegistryUpdateStepTest, RecordPatchLevelNeverCreatesItsKey) {
  ScriptBuilder builder;
  builder.SetNumber("Sub", "Done", 1);
  ASSERT_EQ(Run(builder), code::kOk);
  m_worker.m_settings.newPatchLevel = 3;
  EXPECT_EQ(RecordPatchLevel(m_worker), code::kInstallInfo);
  EXPECT_FALSE(m_registry.KeyExists("PL"));
  DWORD done = 0;
  EXPECT_TRUE(m_registry.ReadNumber("Sub", "Done", done));

  m_registry.RemoveProductKey();
  EXPECT_EQ(RecordPatchLevel(m_worker), code::kNoProductKey);
  EXPECT_FALSE(m_registry.KeyExists(""));
}

}  // namespace
