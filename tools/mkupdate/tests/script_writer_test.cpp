// The script's bytes, field by field at the offsets of the shared layouts: header and texts in
// code page 932, file record starts, and the three kinds of registry record.
#include <gtest/gtest.h>

#include <cstddef>

#include "byte_io.h"
#include "config.h"
#include "script/script_format.h"
#include "script_reader.h"
#include "script_writer.h"

namespace mkupdate {
namespace {

// Takes raw bytes, which may be code page 932 and not UTF-8. The range is not checked here: at +
// size must lie within bytes.
std::string Text(const Bytes& bytes, size_t at, size_t size) {
  return std::string(bytes.begin() + at, bytes.begin() + at + size);
}

// The values are chosen to show mistakes: a negative slot for the sign, a patch level of four
// different bytes for the byte order, an empty note between two texts, and Japanese texts whose
// length differs between UTF-8 and code page 932.
UpdateConfig SampleConfig() {
  UpdateConfig config;
  config.productKey = "Sample";
  config.mutexes = {"TarvoRunning", "TarvoLauncher"};
  config.followUp = "Tarvo.EXE";
  config.selfRemoval = true;
  config.patchLevelSlot = -3;
  config.requiredPatchLevel = 7;
  config.newPatchLevel = 0x01020304;
  config.completionMessage = "完了";
  config.errorNote = "";
  config.confirmationQuestion = "更新？";
  return config;
}

TEST(ScriptHeader, FieldsSitWhereTheLayoutSays) {
  Bytes out;
  // The counts 3 and 2 are merely written into the header. No records are made here, so the output
  // ends after the last text.
  ASSERT_TRUE(EncodeScriptHeader(SampleConfig(), 3, 2, out).ok());
  const uint8_t* h = out.data();
  EXPECT_EQ(GetLe16(h + offsetof(script::Header, signature)), script::kScriptSignature);
  // The signature is a little-endian number, and these two lines pin the order in which its bytes
  // stand in the file.
  EXPECT_EQ(h[0], 'D');
  EXPECT_EQ(h[1], 'T');
  // The sixteen fields read here add up to 38: ten of two bytes, four of four and two of one.
  // Padding in the struct would move the fields and make sizeof differ from this number.
  EXPECT_EQ(GetLe16(h + offsetof(script::Header, headerSize)), 38);
  EXPECT_EQ(h[offsetof(script::Header, flags)], script::kFlagSelfRemoval);
  EXPECT_EQ(h[offsetof(script::Header, reserved1)], 0);
  EXPECT_EQ(GetLe32(h + offsetof(script::Header, reserved2)), 0u);
  EXPECT_EQ(static_cast<int32_t>(GetLe32(h + offsetof(script::Header, patchLevelSlot))), -3);
  EXPECT_EQ(GetLe16(h + offsetof(script::Header, productKeyNameLength)), 6);
  // The names are joined with one colon and no colon at the end: 12 + 1 + 13 = 26.
  EXPECT_EQ(GetLe16(h + offsetof(script::Header, mutexListLength)), 26);
  EXPECT_EQ(GetLe16(h + offsetof(script::Header, followUpProgramLength)), 9);
  EXPECT_EQ(GetLe32(h + offsetof(script::Header, requiredPatchLevel)), 7u);
  EXPECT_EQ(GetLe32(h + offsetof(script::Header, newPatchLevel)), 0x01020304u);
  EXPECT_EQ(GetLe16(h + offsetof(script::Header, fileRecordCount)), 3);
  EXPECT_EQ(GetLe16(h + offsetof(script::Header, registryRecordCount)), 2);
  EXPECT_EQ(GetLe16(h + offsetof(script::Header, completionMessageLength)), 4);  // two characters of 932
  EXPECT_EQ(GetLe16(h + offsetof(script::Header, errorNoteLength)), 0);
  EXPECT_EQ(GetLe16(h + offsetof(script::Header, confirmationQuestionLength)), 6);

  // The texts follow the header without terminators, in the order of their lengths, so each one is
  // found only by adding up those before it. The offsets are 38, 44, 70, 79 and 83, and the end is
  // 89. The empty error note takes no bytes between the last two texts.
  size_t at = sizeof(script::Header);
  EXPECT_EQ(Text(out, at, 6), "Sample");
  EXPECT_EQ(Text(out, at += 6, 26), "TarvoRunning:TarvoLauncher");
  EXPECT_EQ(Text(out, at += 26, 9), "Tarvo.EXE");
  EXPECT_EQ(Text(out, at += 9, 4), "\x8A\xAE\x97\xB9");          // 完了 in code page 932
  EXPECT_EQ(Text(out, at += 4, 6), "\x8D\x58\x90\x56\x81\x48");  // 更新？
  EXPECT_EQ(out.size(), at + 6);
}

TEST(ScriptHeader, SelfRemovalOffLeavesTheFlagsZero) {
  UpdateConfig config = SampleConfig();
  config.selfRemoval = false;
  Bytes out;
  ASSERT_TRUE(EncodeScriptHeader(config, 0, 0, out).ok());
  // The whole byte is compared, so nothing else in the sample configuration may set a flag either.
  EXPECT_EQ(out[offsetof(script::Header, flags)], 0);
}

// Counts and text lengths are 16-bit fields. Without the refusals 65536 would be stored as 0 and
// 70000 as 4464, and a reader would take the bytes that follow for something else.
TEST(ScriptHeader, RefusesWhatTheFormatCannotHold) {
  Bytes out;
  UpdateConfig config = SampleConfig();
  EXPECT_NE(EncodeScriptHeader(config, 65536, 0, out).message().find("at most 65535"), std::string::npos);
  EXPECT_NE(EncodeScriptHeader(config, 0, 65536, out).message().find("at most 65535"), std::string::npos);
  config.completionMessage = "Größe";
  Status status = EncodeScriptHeader(config, 0, 0, out);
  EXPECT_NE(status.message().find("completion_message"), std::string::npos) << status.message();
  EXPECT_NE(status.message().find("U+00F6"), std::string::npos) << status.message();
  // Each case starts again from the sample, or the text spoilt before could be what is refused.
  config = SampleConfig();
  config.errorNote = std::string(70000, 'x');
  EXPECT_NE(EncodeScriptHeader(config, 0, 0, out).message().find("error_note has 70000 bytes"), std::string::npos);
  config = SampleConfig();
  // A key of 246 bytes fits its length field and is itself below 260, so this limit is a separate
  // one that counts more than the key alone.
  config.productKey = std::string(246, 'k');
  EXPECT_NE(EncodeScriptHeader(config, 0, 0, out).message().find("below 260"), std::string::npos);
}

TEST(FileRecord, HeaderAndNameAtTheirOffsets) {
  // The function takes the name as it is to stand in the record, with backslashes, and writes only
  // header and name. The size announced here is large, yet the output has 30 bytes: appending the
  // data is left to the caller.
  Bytes out = EncodeFileRecordStart(script::kOpWrite, "data\\a.bin", 0x11223344, 0x0102030405060708ull);
  ASSERT_EQ(out.size(), 20u + 10u);
  const uint8_t* r = out.data();
  EXPECT_EQ(GetLe16(r + offsetof(script::FileRecordHeader, signature)), script::kFileRecordSignature);
  EXPECT_EQ(Text(out, 0, 2), "FT");
  EXPECT_EQ(GetLe16(r + offsetof(script::FileRecordHeader, headerSize)), 20);
  EXPECT_EQ(r[offsetof(script::FileRecordHeader, operation)], script::kOpWrite);
  EXPECT_EQ(r[offsetof(script::FileRecordHeader, reserved)], 0);
  EXPECT_EQ(GetLe16(r + offsetof(script::FileRecordHeader, nameLength)), 10);
  EXPECT_EQ(GetLe32(r + offsetof(script::FileRecordHeader, dataSize)), 0x11223344u);
  EXPECT_EQ(GetLe64(r + offsetof(script::FileRecordHeader, time)), 0x0102030405060708ull);
  EXPECT_EQ(Text(out, 20, 10), "data\\a.bin");
}

// One record to encode and what must come out. field is the header's 32-bit value: the length of
// the data for a string, the number itself for a number, and 0 for a removal.
struct RegistryCase {
  const char* name;
  RegistryValueConfig value;
  uint8_t operation;
  uint16_t type;
  uint32_t field;
  std::string tail;  // key, value name and string data
};

class RegistryRecord : public ::testing::TestWithParam<RegistryCase> {};

TEST_P(RegistryRecord, FieldsSitWhereTheLayoutSays) {
  const RegistryCase& c = GetParam();
  Bytes out;
  ASSERT_TRUE(EncodeRegistryRecord(c.value, 932, out).ok());
  const uint8_t* r = out.data();
  EXPECT_EQ(Text(out, 0, 2), "RT");
  EXPECT_EQ(GetLe16(r + offsetof(script::RegistryRecordHeader, signature)), script::kRegRecordSignature);
  EXPECT_EQ(GetLe16(r + offsetof(script::RegistryRecordHeader, headerSize)), 16);
  EXPECT_EQ(r[offsetof(script::RegistryRecordHeader, operation)], c.operation);
  // Comparing with the sizes in the configuration works because the keys and names of the table
  // are ASCII, which has the same length in UTF-8 and in code page 932. A Japanese key would need
  // its converted length.
  EXPECT_EQ(GetLe16(r + offsetof(script::RegistryRecordHeader, keyNameLength)), c.value.key.size());
  EXPECT_EQ(GetLe16(r + offsetof(script::RegistryRecordHeader, valueNameLength)), c.value.name.size());
  // A removal has no data, so the test leaves its type field open; the type given in the Delete
  // row is not compared.
  if (c.operation != script::kOpDelete) {
    EXPECT_EQ(GetLe16(r + offsetof(script::RegistryRecordHeader, valueType)), c.type);
  }
  EXPECT_EQ(GetLe32(r + offsetof(script::RegistryRecordHeader, value)), c.field);
  // The tail is taken to the end of the output, so a terminator or a stray byte after the last
  // text fails too.
  EXPECT_EQ(Text(out, 16, out.size() - 16), c.tail);
}

RegistryValueConfig Value(bool remove, std::string key, std::string name, bool isString, std::string text,
                          uint32_t number) {
  RegistryValueConfig v;
  v.remove = remove;
  v.key = std::move(key);
  v.name = std::move(name);
  v.isString = isString;
  v.text = std::move(text);
  v.number = number;
  return v;
}

// "1.2" gives field 3 and stands in the tail, while 0xFFFFFFFD is held by the field alone and adds
// nothing to the tail. An empty key or value name has length 0 and leaves no gap.
INSTANTIATE_TEST_SUITE_P(Cases, RegistryRecord,
                         ::testing::Values(RegistryCase{"SetString", Value(false, "Install", "Version", true, "1.2", 0),
                                                        script::kOpWrite, script::kValueString, 3, "InstallVersion1.2"},
                                           RegistryCase{"SetEmptyString", Value(false, "", "Note", true, "", 0),
                                                        script::kOpWrite, script::kValueString, 0, "Note"},
                                           RegistryCase{"SetNumber", Value(false, "A\\B", "", false, "", 0xFFFFFFFD),
                                                        script::kOpWrite, script::kValueNumber, 0xFFFFFFFD, "A\\B"},
                                           RegistryCase{"Delete", Value(true, "Old", "Obsolete", false, "", 0),
                                                        script::kOpDelete, 0, 0, "OldObsolete"}),
                         [](const ::testing::TestParamInfo<RegistryCase>& info) { return info.param.name; });

TEST(ScriptReader, ReadsBackWhatTheWriterWrote) {
  Bytes script;
  ASSERT_TRUE(EncodeScriptHeader(SampleConfig(), 2, 1, script).ok());
  // The record announces 3 bytes, and the "abc" put behind it must match that: the reader finds
  // the next record by this size. The header's counts, 2 and 1, must likewise agree with the
  // records appended, files first.
  Bytes write = EncodeFileRecordStart(script::kOpWrite, "a.txt", 3, 99);
  PutBytes(script, write.data(), write.size());
  PutString(script, "abc");
  Bytes remove = EncodeFileRecordStart(script::kOpDelete, "b.txt", 0, 0);
  PutBytes(script, remove.data(), remove.size());
  Bytes reg;
  ASSERT_TRUE(EncodeRegistryRecord(Value(false, "K", "V", true, "s", 0), 932, reg).ok());
  PutBytes(script, reg.data(), reg.size());

  ParsedScript parsed;
  ASSERT_TRUE(ParseScript(script.data(), script.size(), parsed).ok());
  EXPECT_EQ(parsed.texts[1], "TarvoRunning:TarvoLauncher");
  ASSERT_EQ(parsed.files.size(), 2u);
  EXPECT_EQ(parsed.files[0].name, "a.txt");
  EXPECT_EQ(parsed.files[0].time, 99u);
  // dataOffset counts from the start of the script, not from the start of the record.
  EXPECT_EQ(Text(script, parsed.files[0].dataOffset, 3), "abc");
  EXPECT_EQ(FileOperationName(parsed.files[1].operation), "delete");
  ASSERT_EQ(parsed.registry.size(), 1u);
  EXPECT_EQ(parsed.registry[0].text, "s");
  EXPECT_EQ(parsed.end, script.size());

  // The byte removed is the "s" of the last record, so the header and both file records are still
  // whole. Records are counted from 1 in the message.
  script.pop_back();
  EXPECT_NE(ParseScript(script.data(), script.size(), parsed).message().find("registry record 1"), std::string::npos);
}

}  // namespace
}  // namespace mkupdate
