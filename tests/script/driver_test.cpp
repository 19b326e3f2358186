/*
 * Tests the update driver from the opening of the script to its deletion. A test shapes the script
 * or the run context, arms a read or memory failure if it needs one, and then runs the job to its
 * end. Afterwards it compares the posts received, the logged order of reads, posts, close and
 * delete, and the settings the worker took from the script. Whatever a run should meet has to be
 * arranged before RunScript, because the job is over when that call returns.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/error_codes.h"
#include "tests/script/box_answerer.h"
#include "tests/script/update_run_fixture.h"

namespace {

// The system error that injected read failures carry; a test finds it again in m_lastOsError when
// the driver recorded the failure.
constexpr DWORD kInjectedError = ERROR_CRC;

// Gives a post the same text form that DriverRun records, so Post(6, 600) is "6 600" and can be
// compared directly with the received strings.
std::string Post(int wParam, int lParam) { return std::to_string(wParam) + " " + std::to_string(lParam); }

// The script's events after its last read, without the positions: the posts, the close, the delete.
Strings EventsAfterReads(const Strings& events) {
  // Walks back from the end until the event before is a read or the open. From "open", "read 38",
  // "post 6 600 @38", "close", "delete" it stops at index 2 and returns the last three. With
  // neither a read nor an open in the list, the whole list is returned.
  size_t first = events.size();
  while (first > 0 && events[first - 1].compare(0, 4, "read") != 0 && events[first - 1] != "open") --first;
  Strings after(events.begin() + static_cast<std::ptrdiff_t>(first), events.end());
  // An event without " @" is kept whole, because find then gives npos and substr takes everything.
  for (std::string& event : after) event = event.substr(0, event.find(" @"));
  return after;
}

class DriverTest : public UpdateRunTest {
 protected:
  // Every text present, so that each has a read of its own.
  void UseAllTexts() {
    // Built from the test's own registry name, so that it is unlikely to match a mutex some
    // program really holds.
    script.mutexList = "NoSuchMutex_" + registry.Name();
    script.followUpProgram = "Game.exe";
    script.completionMessage = "Done.";
    script.errorNote = "See the manual.";
    // With this text set, a run that gets past all its reads asks a question and blocks. Such a
    // test needs a BoxAnswerer in place before the run; one whose read fails does not.
    script.confirmationQuestion = "Update now?";
  }
};

// --- The header -------------------------------------------------------------------------------

struct HeaderCase {
  const char* name;
  std::function<Bytes(Bytes)> shape;  // turns a good script into the one to run
  int code;
};

// GoogleTest finds PrintTo by argument-dependent lookup and names the case with it in its output;
// the function member has no readable form of its own.
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

class DriverHeaderTest : public DriverTest, public ::testing::WithParamInterface<HeaderCase> {};

// Refusal has to leave the run context as it was. The scripts here carry flags 0, so a driver that
// took the flags before checking size and signature would turn m_selfRemoval from 1 to 0. A
// refused header is no system error either, so the last error keeps its starting value.
TEST_P(DriverHeaderTest, RefusedHeaderIsReportedAndTheScriptDeletedWithTheFlagUntouched) {
  script.flags = 0;  // would clear the self-removal flag if it were taken
  RunBytes(GetParam().shape(script.Build()));
  EXPECT_EQ(received, Strings{Post(6, GetParam().code)});
  EXPECT_EQ(EventsAfterReads(spy->ScriptEvents()),
            (Strings{"post 6 " + std::to_string(GetParam().code), "close", "delete"}));
  EXPECT_FALSE(FileExists(ScriptPath()));
  EXPECT_EQ(runContext.m_selfRemoval, 1);
  EXPECT_EQ(runContext.m_lastOsError, kUntouchedOsError);
}

// Works on its own copy of the bytes. The size asked for should not exceed the length, as resize
// would otherwise pad with zeros. 37 is one byte short of the 38-byte header.
Bytes Truncated(Bytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverHeaderTest,
    ::testing::Values(HeaderCase{"empty file", [](Bytes) { return Bytes{}; }, code::kScriptHeaderSize},
                      HeaderCase{"ten bytes", [](Bytes b) { return Truncated(b, 10); }, code::kScriptHeaderSize},
                      HeaderCase{"37 bytes", [](Bytes b) { return Truncated(b, 37); }, code::kScriptHeaderSize},
                      // "DT" and a size field whose first byte says 3: still not a whole header.
                      HeaderCase{"three bytes matching their size field",
                                 [](Bytes) {
                                   return Bytes{'D', 'T', 3};
                                 },
                                 code::kScriptHeaderSize},
                      HeaderCase{"size field 39",
                                 [](Bytes b) {
                                   // Byte 2 is the first byte of the size field, behind the two
                                   // signature bytes. 39 is one more than the real header size, so
                                   // a check for "at least 38" would let this script through.
                                   b[2] = 39;
                                   return b;
                                 },
                                 code::kScriptHeaderSize},
                      HeaderCase{"signature bytes swapped",
                                 [](Bytes b) {
                                   // Both signature bytes are still present but in the wrong
                                   // order, so the check has to look at their positions. The size
                                   // field stays right, which leaves the signature as the one
                                   // reason for the refusal.
                                   std::swap(b[0], b[1]);
                                   return b;
                                 },
                                 code::kScriptSignature}));

struct FlagCase {
  uint8_t flags;
  int selfRemoval;
};

void PrintTo(const FlagCase& c, std::ostream* out) { *out << "flags " << int{c.flags}; }

class DriverFlagTest : public DriverTest, public ::testing::WithParamInterface<FlagCase> {};

// The flag starts at the opposite of the expected value, so a driver that leaves it alone fails in
// each case. For flags 0x04 it starts at 0 and must become 1. 0xFB has each bit but bit two set
// and must give 0, which shows that the other bits have no say.
TEST_P(DriverFlagTest, SelfRemovalFlagComesFromBitTwo) {
  script.flags = GetParam().flags;
  runContext.m_selfRemoval = 1 - GetParam().selfRemoval;
  RunScript();
  EXPECT_EQ(received, Passed());
  EXPECT_EQ(runContext.m_selfRemoval, GetParam().selfRemoval);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverFlagTest,
                         ::testing::Values(FlagCase{0x04, 1}, FlagCase{0x01, 0}, FlagCase{0x02, 0}, FlagCase{0x00, 0},
                                           FlagCase{0xFF, 1}, FlagCase{0xFB, 0}));

// The header is read 1 and succeeds; read 2 fails. The flag has already gone to 0 by then, so it
// is taken from the header at once and not after the texts are complete.
TEST_F(DriverTest, SelfRemovalFlagIsTakenBeforeAnyTextIsRead) {
  script.flags = 0;
  Spy().FailScriptRead(2, kInjectedError);  // the product key name
  RunScript();
  EXPECT_EQ(received, Strings{Post(6, code::kScriptReadProductKey)});
  EXPECT_EQ(runContext.m_selfRemoval, 0);
}

// The values are chosen to expose a wrong width or sign: the slot is negative, and 0xFEDCBA98 has
// its top bit set. The run passes only if the patch level is looked up under slot -7, since the
// registry holds the required 12 there.
TEST_F(DriverTest, HeaderNumbersReachTheWorker) {
  registry.SetPatchLevel(-7, 12);  // found only under the script's slot, with its required level
  script.patchLevelSlot = -7;
  script.requiredPatchLevel = 12;
  script.newPatchLevel = 0xFEDCBA98;
  RunScript();
  EXPECT_EQ(received, Passed());
  EXPECT_EQ(worker.m_settings.patchLevelSlot, -7);
  EXPECT_EQ(worker.m_settings.requiredPatchLevel, 12u);
  EXPECT_EQ(worker.m_settings.newPatchLevel, 0xFEDCBA98u);
  EXPECT_EQ(worker.m_settings.fileRecordCount, 0u);
  EXPECT_EQ(worker.m_settings.registryRecordCount, 0u);
}

// --- The texts --------------------------------------------------------------------------------

TEST_F(DriverTest, AllLengthsZeroReadsOnlyTheHeaderAndAsksNothing) {
  // The product key name is the one text to clear here; the remaining texts are empty unless a
  // test sets them.
  script.productKeyName.clear();
  RunScript();
  // With no product key name the key opened is ORBA itself, which holds no install information.
  EXPECT_EQ(received, (Strings{Post(6, code::kInstallInfo), Post(6, code::kCancelled)}));
  const Strings events = spy->ScriptEvents();
  // The three events are indexed below, so a shorter list has to end the test here.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], "open");
  EXPECT_EQ(events[1], "read 38");
  // The third event is whatever follows the header read. Its position 38 proves that a text of
  // length zero causes no read and moves nothing.
  EXPECT_EQ(events[2].substr(events[2].find(" @")), " @38") << "the records start right after the header";
  EXPECT_TRUE(spy->Boxes().empty());
}

TEST_F(DriverTest, TextsAreReadInOrderAndTheRecordsStartAfterThem) {
  UseAllTexts();
  // Has to exist before the run starts: the job waits in the question box until another thread
  // presses Yes.
  BoxAnswerer answerer({IDYES});
  RunScript();
  EXPECT_EQ(received, Passed());
  const size_t textBytes = script.productKeyName.size() + script.mutexList.size() + script.followUpProgram.size() +
                           script.completionMessage.size() + script.errorNote.size() +
                           script.confirmationQuestion.size();
  const Strings events = spy->ScriptEvents();
  // Events 1 to 7 are the seven reads, of the header and the six texts. The fixed lengths expected
  // below are those of "Game.exe" (8), "Done." (5), "See the manual." (15) and "Update now?" (11).
  const Strings reads(events.begin() + 1, events.begin() + 8);
  EXPECT_EQ(reads,
            (Strings{"read 38", "read " + std::to_string(script.productKeyName.size()),
                     "read " + std::to_string(script.mutexList.size()), "read 8", "read 5", "read 15", "read 11"}));
  // The first post comes after the last text. Its position is the header's 38 bytes plus all text
  // bytes, which is where the first record would begin.
  EXPECT_EQ(events[8], "post 0 0 @" + std::to_string(38 + textBytes));
  EXPECT_EQ(worker.m_settings.productKeyName, script.productKeyName);
  EXPECT_EQ(worker.m_settings.mutexList, script.mutexList);
  EXPECT_EQ(worker.m_settings.followUpProgram, "Game.exe");
  EXPECT_EQ(worker.m_settings.completionMessage, "Done.");
  EXPECT_EQ(worker.m_settings.errorNote, "See the manual.");
}

TEST_F(DriverTest, TextEndsAtItsFirstZeroByteAndTheNextStartsAfterAllItsBytes) {
  const std::string key = script.productKeyName;
  // The length is passed explicitly because a string built from the literal alone would stop at
  // the zero byte. The text stored in the script is the key plus five bytes.
  script.productKeyName = key + std::string("\0junk", 5);
  script.completionMessage = std::string("Done\0tail", 9);
  // This text starts right behind the nine bytes of "Done\0tail". If the driver went on after the
  // zero byte instead of after the stored length, the note would begin with "tail".
  script.errorNote = "Note";
  RunScript();
  EXPECT_EQ(received, Passed()) << "the product key name was taken only up to its zero byte";
  EXPECT_EQ(worker.m_settings.productKeyName, key);
  EXPECT_EQ(worker.m_settings.completionMessage, "Done");
  EXPECT_EQ(worker.m_settings.errorNote, "Note");
}

struct ReadFailureCase {
  int read;  // 1 = the header, 2 to 7 = the six texts
  int code;
};

void PrintTo(const ReadFailureCase& c, std::ostream* out) { *out << "read " << c.read; }

class DriverReadFailureTest : public DriverTest, public ::testing::WithParamInterface<ReadFailureCase> {};

// The texts before the failing read are taken as usual, while nothing after it is read or asked.
// Even read 7, the question's own text, ends the run before a box appears, which is why no
// answerer is needed here.
TEST_P(DriverReadFailureTest, FailedReadRecordsTheSystemErrorAndEndsWithTheTextsCode) {
  UseAllTexts();
  Spy().FailScriptRead(GetParam().read, kInjectedError);
  RunScript();
  EXPECT_EQ(received, Strings{Post(6, GetParam().code)});
  EXPECT_EQ(runContext.m_lastOsError, kInjectedError);
  EXPECT_EQ(EventsAfterReads(spy->ScriptEvents()),
            (Strings{"post 6 " + std::to_string(GetParam().code), "close", "delete"}));
  EXPECT_FALSE(FileExists(ScriptPath()));
  EXPECT_TRUE(spy->Boxes().empty()) << "no question after a failed read";
}

// The last two reads share one code, so the code alone does not tell a failed note from a failed
// question.
INSTANTIATE_TEST_SUITE_P(Cases, DriverReadFailureTest,
                         ::testing::Values(ReadFailureCase{1, code::kScriptReadHeader},
                                           ReadFailureCase{2, code::kScriptReadProductKey},
                                           ReadFailureCase{3, code::kScriptReadMutexList},
                                           ReadFailureCase{4, code::kScriptReadFollowUp},
                                           ReadFailureCase{5, code::kScriptReadCompletion},
                                           ReadFailureCase{6, code::kScriptReadNoteOrQuestion},
                                           ReadFailureCase{7, code::kScriptReadNoteOrQuestion}));

TEST_F(DriverTest, NoMemoryForATextGives600WithoutASystemError) {
  UseAllTexts();
  // 77 characters and a terminating zero need a block of 78 bytes, the size that the spy is told
  // to refuse. Changing one of the two numbers means changing the other.
  script.mutexList = std::string(77, 'M');
  Spy().FailZeroFilledBlock(78);
  RunScript();
  EXPECT_EQ(received, Strings{Post(6, code::kNoMemory)});
  EXPECT_EQ(runContext.m_lastOsError, kUntouchedOsError);
  EXPECT_EQ(EventsAfterReads(spy->ScriptEvents()), (Strings{"post 6 600", "close", "delete"}));
  // The text read before the failure stays in the settings, and the one that got no memory is left
  // empty.
  EXPECT_EQ(worker.m_settings.productKeyName, script.productKeyName);
  EXPECT_TRUE(worker.m_settings.mutexList.empty());
}

// --- The follow-up command --------------------------------------------------------------------

struct FollowUpCase {
  const char* command;
  const char* text3;
  const char* followUpProgram;
};

void PrintTo(const FollowUpCase& c, std::ostream* out) {
  *out << "command [" << c.command << "] text 3 [" << c.text3 << "]";
}

class DriverFollowUpTest : public DriverTest, public ::testing::WithParamInterface<FollowUpCase> {};

// A command from the run context wins whenever it is not empty, even over a script that names no
// program. With an empty command the script's text 3 is kept, and with both empty the setting
// stays empty.
TEST_P(DriverFollowUpTest, FollowUpCommandReplacesTheScriptsProgramName) {
  runContext.m_followUpCommand = GetParam().command;
  script.followUpProgram = GetParam().text3;
  RunScript();
  EXPECT_EQ(received, Passed());
  EXPECT_EQ(worker.m_settings.followUpProgram, GetParam().followUpProgram);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverFollowUpTest,
                         ::testing::Values(FollowUpCase{"C:\\Tools\\run.exe", "Game.exe", "C:\\Tools\\run.exe"},
                                           FollowUpCase{"C:\\Tools\\run.exe", "", "C:\\Tools\\run.exe"},
                                           FollowUpCase{"", "Game.exe", "Game.exe"}, FollowUpCase{"", "", ""}));

// The failure at read 5 freezes the settings right after text 3. Finding "run.exe" there instead
// of the script's "Game.exe" shows that the replacement has happened before text 4 is read.
TEST_F(DriverTest, FollowUpCommandTakesEffectBetweenTextsThreeAndFour) {
  runContext.m_followUpCommand = "run.exe";
  UseAllTexts();
  Spy().FailScriptRead(5, kInjectedError);  // the completion message, text 4
  RunScript();
  EXPECT_EQ(received, Strings{Post(6, code::kScriptReadCompletion)});
  EXPECT_EQ(worker.m_settings.followUpProgram, "run.exe");
}

// The counterpart: when read 4 fails the driver ends before the replacement, so the setting holds
// neither "Game.exe" nor "run.exe".
TEST_F(DriverTest, FollowUpCommandIsNotTakenWhenTextThreeFails) {
  runContext.m_followUpCommand = "run.exe";
  UseAllTexts();
  Spy().FailScriptRead(4, kInjectedError);  // the follow-up program name, text 3
  RunScript();
  EXPECT_EQ(received, Strings{Post(6, code::kScriptReadFollowUp)});
  EXPECT_EQ(worker.m_settings.followUpProgram, "");
}

// --- Endings ----------------------------------------------------------------------------------

TEST_F(DriverTest, NoScriptPostsOnly200AndDeletesNothing) {
  // Runs the job without writing a script first. The event list has no open, close or delete, and
  // its single post is logged with "closed" in place of a position.
  RunDriver();
  EXPECT_EQ(received, Strings{Post(6, code::kScriptOpen)});
  EXPECT_EQ(spy->ScriptEvents(), Strings{"post 6 200 @closed"});
}

// Success and failure end in different orders. Here the script is closed first and "5 0" posted
// after it, while a failing run posts its code before it closes. In both, the deletion comes last.
TEST_F(DriverTest, SuccessWithBothCountsZeroHandshakesThenClosesBeforeItsLastPost) {
  RunScript();
  EXPECT_EQ(received, Passed()) << "both handshakes were answered and the run went on";
  EXPECT_EQ(EventsAfterReads(spy->ScriptEvents()), (Strings{"post 0 0", "post 3 0", "close", "post 5 0", "delete"}));
  EXPECT_FALSE(FileExists(ScriptPath()));
}

// The update lock is the mutex of the product key's name, upper case, which exists while a run
// holds it.
bool LockExists(const std::string& productKey) {
  std::string name = productKey;
  // The backslash is replaced because the system treats it as a namespace separator in a mutex
  // name. The key "Ab\c" gives "ORBA.Update.AB/C". The cast is needed since toupper is undefined
  // for negative char values.
  for (char& c : name) c = static_cast<char>(c == '\\' ? '/' : ::toupper(static_cast<unsigned char>(c)));
  name = "ORBA.Update." + name;
  // Opens and does not create, so that the check cannot bring about the mutex it looks for. The
  // handle is closed again at once, because an open one would keep the mutex alive after the run.
  HANDLE mutex = ::OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
  if (mutex == nullptr) return false;
  ::CloseHandle(mutex);
  return true;
}

TEST_F(DriverTest, TheLockIsHeldDuringTheRunAndReleasedWhenTheJobEnds) {
  bool heldAtTheHandshake = false;
  beforeGoAhead = [&](WPARAM wParam, LPARAM) {
    // The callback comes before the go-ahead, so the driver stands still at its first handshake
    // while the lock is looked for.
    if (wParam == 0) heldAtTheHandshake = LockExists(script.productKeyName);
  };
  RunScript();
  EXPECT_EQ(received, Passed());
  EXPECT_TRUE(heldAtTheHandshake);
  EXPECT_FALSE(LockExists(script.productKeyName)) << "the worker, which still exists, holds the lock";
}

// The prefix has 12 characters, so the lock's name would need 12 + 249 + 1 = 262 characters
// including the terminator.
TEST_F(DriverTest, AKeyTooLongForItsLockEndsWithTheKeysOwnCode) {
  // "ORBA.Update." and 249 characters do not fit a name of 260 with its terminator; the key's path
  // behind "Software\ORBA\" does not fit either.
  script.productKeyName = std::string(249, 'K');
  RunScript();
  EXPECT_EQ(received, Strings{Post(6, code::kNoProductKey)});
  EXPECT_EQ(runContext.m_selfRemoval, 0) << "no other run can be ruled out: the executable stays";
}

// The pause of 300 ms gives a driver that does not wait enough time to log its next step. After
// it, the handshake's own post must still be the newest event, once for "0 0" and once for "3 0".
TEST_F(DriverTest, DriverWaitsForTheGoAheadOfBothHandshakes) {
  Strings lastEventBeforeGoAhead;
  beforeGoAhead = [&](WPARAM, LPARAM) {
    ::Sleep(300);
    const Strings events = spy->ScriptEvents();
    lastEventBeforeGoAhead.push_back(events.back().substr(0, events.back().find(" @")));
  };
  RunScript();
  EXPECT_EQ(received, Passed());
  EXPECT_EQ(lastEventBeforeGoAhead, (Strings{"post 0 0", "post 3 0"})) << "the driver went on without a go-ahead";
}

struct EndingCase {
  const char* name;
  // Receives the fixture from outside the class, so the members a case touches have to be public
  // there.
  std::function<void(UpdateRunTest&)> arrange;
  Strings posts;
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class DriverEndingTest : public DriverTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(DriverEndingTest, EveryFailureAfterTheOpenPostsFirstThenClosesAndDeletes) {
  BoxAnswerer answerer({IDNO});
  // An ASSERT that fails inside a case's function leaves just that function; the run below still
  // takes place.
  GetParam().arrange(*this);
  RunScript();
  EXPECT_EQ(received, GetParam().posts);
  Strings expected;
  // The expected events are derived from the posts: {"6 602", "6 1"} becomes "post 6 602", "post 6
  // 1", "close", "delete". A new case therefore states its posts and nothing more.
  for (const std::string& post : GetParam().posts) expected.push_back("post " + post);
  expected.push_back("close");
  expected.push_back("delete");
  EXPECT_EQ(EventsAfterReads(spy->ScriptEvents()), expected);
  EXPECT_FALSE(FileExists(ScriptPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverEndingTest,
    ::testing::Values(
        EndingCase{"confirmation declined", [](UpdateRunTest& t) { t.script.confirmationQuestion = "Go?"; }, {"6 1"}},
        EndingCase{"version 1.0 refused",
                   [](UpdateRunTest& t) { ASSERT_TRUE(InstallFakeProduct("1.0.0.5", t.install.Path())); },
                   {"6 1"}},
        EndingCase{"no product executable",
                   [](UpdateRunTest& t) { ::DeleteFileA((t.install / "Tarvo.EXE").c_str()); },
                   {"6 602", "6 1"}},
        EndingCase{"patch level differs",
                   [](UpdateRunTest& t) {
                     // Slot 0 holds level 2 while the script demands 3, so the run ends with 603,
                     // and no cancel post follows.
                     t.registry.SetPatchLevel(0, 2);
                     t.script.requiredPatchLevel = 3;
                   },
                   {"6 603"}}));

}  // namespace
