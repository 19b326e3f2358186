// The build: scan and compare the trees, decide each file's record (a patch only when its
// difference, compressed as shipped, is smaller than the whole file compressed), write the
// script to a temporary file beside the output, pack it behind the updater and check the result;
// for each old tree, sharing the differences of files that several old trees hold alike.
// Comparisons and differences run on --jobs threads; the records keep the order of the trees'
// names, so that the output does not depend on the number of jobs.
#include "update_builder.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "build_progress.h"
#include "byte_io.h"
#include "config.h"
#include "console.h"
#include "content_memo.h"
#include "delta.h"
#include "difference_cache.h"
#include "difference_key.h"
#include "difference_store.h"
#include "output_set.h"
#include "parallel_work.h"
#include "patch_candidate.h"
#include "patch_proof.h"
#include "script/script_format.h"
#include "script_writer.h"
#include "stub_identity.h"
#include "system_files.h"
#include "temporary_output.h"
#include "tree_hashes.h"
#include "tree_scan.h"
#include "update_checks.h"
#include "update_verifier.h"
#include "windows_names.h"

namespace fs = std::filesystem;

namespace mkupdate {
namespace {

// The updater stages the new form of a written, replaced or patched file beside its target under
// "orba", 16 hexadecimal digits of the run's own and ".new", and removes files of that form that
// killed runs left there: a product file of that form would be lost.
constexpr char kStagingPrefix[] = "orba";
constexpr size_t kStagingDigits = 16;
constexpr char kStagingSuffix[] = ".new";
constexpr size_t kStagedNameBytes = sizeof kStagingPrefix - 1 + kStagingDigits + sizeof kStagingSuffix - 1;

// folded: a name as FoldCase gives it.
bool HasStagingForm(const std::string& folded) {
  const size_t prefix = sizeof kStagingPrefix - 1;
  if (folded.size() != kStagedNameBytes || folded.compare(0, prefix, FoldCase(kStagingPrefix)) != 0 ||
      folded.compare(prefix + kStagingDigits, std::string::npos, FoldCase(kStagingSuffix)) != 0) {
    return false;
  }
  return std::all_of(folded.begin() + prefix, folded.begin() + prefix + kStagingDigits,
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}
// The threads and the memory budget a build shares out, its options' or the defaults.
unsigned JobsOf(const BuildOptions& options) { return options.jobs != 0 ? options.jobs : DefaultJobs(); }
uint64_t BudgetOf(const BuildOptions& options) {
  return options.memoryBudget != 0 ? options.memoryBudget : delta::DefaultMemoryBudget();
}

// A difference's share of the memory budget: for a pair the engine searches whole (each form at
// most 32 MiB), the peak its README gives (the forms, 4 bytes per old and 48 per new byte, 24 MiB
// besides); a larger pair takes the whole budget and runs alone, as it uses what it is given.
// The share depends on the sizes and the budget only, never on the number of jobs.
constexpr uint64_t kWholeSearchLimit = uint64_t(32) << 20;
constexpr uint64_t kWholeSearchFixed = uint64_t(24) << 20;
// Kept differences are copied into the script in steps of this size.
constexpr size_t kCopyStep = size_t(4) << 20;

uint64_t DifferenceShare(uint64_t oldSize, uint64_t newSize, uint64_t budget) {
  if (oldSize > kWholeSearchLimit || newSize > kWholeSearchLimit) return budget;
  return std::min(budget, oldSize + newSize + 4 * oldSize + 48 * newSize + kWholeSearchFixed);
}

struct PlannedRecord {
  uint8_t operation;
  std::string name;         // in the code page
  std::string displayName;  // UTF-8
  uint64_t time = 0;
  std::string dataPath;  // write: the new file
  uint64_t dataSize = 0;
  // patch: the difference file, kept on disk so that the differences made do not add up in memory
  const DifferenceStore* patchStore = nullptr;
  DifferenceStore::Slice patch;
  std::string detail;  // what was decided, for --verbose
};

struct OldVersion {
  std::string path;
  std::string name;  // TreeName(path)
  std::string output;
  Tree tree;
  std::vector<TreeChange> changes;
  uint32_t requiredPatchLevel = 0;
  std::vector<PlannedRecord> records;
  std::vector<size_t> differenceOf;  // per record: index of its difference job, or none
  // With a cache: what this build and the ones before it know of the tree's contents.
  std::unique_ptr<ContentMemo> memo;
  std::unique_ptr<TreeHashes> hashes;
};

constexpr size_t kNoDifference = size_t(-1);

// One changed file to difference, for every old tree whose old form has the same content.
struct DifferenceJob {
  const TreeChange* change;
  PlannedRecord record;
  TreeHashes* oldHashes;  // of the old tree the change is of; null without a cache
};

// Messages of the build: warnings always; phases and details unless quiet.
class Report {
 public:
  Report(std::FILE* out, const BuildOptions& options)
      : out_(out),
        quiet_(options.quiet),
        verbose_(options.verbose && !options.quiet),
        progress_(options.quiet ? nullptr : out, out != nullptr && IsTerminal(out)) {}

  // Each is something a player would meet.
  void Warning(const std::string& text) {
    if (out_ == nullptr) return;
    if (quiet_) {
      std::fprintf(out_, "mkupdate: warning: %s\n", text.c_str());
      std::fflush(out_);
    } else {
      progress_.Line("mkupdate: warning: " + text);
    }
  }
  void Detail(const std::string& text) {
    if (verbose_) progress_.Line("mkupdate: " + text);
  }
  BuildProgress& progress() { return progress_; }

 private:
  std::FILE* out_;
  bool quiet_;
  bool verbose_;
  BuildProgress progress_;
};

// Windows takes two names for one folder as NTFS compares them, whatever their case.
bool SameComponent(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
  return FoldCase(TextOf(a)) == FoldCase(TextOf(b));
#else
  return a == b;
#endif
}

bool IsInside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin(), f = folder.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (p == path.end() || !SameComponent(*p, *f)) return false;
  }
  return true;
}

Status CheckOutputOutsideTrees(const std::string& oldTree, const std::string& newTree, const std::string& outputPath) {
  // A tree that cannot be resolved is left to the scan, which names the reason.
  std::error_code ec, oldError, newError;
  fs::path oldFolder = fs::canonical(PathOf(oldTree), oldError), newFolder = fs::canonical(PathOf(newTree), newError);
  if (!oldError && !newError && (IsInside(oldFolder, newFolder) || IsInside(newFolder, oldFolder))) {
    return Status::Fail("the old tree " + oldTree + " and the new tree " + newTree +
                        " overlap; give two separate folders");
  }
  fs::path output = fs::weakly_canonical(fs::absolute(PathOf(outputPath), ec), ec);
  for (const std::string& tree : {oldTree, newTree}) {
    fs::path folder = fs::canonical(PathOf(tree), ec);
    if (!ec && IsInside(output, folder)) {
      return Status::Fail("output " + outputPath + " lies inside the product tree " + tree +
                          "; mkupdate never writes into its input trees");
    }
  }
  return Status();
}

std::string LastComponent(const std::string& name) {
  size_t slash = name.find_last_of('\\');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

Status RefuseStagedName(const Tree& tree, const std::string& which) {
  for (const TreeFile& file : tree.files) {
    if (HasStagingForm(file.foldedPath.substr(file.foldedPath.find_last_of('/') + 1))) {
      return Status::Fail(which + " tree holds " + file.relativePath +
                          ": the updater stages its own files beside the files it updates under names of the form "
                          "orba, 16 hexadecimal digits, .new, and removes those it finds there");
    }
  }
  return Status();
}

// The bytes of a Windows path that a record's name leaves for the install folder with its closing
// backslash: a record with data also stages its new form beside the target, under a name of
// kStagedNameBytes. A name whose staged form cannot fit beside it at all is refused: the updater
// would end every run with 308.
Status InstallFolderRoom(const PlannedRecord& record, int codePage, int& room) {
  size_t longest = record.name.size();
  if (record.operation != script::kOpDelete) {
    std::string lastComponent;
    Status status =
        ScriptName(record.displayName.substr(record.displayName.find_last_of('/') + 1), codePage, lastComponent);
    if (!status.ok()) return status;
    longest = std::max(longest, record.name.size() - lastComponent.size() + kStagedNameBytes);
  }
  if (longest > kMaxNameBytes) {
    return Status::Fail(record.displayName + ": the updater stages its new form beside it in a path of " +
                        std::to_string(longest) + " bytes even in an empty install folder; at most " +
                        std::to_string(kMaxNameBytes) + " are allowed");
  }
  room = static_cast<int>(kMaxNameBytes - longest);
  return Status();
}

// A changed file's record from its difference: a patch when that packs smaller. The difference is
// kept on disk in store, so that the differences made do not add up in memory.
Status DecideChanged(const TreeChange& change, const PatchCandidate& candidate, DifferenceStore& store,
                     PlannedRecord& record) {
  record.operation = script::kOpWrite;
  record.dataPath = change.newFile->fullPath;
  record.dataSize = change.newFile->size;
  record.time = change.newFile->lastWriteTime;
  if (candidate.Patches()) {
    Status status = store.Add(candidate.diffFile, record.patch);
    if (!status.ok()) return status;
    record.operation = script::kOpPatch;
    record.dataPath.clear();
    record.dataSize = candidate.diffFile.size();
    record.patchStore = &store;
  }
  char line[192];
  std::snprintf(line, sizeof line,
                ": difference %zu bytes (%llu compressed), whole file %llu bytes (%s%llu compressed)",
                candidate.diffFile.size(), static_cast<unsigned long long>(candidate.packedDiff),
                static_cast<unsigned long long>(change.newFile->size), candidate.Patches() ? "at least " : "",
                static_cast<unsigned long long>(candidate.packedWhole));
  record.detail = std::string(record.operation == script::kOpPatch ? "patch " : "write ") + record.displayName + line;
  return Status();
}

void ShipWhole(const TreeChange& change, PlannedRecord& record) {
  record.operation = script::kOpWrite;
  record.dataPath = change.newFile->fullPath;
  record.dataSize = change.newFile->size;
  record.time = change.newFile->lastWriteTime;
  record.detail = "write " + record.displayName +
                  ": old form of 4 GiB or more, which no difference file can describe: shipped whole";
}

bool Describable(const TreeChange& change) { return change.oldFile->size <= 0xFFFFFFFFull; }

delta::DifferenceTarget TargetOf(const DifferenceJob& job) {
  return delta::DifferenceTarget{LastComponent(job.record.name), job.change->newFile->lastWriteTime};
}

// The forms' hashes come from the trees' hashes (a build with a cache has them).
Status KeyOf(const DifferenceJob& job, uint64_t memory, TreeHashes& newHashes, std::string& key) {
  delta::DifferenceTarget target = TargetOf(job);
  const TreeFile& oldFile = *job.change->oldFile;
  const TreeFile& newFile = *job.change->newFile;
  std::string oldHash, newHash;
  Status status = job.oldHashes->HashOf(oldFile, oldHash);
  if (status.ok()) status = newHashes.HashOf(newFile, newHash);
  if (!status.ok()) return status;
  key = DifferenceKey(
      DifferenceInputsOf(oldHash, newHash, oldFile.size, newFile.size, target.name, target.newTime, memory));
  return Status();
}

EntryExpectation ExpectationOf(const DifferenceJob& job, const std::string& key) {
  delta::DifferenceTarget target = TargetOf(job);
  return EntryExpectation{key, job.change->oldFile->size, job.change->newFile->size, target.name, target.newTime};
}

// Copies a new file's bytes into the script; out names the script's final output in messages.
Status CopyFileInto(const std::string& path, uint64_t expectedSize, std::FILE* out, const std::string& outName) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(OpenFile(path, "rb"), std::fclose);
  if (!in) return Status::Fail("cannot read " + path + ": " + std::strerror(errno));
  // Sized to the file and left unfilled: thousands of small files must not each pay for a zeroed megabyte.
  const size_t piece = static_cast<size_t>(std::min<uint64_t>(expectedSize + 1, 1 << 20));
  std::unique_ptr<char[]> buffer(new char[piece]);
  uint64_t copied = 0;
  while (size_t n = std::fread(buffer.get(), 1, piece, in.get())) {
    if (std::fwrite(buffer.get(), 1, n, out) != n)
      return Status::Fail("cannot write " + outName + ": " + std::strerror(errno));
    copied += n;
  }
  if (std::ferror(in.get())) return Status::Fail("cannot read " + path + ": " + std::strerror(errno));
  if (copied != expectedSize) return Status::Fail(path + " changed while the update was built");
  return Status();
}

// Gives every record of one old tree's update its name and kind. A changed file whose old form
// an earlier old tree held, byte for byte and under the same name, takes that tree's difference
// job; else it gets a job of its own.
Status PlanRecords(OldVersion& version, const UpdateConfig& config, unsigned threads, Report& report,
                   std::vector<DifferenceJob>& jobs, std::map<std::string, std::vector<size_t>>& jobsByName) {
  // Each record's name in the code page and the room it leaves, on the threads: thousands of names,
  // each checked and converted part by part. Their failures are told in the records' order.
  struct Named {
    Status name, room;
    std::string scriptName;
    int roomBytes = 0;
  };
  std::vector<Named> named(version.changes.size());
  RunInParallel(
      named.size(), threads,
      [&](size_t i) {
        const TreeChange& change = version.changes[i];
        PlannedRecord record;
        record.operation = change.kind == ChangeKind::kRemoved ? script::kOpDelete : script::kOpWrite;
        record.displayName = (change.kind == ChangeKind::kAdded ? change.newFile : change.oldFile)->relativePath;
        Named& n = named[i];
        if ((n.name = ScriptName(record.displayName, config.codePage, record.name)).ok()) {
          n.room = InstallFolderRoom(record, config.codePage, n.roomBytes);
          n.scriptName = std::move(record.name);
        }
        return Status();
      },
      kSmallTasksPerTake);
  Status status;
  for (size_t i = 0; i < version.changes.size(); ++i) {
    const TreeChange& change = version.changes[i];
    const TreeFile& file = change.kind == ChangeKind::kAdded ? *change.newFile : *change.oldFile;
    PlannedRecord record;
    record.displayName = file.relativePath;
    if (!(status = named[i].name).ok()) return status;
    record.name = std::move(named[i].scriptName);
    if (change.newFile != nullptr && change.newFile->size > 0xFFFFFFFFull) {
      return Status::Fail(change.newFile->relativePath + " has 4 GiB or more, more than a record can carry");
    }
    size_t job = kNoDifference;
    if (change.kind == ChangeKind::kRemoved) {
      record.operation = script::kOpDelete;
      record.detail = "delete " + record.displayName;
    } else if (change.kind == ChangeKind::kAdded) {
      record.operation = script::kOpWrite;
      record.time = change.newFile->lastWriteTime;
      record.dataPath = change.newFile->fullPath;
      record.dataSize = change.newFile->size;
      record.detail = "write " + record.displayName + ": new file, " + std::to_string(record.dataSize) + " bytes";
    } else {
      record.operation = script::kOpWrite;  // or a patch, once differenced: it stages its new form alike
      std::vector<size_t>& alike = jobsByName[change.newFile->relativePath + '\0' + record.name];
      for (size_t candidate : alike) {
        bool same = false;
        if (!(status = SameFileContent(*jobs[candidate].change->oldFile, *change.oldFile, same)).ok()) return status;
        if (same) {
          job = candidate;
          break;
        }
      }
      if (job == kNoDifference) {
        job = jobs.size();
        alike.push_back(job);
        jobs.push_back(DifferenceJob{&change, record, version.hashes.get()});
      }
    }
    const int room = named[i].roomBytes;
    if (!(status = named[i].room).ok()) return status;
    if (room < config.installPathBudget) {
      report.Warning(record.displayName + " leaves " + std::to_string(room) +
                     " bytes for the install folder, fewer than install_path_budget (" +
                     std::to_string(config.installPathBudget) +
                     "): where the product is installed in a longer folder, the update stops before any change "
                     "with code 308");
    }
    version.records.push_back(std::move(record));
    version.differenceOf.push_back(job);
  }
  return Status();
}

// Differences every job on up to options.jobs threads, each within its share of the budget;
// with a cache, a job takes the entry under its key, else makes the difference and adds it.
// hashesRead: what the trees' hashes took, told at the end of the phase.
Status RunDifferenceJobs(std::vector<DifferenceJob>& jobs, const BuildOptions& options, DifferenceCache* cache,
                         TreeHashes* newHashes, const std::function<std::string()>& hashesRead, DifferenceStore& store,
                         Report& report, size_t& cachedCount) {
  uint64_t bytes = 0;
  for (const DifferenceJob& job : jobs) bytes += job.change->newFile->size;
  BuildProgress& progress = report.progress();
  progress.BeginPhase("differencing", jobs.size(), bytes);
  MemoryBudget budget(BudgetOf(options));
  unsigned threads = JobsOf(options);
  std::atomic<size_t> patches{0}, cached{0};
  std::mutex missingMutex;
  std::vector<std::string> missing;
  Status status = RunInParallel(jobs.size(), threads, [&](size_t i) {
    DifferenceJob& job = jobs[i];
    const TreeFile& oldFile = *job.change->oldFile;
    const TreeFile& newFile = *job.change->newFile;
    if (!Describable(*job.change)) {
      ShipWhole(*job.change, job.record);
      return Status();
    }
    MemoryShare share(budget, DifferenceShare(oldFile.size, newFile.size, budget.total()));
    progress.FileBegun(i, newFile.relativePath, newFile.size);
    PatchCandidate candidate;
    std::string key;
    Status done;
    bool found = false;
    if (cache != nullptr) {
      if (!(done = KeyOf(job, share.bytes(), *newHashes, key)).ok()) return done;
      found = cache->Find(ExpectationOf(job, key), candidate);
      if (!found && options.offline) {
        std::lock_guard<std::mutex> lock(missingMutex);
        missing.push_back(newFile.relativePath + " (key " + key + ")");
        progress.FileDone(i);
        return Status();
      }
    }
    if (found) {
      ++cached;
    } else {
      delta::DifferenceOptions differenceOptions;
      differenceOptions.memoryBudget = share.bytes();
      differenceOptions.progress = [&progress, i](const delta::DifferenceProgress& p) {
        progress.FileWorking(i, delta::DifferencePhaseName(p.phase), p.perMille);
      };
      done = MakePatchCandidate(oldFile.fullPath, newFile.fullPath, TargetOf(job), differenceOptions, candidate);
      if (!done.ok()) return Status::Fail(job.record.displayName + ": " + done.message());
      if (cache != nullptr) cache->StoreOrWarn(key, candidate);
    }
    if (!(done = DecideChanged(*job.change, candidate, store, job.record)).ok()) return done;
    if (job.record.operation == script::kOpPatch) ++patches;
    progress.FileDone(i);
    return Status();
  });
  if (cache != nullptr) {
    for (const std::string& warning : cache->TakeWarnings()) report.Warning(warning);
  }
  if (!status.ok()) return status;
  if (!(status = store.Map()).ok()) return status;
  if (!missing.empty()) {
    std::sort(missing.begin(), missing.end());
    std::string list;
    for (const std::string& entry : missing) list += "\n  " + entry;
    return Status::Fail("--offline: " + std::to_string(missing.size()) + " of " + std::to_string(jobs.size()) +
                        " differences are not in the cache " + options.cacheFolder + ":" + list +
                        "\nmake them first with 'mkupdate diff --cache " + options.cacheFolder +
                        " OLD NEW' ('mkupdate plan --json' lists them), or build without --offline");
  }
  cachedCount = cached.load();
  std::string fromCache = cache != nullptr ? ", " + std::to_string(cachedCount) + " from the cache" : std::string();
  progress.EndPhase(std::to_string(patches.load()) + " patched, " + std::to_string(jobs.size() - patches.load()) +
                    " shipped whole" + fromCache + " (" + Counted(threads, "job") + ", memory budget " +
                    ShownBytes(budget.total()) + ")" + (hashesRead ? hashesRead() : std::string()));
  return Status();
}

// The script goes to path, a temporary file; messages name outName, the update it is written for.
// written hears of each record's data bytes once they are in.
Status WriteScript(const OldVersion& version, const UpdateConfig& config, const std::string& configPath,
                   const std::string& path, const std::string& outName, const std::function<void(uint64_t)>& written) {
  UpdateConfig own = config;
  own.requiredPatchLevel = version.requiredPatchLevel;
  Bytes header;
  Status status = EncodeScriptHeader(own, version.records.size(), config.registry.size(), header);
  if (!status.ok()) return Status::Fail(configPath + ": " + status.message());
  std::vector<Bytes> registryRecords;
  for (const RegistryValueConfig& value : config.registry) {
    Bytes encoded;
    if (!(status = EncodeRegistryRecord(value, config.codePage, encoded)).ok()) {
      return Status::Fail(configPath + ": " + status.message());
    }
    registryRecords.push_back(std::move(encoded));
  }
  std::unique_ptr<FILE, int (*)(FILE*)> script(OpenFile(path, "wb"), std::fclose);
  if (!script) return Status::Fail("cannot write " + outName + ": " + std::strerror(errno));
  auto put = [&script](ByteView bytes) {
    return bytes.size == 0 || std::fwrite(bytes.data, 1, bytes.size, script.get()) == bytes.size;
  };
  bool ok = put(header);
  // The differences' pages are given back after each kCopyStep bytes copied: together they may be
  // larger than the budget, and giving back after each small one would cost more than the copy.
  size_t sinceRelease = 0;
  for (const PlannedRecord& record : version.records) {
    if (!ok) break;
    ok = put(EncodeFileRecordStart(record.operation, record.name, static_cast<uint32_t>(record.dataSize), record.time));
    if (ok && record.operation == script::kOpPatch) {
      const ByteView difference = record.patchStore->View(record.patch);
      for (size_t at = 0; ok && at < difference.size; at += kCopyStep) {
        const size_t step = std::min(kCopyStep, difference.size - at);
        ok = put(ByteView(difference.data + at, step));
        if ((sinceRelease += step) >= kCopyStep) {
          record.patchStore->Release();
          sinceRelease = 0;
        }
      }
    }
    if (ok && record.operation == script::kOpWrite) {
      if (!(status = CopyFileInto(record.dataPath, record.dataSize, script.get(), outName)).ok()) return status;
    }
    written(record.dataSize);
  }
  for (const Bytes& encoded : registryRecords) ok = ok && put(encoded);
  if (!ok) return Status::Fail("cannot write " + outName + ": " + std::strerror(errno));
  FILE* raw = script.release();
  if (std::fclose(raw) != 0) return Status::Fail("cannot write " + outName + ": " + std::strerror(errno));
  return Status();
}

// One old tree as scanned (scan: how its scan ended), with the checks that concern it alone.
Status PrepareOldVersion(const BuildOptions& options, const UpdateConfig& config, const Status& scan, Report& report,
                         OldVersion& version) {
  bool several = options.oldTrees.size() > 1;
  Status status = scan;
  if (!status.ok()) return Status::Fail("old tree: " + status.message());
  if (!(status = RefuseStagedName(version.tree, "the old")).ok()) return status;
  std::vector<std::string> warnings;
  status =
      RequiredPatchLevelFor(config, options.configPath, version.name, several, version.requiredPatchLevel, warnings);
  if (!status.ok()) return status;
  CheckProductExecutable(version.tree, version.path, warnings);
  for (const std::string& warning : warnings) report.Warning(warning);
  return Status();
}

// With hashes (a build with a cache), files of the same size are alike when their hashes are.
Status CompareOldVersions(std::vector<OldVersion>& versions, const Tree& newTree, TreeHashes* newHashes,
                          const BuildOptions& options, Report& report) {
  uint64_t bytes = 0;
  for (const TreeFile& file : newTree.files) bytes += file.size * versions.size();
  BuildProgress& progress = report.progress();
  progress.BeginPhase("comparing", 0, bytes);
  unsigned threads = JobsOf(options);
  std::string summary;
  // A warning that several old trees give alike is shown once, naming them all.
  std::vector<std::pair<std::string, std::vector<std::string>>> warned;
  for (OldVersion& version : versions) {
    std::vector<std::string> warnings;
    SameContentFn byHashes;
    if (newHashes != nullptr) {
      byHashes = [&version, newHashes](const TreeFile& oldFile, const TreeFile& newFile, bool& same) {
        std::string oldHash, newHash;
        Status status = version.hashes->HashOf(oldFile, oldHash);
        if (status.ok()) status = newHashes->HashOf(newFile, newHash);
        same = status.ok() && oldHash == newHash;
        return status;
      };
    }
    Status status = CompareTrees(
        version.tree, newTree, version.changes, warnings, threads,
        [&progress](uint64_t compared) { progress.BytesDone(compared); }, byHashes);
    if (!status.ok()) return status;
    for (const std::string& warning : warnings) {
      auto same = std::find_if(warned.begin(), warned.end(), [&warning](const auto& w) { return w.first == warning; });
      if (same == warned.end()) same = warned.insert(warned.end(), {warning, {}});
      same->second.push_back(version.path);
    }
    size_t added = 0, removed = 0, changed = 0;
    for (const TreeChange& change : version.changes) {
      (change.kind == ChangeKind::kAdded ? added : change.kind == ChangeKind::kRemoved ? removed : changed)++;
    }
    summary += (summary.empty() ? "" : "; ") + version.path + ": " + Counted(version.tree.files.size(), "file") + ", " +
               std::to_string(changed) + " changed, " + std::to_string(added) + " added, " + std::to_string(removed) +
               " removed";
  }
  for (const auto& [warning, trees] : warned) {
    std::string named;
    for (size_t i = 0; i < trees.size(); ++i) {
      named += (i == 0 ? "" : i + 1 == trees.size() ? " and " : ", ") + trees[i];
    }
    report.Warning(warning + " (" + (trees.size() == 1 ? "old tree " : "old trees ") + named + ")");
  }
  progress.EndPhase(Counted(newTree.files.size(), "file") + " in the new tree; " + summary);
  return Status();
}

// Carries out every patch of the build on the old form it was made from, on up to threads threads
// (a large one on all of them). A patch that gives anything but its new form, or cannot be carried
// out, is left unproven: the check then carries it out itself and names what is wrong.
void ProvePatches(const std::vector<DifferenceJob>& jobs, const TreeHashes& newHashes, const BuildOptions& options,
                  unsigned threads, PatchProofs& proofs) {
  const uint64_t budget = BudgetOf(options);
  RunInParallel(
      jobs.size(), threads,
      [&](size_t i) {
        const DifferenceJob& job = jobs[i];
        if (job.record.operation != script::kOpPatch || job.oldHashes == nullptr) return Status();
        std::string oldHash, newHash;
        if (!job.oldHashes->Known(*job.change->oldFile, oldHash) || !newHashes.Known(*job.change->newFile, newHash)) {
          return Status();
        }
        const ByteView difference = job.record.patchStore->View(job.record.patch);
        bool holds = false;
        ProvePatch(difference, *job.change->oldFile, oldHash, *job.change->newFile, newHash, budget, threads, holds);
        if (holds) proofs.Add(oldHash, difference, newHash);
        return Status();
      },
      kSmallTasksPerTake);
}

// The bytes the writing and checking of one update goes through, for its progress: the records'
// data written into the script, packed, and the new tree checked.
uint64_t WriteAndCheckBytes(const OldVersion& version, const Tree& newTree) {
  uint64_t bytes = 0;
  for (const PlannedRecord& record : version.records) bytes += 2 * record.dataSize;
  for (const TreeFile& file : newTree.files) bytes += file.size;
  return bytes;
}

// Writes one old tree's update under a temporary name and checks it; output is committed by the caller.
// Entries of the script packed at once: one for each job, as far as the memory budget holds each
// entry twice (its piece and what it packs to) beside the rest of the build.
unsigned EntriesPackedAtOnce(const BuildOptions& options) {
  const unsigned jobs = JobsOf(options);
  const uint64_t budget = BudgetOf(options);
  const size_t entrySize = options.entrySize == kSpreadEntrySize ? kDefaultEntrySize : options.entrySize;
  const uint64_t fitting = budget / (4 * std::max<size_t>(entrySize, 1));
  return static_cast<unsigned>(std::max<uint64_t>(1, std::min<uint64_t>(jobs, fitting)));
}

// With the trees' hashes (a build with a cache), the check takes the trees as scanned and what
// the build knows of their contents; every difference is still carried out.
// proving, when set, is waited for before the check: it fills proofs.
Status WriteAndCheck(const OldVersion& version, const Tree& newTree, TreeHashes* newHashes, std::future<void>* proving,
                     const PatchProofs& proofs, const BuildOptions& options, const UpdateConfig& config,
                     const Bytes& stub, uint64_t entryTime, BuildProgress& progress, TemporaryOutput& output,
                     std::string& summary, bool& checkFailed) {
  std::vector<ArchiveEntrySummary> entries;
  Status status;
  {
    // The script lives until it is packed: the check reads it back out of the executable.
    TemporaryOutput script;
    uint64_t scriptData = 0;
    status = script.Create(version.output);
    if (status.ok()) {
      status = WriteScript(version, config, options.configPath, script.path(), version.output,
                           [&progress, &scriptData](uint64_t bytes) {
                             scriptData += bytes;
                             progress.BytesDone(bytes);
                           });
    }
    if (status.ok()) status = output.Create(version.output, true);
    if (status.ok()) {
      uint64_t packed = 0;
      ProgressFn packing = [&progress, &packed, scriptData](int perMille) {
        uint64_t now = scriptData * static_cast<uint64_t>(perMille) / 1000;
        progress.BytesDone(now - packed);
        packed = now;
      };
      status = WriteUpdateExecutable(stub, script.path(), options.entrySize, entryTime, output.path(), packing, entries,
                                     version.output, EntriesPackedAtOnce(options));
    }
    if (!status.ok()) return status;
  }
  VerifyOptions check;
  check.memoryBudget = options.memoryBudget;
  check.scratchBeside = version.output;
  check.shownAs = version.output;
  check.checked = [&progress](uint64_t bytes) { progress.BytesDone(bytes); };
  KnownTrees known;
  if (newHashes != nullptr && version.hashes) {
    known.oldTree = &version.tree;
    known.newTree = &newTree;
    known.oldHash = [&version](const TreeFile& file, std::string& hash) { return version.hashes->Known(file, hash); };
    known.newHash = [newHashes](const TreeFile& file, std::string& hash) { return newHashes->HashOf(file, hash).ok(); };
    known.proven = [&proofs](const std::string& oldHash, ByteView difference, const std::string& newHash) {
      return proofs.Holds(oldHash, difference, newHash);
    };
    check.known = &known;
    if (proving != nullptr) proving->wait();
  }
  status = VerifyUpdate(output.path(), version.path, options.newTree, config.codePage, nullptr, check);
  if (!status.ok()) {
    checkFailed = true;
    return Status::Fail(version.output + " failed its own check and was not written: " + status.message());
  }
  size_t scriptBytes = 0, packedBytes = 0;
  for (const ArchiveEntrySummary& entry : entries) {
    scriptBytes += entry.scriptBytes;
    packedBytes += entry.packedBytes;
  }
  summary = version.output + ": " + Counted(version.records.size(), "file record") + ", " +
            Counted(config.registry.size(), "registry record") + ", script " + ShownBytes(scriptBytes) +
            " packed into " + ShownBytes(packedBytes) + " in " + Counted(entries.size(), "entry", "entries") +
            "; carried out on " + version.path + " it gives exactly the new tree";
  return Status();
}

}  // namespace

std::string TreeName(const std::string& treePath) {
  fs::path path = PathOf(treePath).lexically_normal();
  if (!path.has_filename()) path = path.parent_path();
  std::string name = TextOf(path.filename());
  if (name.empty() || name == "." || name == "..") {
    std::error_code ec;
    name = TextOf(fs::weakly_canonical(fs::absolute(PathOf(treePath), ec), ec).filename());
  }
  return name;
}

std::string OutputPathFor(const std::string& output, const std::string& oldTree, bool severalOldTrees) {
  if (!severalOldTrees) return output;
  std::string extension = TextOf(PathOf(output).extension());
  std::string stem = output.substr(0, output.size() - extension.size());
  return stem + "-" + TreeName(oldTree) + extension;
}

namespace {

// What a build and a plan share: the configuration, the trees compared and the records planned,
// with the differences they need.
struct BuildWork {
  UpdateConfig config;
  Tree newTree;
  std::vector<OldVersion> versions;
  std::vector<DifferenceJob> jobs;
  DifferenceCache cache;  // usable only with --cache
  std::unique_ptr<ContentMemo> newMemo;
  std::unique_ptr<TreeHashes> newHashes;  // set when the cache is usable
  DifferenceStore differences;
  std::vector<Tree> oldScans;  // the old trees as scanned, until their versions take them
  std::vector<Status> oldScanned;
  explicit BuildWork(const std::string& output) : differences(output) {}
};

// Reads the configuration and scans every tree; checks the new tree (the old ones' checks come
// with their versions, in PrepareOldTrees).
Status PrepareNewTree(const BuildOptions& options, BuildWork& work) {
  Status status = LoadConfig(options.configPath, work.config);
  if (!status.ok()) return status;
  // The old trees are scanned meanwhile: a scan waits at each depth of folders for its slowest
  // folder, and the trees' waits need not add up. Their failures are told where they were.
  const unsigned jobs = JobsOf(options);
  work.oldScans.assign(options.oldTrees.size(), Tree());
  std::vector<std::future<Status>> oldScans;
  for (size_t i = 0; i < options.oldTrees.size(); ++i) {
    oldScans.push_back(std::async(std::launch::async, [&options, &work, jobs, i] {
      return ScanTree(options.oldTrees[i], work.oldScans[i], jobs);
    }));
  }
  status = ScanTree(options.newTree, work.newTree, jobs);
  for (std::future<Status>& scan : oldScans) work.oldScanned.push_back(scan.get());
  if (!status.ok()) return Status::Fail("new tree: " + status.message());
  if (!(status = RefuseStagedName(work.newTree, "the new")).ok()) return status;
  return CheckFollowUp(work.config, work.newTree, options.newTree);
}

// A cache inside a product tree would change the trees it is meant to serve.
Status CheckCacheOutsideTrees(const BuildOptions& options) {
  if (options.cacheFolder.empty()) return Status();
  std::error_code ec;
  fs::path cache = fs::weakly_canonical(fs::absolute(PathOf(options.cacheFolder), ec), ec);
  std::vector<std::string> trees = options.oldTrees;
  trees.push_back(options.newTree);
  for (const std::string& tree : trees) {
    fs::path folder = fs::canonical(PathOf(tree), ec);
    if (!ec && IsInside(cache, folder)) {
      return Status::Fail("cache " + options.cacheFolder + " lies inside the product tree " + tree +
                          "; give a folder outside the trees (mkupdate never writes into its input trees)");
    }
  }
  return Status();
}

// With a usable cache (and for a plan, whose keys are hashes), each tree's contents go by their
// hashes; with the cache, what the memos of earlier builds know of them is taken.
void OpenCache(const BuildOptions& options, bool planning, Report& report, BuildWork& work) {
  if (!options.cacheFolder.empty()) {
    work.cache.Open(options.cacheFolder);
    for (const std::string& warning : work.cache.TakeWarnings()) report.Warning(warning);
  }
  if (!work.cache.usable() && !planning) return;
  // The trees' memos are read side by side: each is checked and decoded whole.
  auto memoOf = [&options, &work](const std::string& tree) {
    return std::async(std::launch::async, [&options, &work, tree] {
      if (!work.cache.usable()) return std::unique_ptr<ContentMemo>();
      auto memo = std::make_unique<ContentMemo>();
      memo->Load(options.cacheFolder, tree);
      return memo;
    });
  };
  auto newMemo = memoOf(options.newTree);
  std::vector<std::future<std::unique_ptr<ContentMemo>>> oldMemos;
  for (const OldVersion& version : work.versions) oldMemos.push_back(memoOf(version.path));
  work.newMemo = newMemo.get();
  const unsigned jobs = JobsOf(options);
  work.newHashes = std::make_unique<TreeHashes>(work.newTree, work.newMemo.get());
  work.newHashes->TakeRemembered(jobs);
  for (size_t i = 0; i < work.versions.size(); ++i) {
    OldVersion& version = work.versions[i];
    version.memo = oldMemos[i].get();
    version.hashes = std::make_unique<TreeHashes>(version.tree, version.memo.get());
    version.hashes->TakeRemembered(jobs);
  }
}

// Keeps what this build learnt of the trees for the next; a memo that cannot be written is warned
// of, as the build is right without it.
void SaveMemos(const BuildWork& work, Report& report) {
  if (!work.cache.writable()) return;
  auto save = [&report](ContentMemo* memo, const Tree& tree) {
    if (memo == nullptr) return;
    Status status = memo->Save(tree);
    if (!status.ok())
      report.Warning("cannot keep what this build read of its trees in " + memo->path() + ": " + status.message());
  };
  save(work.newMemo.get(), work.newTree);
  for (const OldVersion& version : work.versions) save(version.memo.get(), version.tree);
}

Status PrepareOldTrees(const BuildOptions& options, bool planning, Report& report, BuildWork& work) {
  bool several = options.oldTrees.size() > 1;
  std::vector<OldVersion>& versions = work.versions;
  versions.resize(options.oldTrees.size());
  std::map<std::string, std::string> names;
  for (size_t i = 0; i < versions.size(); ++i) {
    OldVersion& version = versions[i];
    version.path = options.oldTrees[i];
    version.name = TreeName(version.path);
    version.output = OutputPathFor(options.output, version.path, several);
    auto [it, added] = names.emplace(version.name, version.path);
    if (several && !added) {
      return Status::Fail("the old trees " + it->second + " and " + version.path + " have the same name '" +
                          version.name + "', which names their outputs and [old.\"" + version.name +
                          "\"] tables: give folders of different names");
    }
  }
  for (const auto& [name, table] : work.config.oldVersions) {
    if (names.count(name) == 0) {
      report.Warning(table.where + ": [old.\"" + name + "\"] names none of the old trees given (--old)");
    }
  }
  Status status;
  for (size_t i = 0; i < versions.size(); ++i) {
    versions[i].tree = std::move(work.oldScans[i]);
    if (!(status = PrepareOldVersion(options, work.config, work.oldScanned[i], report, versions[i])).ok())
      return status;
  }
  if (!(status = CheckCacheOutsideTrees(options)).ok()) return status;
  OpenCache(options, planning, report, work);
  if (!(status = CompareOldVersions(versions, work.newTree, work.newHashes.get(), options, report)).ok()) return status;
  std::map<std::string, std::vector<size_t>> jobsByName;
  for (OldVersion& version : versions) {
    if (!(status = PlanRecords(version, work.config, JobsOf(options), report, work.jobs, jobsByName)).ok()) {
      return status;
    }
  }
  return Status();
}

// Every output the build will write, before any work: a folder that is missing or takes no file,
// or an output that is a folder or a device, is found now rather than after the differencing.
Status CheckOutputs(const BuildOptions& options) {
  const bool several = options.oldTrees.size() > 1;
  for (const std::string& oldTree : options.oldTrees) {
    const std::string output = OutputPathFor(options.output, oldTree, several);
    // Outside the trees first: the check of the output's folder makes a file there.
    Status status = CheckOutputOutsideTrees(oldTree, options.newTree, output);
    if (status.ok()) status = CheckOutputPath(output);
    if (!status.ok()) return status;
  }
  return Status();
}

// usedCache: whether any difference came from the cache; checkFailed: whether an update failed
// its own check (rather than an input being refused).
Status BuildWith(const BuildOptions& options, Report& report, bool& usedCache, bool& checkFailed) {
  usedCache = checkFailed = false;
  BuildProgress& progress = report.progress();
  if (options.oldTrees.empty()) return Status::Fail("no old tree given (--old)");
  Status status = CheckOutputs(options);
  if (!status.ok()) return status;
  BuildWork work(options.output);
  status = PrepareNewTree(options, work);
  if (!status.ok()) return status;

  Bytes stub;
  if (!(status = ReadWholeFile(options.stubPath, stub)).ok()) return Status::Fail("stub: " + status.message());
  if (!(status = CheckStub(stub, options.stubPath)).ok()) return status;
  // Before the package is appended: the resources are rewritten as a whole program image.
  if (!(status = ApplyIdentity(work.config.identity, options.stubPath, stub)).ok()) return status;

  if (!(status = PrepareOldTrees(options, false, report, work)).ok()) return status;
  std::vector<OldVersion>& versions = work.versions;
  DifferenceCache& cache = work.cache;
  if (options.offline && !cache.usable()) {
    return Status::Fail("--offline needs the cache " + options.cacheFolder +
                        ", which cannot be used (see the warning); give the folder the differences were made in");
  }
  size_t cached = 0;
  std::function<std::string()> hashesRead;
  if (work.newHashes) {
    hashesRead = [&work] {
      size_t remembered = work.newHashes->fromMemo(), read = work.newHashes->read();
      for (const OldVersion& version : work.versions) {
        remembered += version.hashes->fromMemo();
        read += version.hashes->read();
      }
      return "; file hashes: " + std::to_string(remembered) + " remembered from earlier builds, " +
             std::to_string(read) + " read";
    };
  }
  status = RunDifferenceJobs(work.jobs, options, cache.usable() ? &cache : nullptr, work.newHashes.get(), hashesRead,
                             work.differences, report, cached);
  if (!status.ok()) return status;
  usedCache = cached > 0;
  for (OldVersion& version : versions) {
    report.Detail(version.output + ", the update of " + version.path + ": " +
                  Counted(version.records.size(), "file record") + (version.records.empty() ? "" : ":"));
    for (size_t i = 0; i < version.records.size(); ++i) {
      if (version.differenceOf[i] != kNoDifference) version.records[i] = work.jobs[version.differenceOf[i]].record;
      report.Detail("  " + version.records[i].detail);
    }
  }

  // With the trees' hashes, the patches are carried out on all jobs but the one that writes the
  // updates meanwhile: their check then takes them as carried out. With one job, first.
  PatchProofs proofs;
  std::future<void> proving;
  if (work.newHashes) {
    const unsigned threads = JobsOf(options);
    proving = std::async(threads > 1 ? std::launch::async : std::launch::deferred, [&work, &options, &proofs, threads] {
      ProvePatches(work.jobs, *work.newHashes, options, std::max(1u, threads - 1), proofs);
    });
    if (threads == 1) proving.get();
  }
  uint64_t entryTime = 0;
  for (const TreeFile& file : work.newTree.files) entryTime = std::max(entryTime, file.lastWriteTime);
  std::vector<TemporaryOutput> outputs(versions.size());
  uint64_t bytes = 0;
  for (const OldVersion& version : versions) bytes += WriteAndCheckBytes(version, work.newTree);
  progress.BeginPhase("writing and checking", versions.size(), bytes, "update");
  std::string summary;
  for (size_t i = 0; i < versions.size(); ++i) {
    std::string written;
    status = WriteAndCheck(versions[i], work.newTree, work.newHashes.get(), proving.valid() ? &proving : nullptr,
                           proofs, options, work.config, stub, entryTime, progress, outputs[i], written, checkFailed);
    if (!status.ok()) return status;
    summary += (summary.empty() ? "" : "; ") + written;
    progress.FileDone(i);
  }
  if (!(status = CommitAll(outputs)).ok()) return status;
  progress.EndPhase(summary);
  SaveMemos(work, report);
  return Status();
}

}  // namespace

Status BuildUpdate(const BuildOptions& options, std::FILE* logFile) {
  Report report(logFile, options);
  bool usedCache = false, checkFailed = false;
  Status status = BuildWith(options, report, usedCache, checkFailed);
  if (status.ok() || !usedCache || !checkFailed || options.offline) return status;
  // An entry that passed its checksum yet gave a wrong update (made by a faulty or foreign
  // program): the update is made again from the trees alone.
  report.Warning("with differences from the cache " + options.cacheFolder + " the update failed its own check (" +
                 status.message() + "); building again without the cache");
  BuildOptions uncached = options;
  uncached.cacheFolder.clear();
  return BuildWith(uncached, report, usedCache, checkFailed);
}

Status PlanBuild(const BuildOptions& options, std::vector<PlannedDifference>& differences, std::FILE* logFile) {
  BuildOptions quiet = options;
  quiet.quiet = true;
  Report report(logFile, quiet);
  if (options.oldTrees.empty()) return Status::Fail("no old tree given (--old)");
  BuildWork work(options.output);
  Status status = PrepareNewTree(options, work);
  if (status.ok()) status = PrepareOldTrees(options, true, report, work);
  if (!status.ok()) return status;
  DifferenceCache& cache = work.cache;
  uint64_t budget = BudgetOf(options);
  differences.assign(work.jobs.size(), PlannedDifference());
  unsigned threads = JobsOf(options);
  status = RunInParallel(work.jobs.size(), threads, [&](size_t i) {
    const DifferenceJob& job = work.jobs[i];
    PlannedDifference& planned = differences[i];
    const TreeFile& oldFile = *job.change->oldFile;
    const TreeFile& newFile = *job.change->newFile;
    planned.relativePath = newFile.relativePath;
    planned.oldPath = oldFile.fullPath;
    planned.newPath = newFile.fullPath;
    planned.targetName = job.record.displayName.substr(job.record.displayName.find_last_of('/') + 1);
    planned.oldSize = oldFile.size;
    planned.newSize = newFile.size;
    planned.codePage = work.config.codePage;
    planned.memory = DifferenceShare(oldFile.size, newFile.size, budget);
    planned.describable = Describable(*job.change);
    if (!planned.describable) return Status();
    Status done = KeyOf(job, planned.memory, *work.newHashes, planned.key);
    if (done.ok() && cache.usable()) {
      PatchCandidate candidate;
      planned.cached = cache.Find(ExpectationOf(job, planned.key), candidate);
    }
    return done;
  });
  for (const std::string& warning : cache.TakeWarnings()) report.Warning(warning);
  if (!status.ok()) return status;
  SaveMemos(work, report);
  differences.erase(
      std::remove_if(differences.begin(), differences.end(), [](const PlannedDifference& d) { return !d.describable; }),
      differences.end());
  return Status();
}

}  // namespace mkupdate
