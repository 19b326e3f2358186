// The engine's entry points. A small pair (each form at most 16 MiB, and the work within the
// budget) is encoded whole: one suffix array of the old file, the best of several parses. A
// larger pair takes the fingerprint anchors and windows around their gaps, within a quarter of
// the old size (at least 32 MiB) besides the mapped files. Either way the result is applied
// and compared with the new form before it is handed out.
#include "delta.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "anchor_finder.h"
#include "compression.h"
#include "diff/diff_format.h"
#include "diff_applier.h"
#include "diff_file.h"
#include "gap_encoder.h"
#include "gdiff_encoder.h"
#include "gdiff_parse.h"
#include "mapped_file.h"
#include "resident_limit.h"
#include "stream_writer.h"
#include "system_files.h"
#include "system_memory.h"

namespace delta {
namespace {

// Makes a difference file from an old and a new form and proves it before reporting success.
// PlanWithin chooses the whole-file or the anchor path to fit the memory budget, Encode writes
// head and stream through a StreamSink, and Prove rebuilds the new form and compares. The head
// goes out before the tool data is final, so callers of Encode write that data again at
// kToolDataOffset. MakeDifference leaves the result in memory; WriteDifference writes a ".part"
// file and renames it once proved. ResidentLimit is told of the bytes touched along the way.
constexpr uint64_t kMiB = uint64_t(1) << 20;
// The largest value of 32 bits, in which DiffFileInfo takes both sizes; Encode's narrowing casts
// rely on this check.
constexpr uint64_t kLargestDescribable = 0xFFFFFFFFull;
// The most the default budget takes, and the whole of it when the machine's memory is not known; a
// budget given by the caller may be larger.
constexpr uint64_t kBudgetCeiling = uint64_t(4) << 30;
constexpr uint64_t kWholeFileLimit = 16 * kMiB;
constexpr uint64_t kProcessBytes = 8 * kMiB;  // the program, its libraries, the output buffer
constexpr uint64_t kMappedRoom = 32 * kMiB;   // room for mapped pages touched between two looks at the resident set
constexpr uint64_t kSmallestWork = 32 * kMiB;

// What the whole-file encoder holds: the suffix array, the prefix filter, the parses side by
// side and their streams (measured: about 43 bytes per new byte on executables).
uint64_t WholeFileWork(uint64_t oldSize, uint64_t newSize) {
  // For two forms of 16 MiB: 64 + 768 + 16 + 8 = 856 MiB. The new form weighs twelve times as much
  // as the old.
  return 4 * oldSize + 48 * newSize + 16 * kMiB + kProcessBytes;
}

// For a whole-file plan limits and maxAnchors stay zero; Encode reads them only on the anchor
// path.
struct Plan {
  bool whole = false;
  uint64_t work = 0;  // resident bytes besides the mapped forms
  GapLimits limits{0, 0};
  size_t maxAnchors = 0;  // anchors held at once
};

// The large-file path's shares of the work: the fingerprint table, an eighth of the rest for
// anchors, and per window the suffix array and the prefix filter (up to 6 bytes per old byte,
// two windows) beside a chunk's parse and matches (up to 28 bytes per new byte).
Plan PlanFor(uint64_t oldSize) {
  Plan plan;
  // Example for an old form of 1 GiB: work is 256 MiB, the table takes 128 MiB and the process 8,
  // leaving 120 MiB. Anchors get an eighth, 15 MiB, and the 105 MiB left allow chunks of 256 KiB.
  // The window is then (105 - 7 - 2) / 12 = 8 MiB.
  plan.work = std::max(oldSize / 4, kSmallestWork);
  // Cannot fall below zero: the table takes at most half of work, and work is at least 32 MiB, so
  // at least 8 MiB remain.
  uint64_t rest = plan.work - AnchorFinder::TableBytes(oldSize) - kProcessBytes;
  plan.maxAnchors = rest / 8 / sizeof(Match);
  rest -= plan.maxAnchors * sizeof(Match);
  plan.limits.chunk = rest >= 64 * kMiB ? 256 * 1024 : 128 * 1024;
  // Tightest case, an old form of 128 MiB: 32 MiB of work less 16 for the table, 8 for the process
  // and 1 for anchors leaves 7 MiB, and (7 - 3.5 - 2) / 12 MiB gives a window of 128 KiB. Raising
  // a share above means checking that this subtraction still stays positive.
  uint64_t window = (rest - 28 * plan.limits.chunk - 2 * kMiB) / 12;
  // Rounded down to whole 64 KiB and held between 64 KiB and 8 MiB.
  plan.limits.maxWindow = std::max<uint64_t>(64 * 1024, std::min<uint64_t>(8 * kMiB, window) & ~uint64_t(0xFFFF));
  return plan;
}

// Progress that never falls, each phase a share of the whole.
class Reporter {
 public:
  // Keeps a reference, not a copy: the progress function must outlive the Reporter, and the
  // Reporter must outlive the functions Phase returns, which hold this.
  explicit Reporter(const DifferenceProgressFn& progress) : progress_(progress) {}
  std::function<void(int)> Phase(DifferencePhase phase, int from, int to) {
    // Without a listener the result is an empty function, so users have to test it before calling.
    if (!progress_) return std::function<void(int)>();
    return [this, phase, from, to](int phasePerMille) {
      phasePerMille = std::clamp(phasePerMille, 0, 1000);
      // Halfway through a phase from 300 to 450 the whole stands at 375. The max is needed because
      // the anchor path goes back and forth between searching and encoding; a later batch's search
      // would otherwise pull the figure down.
      int whole = std::max(last_, from + (to - from) * phasePerMille / 1000);
      last_ = whole;
      progress_(DifferenceProgress{phase, phasePerMille, whole});
    };
  }

 private:
  const DifferenceProgressFn& progress_;
  int last_ = 0;
};

// Goes in steps so that resident hears of the mapped pages as they are read, instead of after the
// whole form has come into memory. Empty data skips the loop, and with it the division by its
// size.
uint32_t Crc32Touching(mkupdate::ByteView data, ResidentLimit& resident, const std::function<void(int)>& progress) {
  uint32_t crc = 0;
  for (size_t at = 0; at < data.size; at += ResidentLimit::kStep) {
    size_t step = std::min<size_t>(data.size - at, ResidentLimit::kStep);
    crc = mkupdate::Crc32Continue(crc, data.data + at, step);
    resident.Touched(step);
    if (progress) progress(static_cast<int>((at + step) * 1000 / data.size));
  }
  return crc;
}

// Writes the head and the stream into sink and fills info, toolData included.
mkupdate::Status Encode(mkupdate::ByteView oldForm, mkupdate::ByteView newForm, const DifferenceTarget& target,
                        const Plan& plan, ResidentLimit& resident, Reporter& reporter, StreamSink& sink,
                        DiffFileInfo& info) {
  info.version = diff::kMaxVersion;
  // These casts lose nothing because callers have refused larger forms first, through CheckSizes
  // or MapForm.
  info.oldSize = static_cast<uint32_t>(oldForm.size);
  info.newSize = static_cast<uint32_t>(newForm.size);
  info.newTime = target.newTime;
  info.targetName = target.name;
  if (plan.whole) {
    EncodedDifference encoded;
    std::function<void(int)> indexing = reporter.Phase(DifferencePhase::kIndexing, 0, 270);
    mkupdate::ProgressFn phases;
    // An empty indexing means nobody listens; phases then stays empty too.
    if (indexing) {
      // The encoder's own shares: indexing to 30%, searching to 70%, then the parses.
      std::function<void(int)> searching = reporter.Phase(DifferencePhase::kSearching, 270, 630);
      std::function<void(int)> parsing = reporter.Phase(DifferencePhase::kEncoding, 630, 900);
      // Splits the encoder's single count over three phases. At 500 it reports searching at (500 -
      // 300) * 1000 / 400 = 500, which the Reporter turns into 270 + 360 / 2 = 450 of the whole.
      phases = [indexing, searching, parsing](int perMille) {
        if (perMille < 300) {
          indexing(perMille * 1000 / 300);
        } else if (perMille < 700) {
          searching((perMille - 300) * 1000 / 400);
        } else {
          parsing((perMille - 700) * 1000 / 300);
        }
      };
    }
    // The stream is complete in memory before anything goes to sink, so a failure here leaves the
    // sink unwritten and the head already carries the final tool data.
    mkupdate::Status status = EncodeDifference(oldForm, newForm, phases, encoded);
    if (!status.ok()) return status;
    info.oldCrc = mkupdate::Crc32(oldForm.data, oldForm.size);
    info.newCrc = mkupdate::Crc32(newForm.data, newForm.size);
    info.toolData = encoded.toolData;
    mkupdate::Bytes head = DiffFileHead(info);
    sink.Put(head.data(), head.size());
    sink.Put(encoded.stream.data(), encoded.stream.size());
    return mkupdate::Status();
  }

  std::function<void(int)> indexing = reporter.Phase(DifferencePhase::kIndexing, 0, 300);
  // Gives a step of the indexing phase its part: share(200, 300) at 500 reports 250 of indexing,
  // which is 75 of the whole. The result refers to the local indexing and must not outlive this
  // call.
  auto share = [&indexing](int from, int to) -> std::function<void(int)> {
    if (!indexing) return std::function<void(int)>();
    return [&indexing, from, to](int perMille) { indexing(from + (to - from) * perMille / 1000); };
  };
  info.oldCrc = Crc32Touching(oldForm, resident, share(0, 200));
  info.newCrc = Crc32Touching(newForm, resident, share(200, 300));
  AnchorFinder anchors(oldForm, resident);
  // Find looks up what this puts into the table, so it has to run before the loop below.
  anchors.Index(share(300, 1000));
  // Set before the head is written, though copyCount is still unknown; the head therefore goes out
  // with provisional tool data that the caller replaces.
  info.toolData.encoderRevision = kEncoderRevision;
  info.toolData.profile = static_cast<uint8_t>(kLargeFileCostProfile);
  info.toolData.searchTail = static_cast<uint8_t>(MatchFinderOptions().searchTail);
  mkupdate::Bytes head = DiffFileHead(info);
  sink.Put(head.data(), head.size());
  StreamWriter writer(newForm, sink);
  std::function<void(int)> searching = reporter.Phase(DifferencePhase::kSearching, 300, 450);
  std::function<void(int)> encoding = reporter.Phase(DifferencePhase::kEncoding, 450, 850);
  // Anchors are found and encoded in batches of at most plan.maxAnchors; a file with fewer
  // (every one measured so far) is searched whole, then encoded.
  GapPosition position;
  // Each round searches on from where the last one's encoding stopped and hands over the end of
  // the searched part, so encoding does not run ahead of the search. The body runs once even for
  // an empty new form.
  do {
    size_t stoppedAt = 0;
    std::vector<Match> found = anchors.Find(newForm, position.newPosition, plan.maxAnchors, searching, stoppedAt);
    mkupdate::Status status =
        EncodeGaps(oldForm, newForm, found, stoppedAt, plan.limits, resident, writer, encoding, position);
    if (!status.ok()) return status;
  } while (position.newPosition < newForm.size);
  writer.End();
  // The count covers the whole stream only now; it reaches the file when the caller writes the
  // tool data again.
  info.toolData.copyCount = writer.copyCount();
  return mkupdate::Status();
}

// A form of 4294967295 bytes passes, one of 4294967296 is refused.
mkupdate::Status CheckSizes(mkupdate::ByteView oldForm, mkupdate::ByteView newForm) {
  for (auto [form, which] : {std::pair{oldForm, "old"}, std::pair{newForm, "new"}}) {
    if (form.size > kLargestDescribable) {
      return mkupdate::Status::Fail(std::string("the ") + which + " form has " + std::to_string(form.size) +
                                    " bytes: a difference file describes files below 4 GiB (4,294,967,296 bytes) only");
    }
  }
  return mkupdate::Status();
}

// Whole mebibytes, rounded up: what --memory takes ("96M").
uint64_t WholeMiB(uint64_t bytes) { return (bytes + kMiB - 1) / kMiB; }

// "96 MiB", "1.5 MiB", "800 bytes"; rounded up when it is a least amount, so that the figure given
// is enough.
std::string InMiB(uint64_t bytes, bool roundUp = false) {
  // Always in whole mebibytes: 1.5 MiB becomes "2 MiB", matching the figure suggested for
  // --memory.
  if (roundUp) return std::to_string(WholeMiB(bytes)) + " MiB";
  if (bytes < kMiB) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  char text[32];
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / double(kMiB));
  return text;
}

mkupdate::Status CheckTarget(const DifferenceTarget& target) {
  // Counts bytes, not characters, so a name outside ASCII reaches the limit sooner.
  if (target.name.empty() || target.name.size() > 259)
    return mkupdate::Status::Fail("target name must have 1 to 259 bytes");
  if (target.name.find('\0') != std::string::npos) return mkupdate::Status::Fail("target name holds a zero byte");
  return mkupdate::Status();
}

// oldName: the old form's path, for the message.
mkupdate::Status PlanWithin(mkupdate::ByteView oldForm, mkupdate::ByteView newForm, const DifferenceOptions& options,
                            const std::string& oldName, Plan& plan) {
  // A budget of 0 stands for the default one.
  uint64_t budget = options.memoryBudget != 0 ? options.memoryBudget : DefaultMemoryBudget();
  if (SearchesWhole(oldForm.size, newForm.size, budget)) {
    plan.whole = true;
    plan.work = WholeFileWork(oldForm.size, newForm.size);
    return mkupdate::Status();
  }
  plan = PlanFor(oldForm.size);
  // One kMappedRoom is what ResidentCeiling takes off the budget, the other leaves mapped pages
  // room below that ceiling. An old form of 1 GiB needs 256 + 64 = 320 MiB.
  if (budget < plan.work + 2 * kMappedRoom) {
    return mkupdate::Status::Fail("a memory budget of " + InMiB(budget) + " is too small to difference " + oldName +
                                  " (" + InMiB(oldForm.size) + "): give at least " +
                                  InMiB(plan.work + 2 * kMappedRoom, true) + " (--memory " +
                                  std::to_string(WholeMiB(plan.work + 2 * kMappedRoom)) + "M)");
  }
  return mkupdate::Status();
}

uint64_t ResidentCeiling(const DifferenceOptions& options) {
  uint64_t budget = options.memoryBudget != 0 ? options.memoryBudget : DefaultMemoryBudget();
  return budget - kMappedRoom;
}

mkupdate::Status Prove(mkupdate::ByteView diffFile, mkupdate::ByteView oldForm, mkupdate::ByteView newForm,
                       ResidentLimit& resident, Reporter& reporter) {
  // Encoding reports up to 900 at most, so proving takes the last tenth.
  std::function<void(int)> proving = reporter.Phase(DifferencePhase::kProving, 900, 1000);
  uint64_t compared = 0;
  mkupdate::Status status = ProveDifferenceFile(diffFile, oldForm, newForm, [&](size_t bytes) {
    resident.Touched(bytes);
    compared += bytes / 2;
    if (proving && newForm.size > 0) proving(static_cast<int>(compared * 1000 / newForm.size));
  });
  // The inputs were checked before, so a failure here is reported as a fault of the encoder and
  // not of the files.
  if (!status.ok())
    return mkupdate::Status::Fail("encoder fault, the difference does not rebuild the new form: " + status.message());
  // Brings the progress to its end also for an empty new form, for which the callback reports
  // nothing.
  if (proving) proving(1000);
  return mkupdate::Status();
}

// Checks run in order and the first failure is returned, before diffFile is touched. mapped lists
// the files behind the two views and is empty when the caller brought its own memory.
mkupdate::Status MakeInMemory(mkupdate::ByteView oldForm, mkupdate::ByteView newForm, const DifferenceTarget& target,
                              const DifferenceOptions& options, const std::string& oldName,
                              std::vector<const mkupdate::MappedFile*> mapped, mkupdate::Bytes& diffFile) {
  mkupdate::Status status = CheckSizes(oldForm, newForm);
  if (status.ok()) status = CheckTarget(target);
  Plan plan;
  if (status.ok()) status = PlanWithin(oldForm, newForm, options, oldName, plan);
  if (!status.ok()) return status;
  ResidentLimit resident(ResidentCeiling(options), std::move(mapped));
  Reporter reporter(options.progress);
  // The tool data is later placed by its offset from the start of diffFile, so nothing from before
  // may remain in it.
  diffFile.clear();
  StreamSink sink(diffFile);
  DiffFileInfo info;
  if (!(status = Encode(oldForm, newForm, target, plan, resident, reporter, sink, info)).ok()) return status;
  mkupdate::Bytes toolData = EncodeToolData(info.toolData);
  // Replaces the provisional tool data in place; on the whole-file path the same bytes are written
  // again.
  std::copy(toolData.begin(), toolData.end(), diffFile.begin() + kToolDataOffset);
  // When the proof fails diffFile still holds the unproved bytes, so callers must go by the
  // status.
  return Prove(diffFile, oldForm, newForm, resident, reporter);
}

// Checks the size here as well as in CheckSizes, so that the message can name the path.
mkupdate::Status MapForm(const std::string& path, const char* which, mkupdate::MappedFile& file) {
  mkupdate::Status status = file.Open(path);
  if (!status.ok()) return status;
  if (file.size() > kLargestDescribable) {
    return mkupdate::Status::Fail("the " + std::string(which) + " form " + path + " has " +
                                  std::to_string(file.size()) +
                                  " bytes: a difference file describes files below 4 GiB (4,294,967,296 bytes) only");
  }
  return mkupdate::Status();
}

// Deletes the file at path_ when the scope ends, on each early return too, unless Keep was called.
class RemoveUnlessKept {
 public:
  explicit RemoveUnlessKept(std::string path) : path_(std::move(path)) {}
  ~RemoveUnlessKept() {
    if (!kept_) mkupdate::RemoveFile(path_);
  }
  void Keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

}  // namespace

const char* DifferencePhaseName(DifferencePhase phase) {
  switch (phase) {
    case DifferencePhase::kIndexing:
      return "indexing";
    case DifferencePhase::kSearching:
      return "searching";
    case DifferencePhase::kEncoding:
      return "encoding";
    case DifferencePhase::kProving:
      return "proving";
  }
  // Reached only by a value outside the four phases; the returned texts are literals and need no
  // freeing.
  return "working";
}

// Half of the physical memory, up to the ceiling: 6 GiB give 3 GiB, 16 GiB give 4 GiB.
uint64_t DefaultMemoryBudget() {
  uint64_t memory = mkupdate::PhysicalMemoryBytes();
  if (memory == 0) return kBudgetCeiling;
  return std::min(memory / 2, kBudgetCeiling);
}

// Counts both forms on top of the work, since they are in memory as well. Two forms of 16 MiB need
// 32 + 856 = 888 MiB; with less, or with either form one byte larger, the anchor path is taken.
bool SearchesWhole(uint64_t oldSize, uint64_t newSize, uint64_t memoryBudget) {
  uint64_t budget = memoryBudget != 0 ? memoryBudget : DefaultMemoryBudget();
  return oldSize <= kWholeFileLimit && newSize <= kWholeFileLimit &&
         oldSize + newSize + WholeFileWork(oldSize, newSize) <= budget;
}

mkupdate::Status MakeDifference(mkupdate::ByteView oldForm, mkupdate::ByteView newForm, const DifferenceTarget& target,
                                const DifferenceOptions& options, mkupdate::Bytes& diffFile) {
  return MakeInMemory(oldForm, newForm, target, options, "the old form", {}, diffFile);
}

mkupdate::Status MakeDifference(const std::string& oldPath, const std::string& newPath, const DifferenceTarget& target,
                                const DifferenceOptions& options, mkupdate::Bytes& diffFile) {
  // These own the mappings that the views and the ResidentLimit refer to, so they must stay open
  // until MakeInMemory returns.
  mkupdate::MappedFile oldFile, newFile;
  mkupdate::Status status = MapForm(oldPath, "old", oldFile);
  if (status.ok()) status = MapForm(newPath, "new", newFile);
  if (!status.ok()) return status;
  return MakeInMemory(oldFile.view(), newFile.view(), target, options, oldPath, {&oldFile, &newFile}, diffFile);
}

// Runs in a fixed order: check and plan, write to the temporary file, close it, map it again and
// prove it, then rename. A file already at outputPath stays untouched until the rename.
mkupdate::Status WriteDifference(const std::string& oldPath, const std::string& newPath, const DifferenceTarget& target,
                                 const DifferenceOptions& options, const std::string& outputPath) {
  mkupdate::MappedFile oldFile, newFile;
  mkupdate::Status status = MapForm(oldPath, "old", oldFile);
  if (status.ok()) status = MapForm(newPath, "new", newFile);
  if (status.ok()) status = CheckTarget(target);
  Plan plan;
  if (status.ok()) status = PlanWithin(oldFile.view(), newFile.view(), options, oldPath, plan);
  if (!status.ok()) return status;

  std::string temporary = outputPath + ".part";
  // Declared outside the two blocks below, so on an early return the stream or the mapping is
  // closed first and the file removed after it.
  RemoveUnlessKept removeTemporary(temporary);
  DiffFileInfo info;
  {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(mkupdate::OpenFile(temporary, "wb"), std::fclose);
    if (!file) return mkupdate::Status::Fail("cannot write " + outputPath + ": " + std::strerror(errno));
    ResidentLimit resident(ResidentCeiling(options), {&oldFile, &newFile});
    Reporter reporter(options.progress);
    StreamSink sink(file.get());
    status = Encode(oldFile.view(), newFile.view(), target, plan, resident, reporter, sink, info);
    if (!status.ok()) return status;
    mkupdate::Bytes toolData = EncodeToolData(info.toolData);
    // What the sink still holds must reach the stream before the seek, or it would be written
    // after the tool data instead of at the end.
    if (!sink.Flush()) return mkupdate::Status::Fail("cannot write " + outputPath + ": " + std::strerror(sink.error()));
    bool written = std::fseek(file.get(), kToolDataOffset, SEEK_SET) == 0 &&
                   std::fwrite(toolData.data(), 1, toolData.size(), file.get()) == toolData.size();
    if (!written) return mkupdate::Status::Fail("cannot write " + outputPath + ": " + std::strerror(errno));
    // Taken out of the unique_ptr so that fclose runs once and its result can be seen: the last
    // buffered bytes may fail to reach the disk only here.
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0)
      return mkupdate::Status::Fail("cannot write " + outputPath + ": " + std::strerror(errno));
  }
  {
    // Proves the bytes read back from the file rather than those in memory, so a faulty write is
    // noticed too. The block ends the mapping before the rename.
    mkupdate::MappedFile written;
    if (!(status = written.Open(temporary)).ok())
      return mkupdate::Status::Fail("cannot read back what was written for " + outputPath + ": " + status.message());
    ResidentLimit resident(ResidentCeiling(options), {&oldFile, &newFile, &written});
    // A new Reporter starts again from 0, but proving begins at 900 and encoding ended no higher,
    // so the caller still sees no step back.
    Reporter reporter(options.progress);
    if (!(status = Prove(written.view(), oldFile.view(), newFile.view(), resident, reporter)).ok()) return status;
  }
  if (!mkupdate::RenameFile(temporary, outputPath)) {
    return mkupdate::Status::Fail("cannot put the difference file in place at " + outputPath + ": " +
                                  std::strerror(errno));
  }
  // The temporary name is gone after the rename; before it, the file still has to be removed on
  // failure.
  removeTemporary.Keep();
  return mkupdate::Status();
}

mkupdate::Status MakeDifferenceFile(mkupdate::ByteView oldData, mkupdate::ByteView newData, uint64_t newTime,
                                    const std::string& targetName, const mkupdate::ProgressFn& progress,
                                    mkupdate::Bytes& diffFile) {
  DifferenceOptions options;
  // Holds progress by reference, which is enough because options is used only until this call
  // returns. The memory budget is left at its default.
  if (progress) options.progress = [&progress](const DifferenceProgress& p) { progress(p.perMille); };
  return MakeDifference(oldData, newData, DifferenceTarget{targetName, newTime}, options, diffFile);
}

}  // namespace delta
