// The build: scan and compare the trees, decide each file's record (a patch only when its
// difference, compressed as shipped, is smaller than the whole file compressed), write the
// script to a temporary file beside the output, pack it behind the updater and check the result;
// for each old tree, sharing the differences of files that several old trees hold alike.
#include "update_builder.h"

#include <algorithm>
#include <cstdarg>
#include <filesystem>
#include <map>
#include <memory>

#include "byte_io.h"
#include "compression.h"
#include "config.h"
#include "delta.h"
#include "mapped_file.h"
#include "script/script_format.h"
#include "script_writer.h"
#include "stub_identity.h"
#include "tree_scan.h"
#include "temporary_output.h"
#include "update_checks.h"
#include "update_verifier.h"
#include "windows_names.h"

namespace fs = std::filesystem;

namespace mkupdate {
namespace {

// The updater's own files beside each target: the patcher's result, and the new form of a write.
constexpr const char* kStagedNames[] = {"orbatmp.bin", "orbatmp.new"};
constexpr size_t kStagedNameBytes = 11;
constexpr size_t kProgressThreshold = size_t(16) << 20;

struct PlannedRecord {
  uint8_t operation;
  std::string name;             // in the code page
  std::string displayName;      // UTF-8
  uint64_t time = 0;
  std::string dataPath;         // write: the new file
  uint64_t dataSize = 0;
  std::shared_ptr<const Bytes> patch;  // patch: the difference file
};

struct OldVersion {
  std::string path;
  std::string name;  // TreeName(path)
  std::string output;
  Tree tree;
  std::vector<TreeChange> changes;
  uint32_t requiredPatchLevel = 0;
  std::vector<PlannedRecord> records;
};

// A changed file's record, planned once for every old tree whose old form has the same content.
struct PlannedChange {
  const TreeFile* oldFile;
  PlannedRecord record;
};

class Log {
 public:
  Log(std::FILE* out, bool quiet) : out_(out), quiet_(quiet) {}
  // Warnings are shown also when quiet: each is something a player would meet.
  void Warning(const std::string& text) {
    if (out_ != nullptr) std::fprintf(out_, "mkupdate: warning: %s\n", text.c_str());
  }
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (quiet_ || out_ == nullptr) return;
    std::va_list args;
    va_start(args, format);
    std::fputs("mkupdate: ", out_);
    std::vfprintf(out_, format, args);
    std::fputc('\n', out_);
    va_end(args);
  }
  ProgressFn Progress(const std::string& what, size_t size) {
    if (quiet_ || out_ == nullptr || size < kProgressThreshold) return ProgressFn();
    return [this, what, last = -1](int perMille) mutable {
      int tenth = perMille / 100;
      if (tenth == last) return;
      last = tenth;
      Line("%s: %d%%", what.c_str(), tenth * 10);
    };
  }

 private:
  std::FILE* out_;
  bool quiet_;
};

bool IsInside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin(), f = folder.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

Status CheckOutputOutsideTrees(const std::string& oldTree, const std::string& newTree,
                               const std::string& outputPath) {
  std::error_code ec;
  fs::path oldFolder = fs::canonical(oldTree, ec), newFolder = fs::canonical(newTree, ec);
  if (!ec && (IsInside(oldFolder, newFolder) || IsInside(newFolder, oldFolder))) {
    return Status::Fail("the old tree " + oldTree + " and the new tree " + newTree +
                        " overlap; give two separate folders");
  }
  fs::path output = fs::weakly_canonical(fs::absolute(outputPath, ec), ec);
  for (const std::string& tree : {oldTree, newTree}) {
    fs::path folder = fs::canonical(tree, ec);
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
    std::string base = file.relativePath.substr(file.relativePath.find_last_of('/') + 1);
    for (const char* staged : kStagedNames) {
      if (FoldCase(base) == FoldCase(staged)) {
        return Status::Fail(which + " tree holds " + file.relativePath + ": the updater uses the name " + staged +
                            " for its own file beside the files it updates");
      }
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
    Status status = ScriptName(record.displayName.substr(record.displayName.find_last_of('/') + 1), codePage,
                               lastComponent);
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

Status PlanChanged(const TreeChange& change, const std::string& name, uint64_t memoryBudget, Log& log,
                   PlannedRecord& record) {
  MappedFile newFile;
  Status status = newFile.Open(change.newFile->fullPath);
  if (!status.ok()) return status;
  const ByteView newData = newFile.view();
  record.operation = script::kOpWrite;
  record.dataPath = change.newFile->fullPath;
  record.dataSize = newData.size;
  record.time = change.newFile->lastWriteTime;
  if (change.oldFile->size > 0xFFFFFFFFull) {
    log.Line("%s: old form of 4 GiB or more, which no difference file can describe: shipped whole",
             record.displayName.c_str());
    return Status();
  }
  Bytes diffFile;
  DifferenceOptions options;
  options.memoryBudget = memoryBudget;
  ProgressFn progress = log.Progress("difference of " + record.displayName, newData.size);
  if (progress) options.progress = [&progress](const DifferenceProgress& p) { progress(p.perMille); };
  status = MakeDifference(change.oldFile->fullPath, change.newFile->fullPath,
                          DifferenceTarget{LastComponent(name), change.newFile->lastWriteTime}, options, diffFile);
  if (!status.ok()) return Status::Fail(record.displayName + ": " + status.message());
  size_t packedDiff = CompressZlib(diffFile.data(), diffFile.size()).size();
  // The whole file as its write record would ship it, in entries, and only as far as it takes
  // to know that the difference is smaller: a large file is not compressed whole for nothing.
  size_t packedWhole = CompressedSizeUpTo(newData.data, newData.size, kDefaultEntrySize, packedDiff);
  size_t diffSize = diffFile.size();
  if (packedDiff < packedWhole) {
    record.operation = script::kOpPatch;
    record.dataPath.clear();
    record.dataSize = diffFile.size();
    record.patch = std::make_shared<const Bytes>(std::move(diffFile));
  }
  log.Line("%s %s: difference %zu bytes (%zu compressed), whole file %zu bytes (%s%zu compressed)",
           record.operation == script::kOpPatch ? "patch" : "write", record.displayName.c_str(),
           diffSize, packedDiff, newData.size, packedWhole > packedDiff ? "at least " : "", packedWhole);
  return Status();
}

Status CopyFileInto(const std::string& path, uint64_t expectedSize, std::FILE* out) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!in) return Status::Fail("cannot read " + path);
  std::vector<char> buffer(1 << 20);
  uint64_t copied = 0;
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get())) {
    if (std::fwrite(buffer.data(), 1, n, out) != n) return Status::Fail("cannot write the update script");
    copied += n;
  }
  if (std::ferror(in.get()) || copied != expectedSize) {
    return Status::Fail(path + " changed or could not be read while the update was built");
  }
  return Status();
}

// Plans every record of one old tree's update. A changed file whose old form another old tree
// already had, byte for byte and under the same name, takes that tree's record.
Status PlanRecords(OldVersion& version, const UpdateConfig& config, uint64_t memoryBudget, Log& log,
                   std::map<std::string, std::vector<PlannedChange>>& planned) {
  Status status;
  const std::vector<TreeChange>& changes = version.changes;
  for (size_t i = 0; i < changes.size(); ++i) {
    const TreeChange& change = changes[i];
    const TreeFile& file = change.kind == ChangeKind::kAdded ? *change.newFile : *change.oldFile;
    PlannedRecord record;
    record.displayName = file.relativePath;
    if (!(status = ScriptName(file.relativePath, config.codePage, record.name)).ok()) return status;
    if (change.newFile != nullptr && change.newFile->size > 0xFFFFFFFFull) {
      return Status::Fail(change.newFile->relativePath + " has 4 GiB or more, more than a record can carry");
    }
    if (change.kind == ChangeKind::kRemoved) {
      record.operation = script::kOpDelete;
      log.Line("delete %s", record.displayName.c_str());
    } else if (change.kind == ChangeKind::kAdded) {
      record.operation = script::kOpWrite;
      record.time = change.newFile->lastWriteTime;
      record.dataPath = change.newFile->fullPath;
      record.dataSize = change.newFile->size;
      log.Line("write %s: new file, %llu bytes", record.displayName.c_str(),
               static_cast<unsigned long long>(record.dataSize));
    } else {
      std::vector<PlannedChange>& alike = planned[change.newFile->relativePath + '\0' + record.name];
      const PlannedChange* earlier = nullptr;
      for (const PlannedChange& candidate : alike) {
        bool same = false;
        if (!(status = SameFileContent(*candidate.oldFile, *change.oldFile, same)).ok()) return status;
        if (same) earlier = &candidate;
        if (same) break;
      }
      if (earlier != nullptr) {
        record = earlier->record;
        log.Line("%s: as for an earlier old tree", record.displayName.c_str());
      } else {
        log.Line("[%zu/%zu] comparing %s", i + 1, changes.size(), record.displayName.c_str());
        if (!(status = PlanChanged(change, record.name, memoryBudget, log, record)).ok()) return status;
        alike.push_back(PlannedChange{change.oldFile, record});
      }
    }
    int room = 0;
    if (!(status = InstallFolderRoom(record, config.codePage, room)).ok()) return status;
    if (room < config.installPathBudget) {
      log.Warning(record.displayName + " leaves " + std::to_string(room) +
                  " bytes for the install folder, fewer than install_path_budget (" +
                  std::to_string(config.installPathBudget) +
                  "): where the product is installed in a longer folder, the update stops before any change "
                  "with code 308");
    }
    version.records.push_back(std::move(record));
  }
  return Status();
}

Status WriteScript(const OldVersion& version, const UpdateConfig& config, const std::string& configPath,
                   const std::string& path) {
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
  std::unique_ptr<FILE, int (*)(FILE*)> script(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!script) return Status::Fail("cannot create " + path);
  auto put = [&script](const Bytes& bytes) {
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), script.get()) == bytes.size();
  };
  bool ok = put(header);
  for (const PlannedRecord& record : version.records) {
    if (!ok) break;
    ok = put(EncodeFileRecordStart(record.operation, record.name, static_cast<uint32_t>(record.dataSize), record.time));
    if (ok && record.operation == script::kOpPatch) ok = put(*record.patch);
    if (ok && record.operation == script::kOpWrite) {
      if (!(status = CopyFileInto(record.dataPath, record.dataSize, script.get())).ok()) return status;
    }
  }
  for (const Bytes& encoded : registryRecords) ok = ok && put(encoded);
  FILE* raw = script.release();
  ok = std::fclose(raw) == 0 && ok;
  if (!ok) return Status::Fail("cannot write " + path);
  return Status();
}

// Scans and compares one old tree, with the checks that concern it alone.
Status PrepareOldVersion(const BuildOptions& options, const UpdateConfig& config, const Tree& newTree,
                         Log& log, OldVersion& version) {
  bool several = options.oldTrees.size() > 1;
  Status status = ScanTree(version.path, version.tree);
  if (!status.ok()) return Status::Fail("old tree: " + status.message());
  if (!(status = CheckOutputOutsideTrees(version.path, options.newTree, version.output)).ok()) return status;
  if (!(status = RefuseStagedName(version.tree, "the old")).ok()) return status;
  std::vector<std::string> warnings;
  status = RequiredPatchLevelFor(config, options.configPath, version.name, several,
                                 version.requiredPatchLevel, warnings);
  if (!status.ok()) return status;
  CheckProductExecutable(version.tree, version.path, warnings);
  uint64_t newBytes = 0;
  for (const TreeFile& file : newTree.files) newBytes += file.size;
  status = CompareTrees(version.tree, newTree, version.changes, warnings,
                        log.Progress("comparing the trees", static_cast<size_t>(newBytes)));
  if (!status.ok()) return status;
  for (const std::string& warning : warnings) log.Warning(warning);
  log.Line("%zu files in the old tree %s, %zu in the new, %zu to update", version.tree.files.size(),
           version.path.c_str(), newTree.files.size(), version.changes.size());
  return Status();
}

// Writes one old tree's update under a temporary name and checks it; output is committed by the caller.
Status WriteAndCheck(const OldVersion& version, const BuildOptions& options, const UpdateConfig& config,
                     const Bytes& stub, uint64_t entryTime, Log& log, TemporaryOutput& output) {
  TemporaryOutput script;
  Status status = script.Create(version.output + ".script");
  if (status.ok()) status = WriteScript(version, config, options.configPath, script.path());
  if (status.ok()) status = output.Create(version.output, true);
  if (!status.ok()) return status;
  uint64_t dataBytes = 0;
  for (const PlannedRecord& record : version.records) dataBytes += record.dataSize;
  std::vector<ArchiveEntrySummary> entries;
  status = WriteUpdateExecutable(stub, script.path(), options.entrySize, entryTime, output.path(),
                                 log.Progress("packing", static_cast<size_t>(dataBytes)), entries);
  if (!status.ok()) return status;
  status = VerifyUpdate(output.path(), version.path, options.newTree, config.codePage);
  if (!status.ok()) return Status::Fail(version.output + " failed its own check and was not written: " + status.message());
  size_t scriptBytes = 0, packedBytes = 0;
  for (const ArchiveEntrySummary& entry : entries) {
    scriptBytes += entry.scriptBytes;
    packedBytes += entry.packedBytes;
  }
  log.Line("%s: %zu file records, %zu registry records, script %zu bytes packed into %zu bytes in "
           "%zu entries; checked: carried out on %s, it gives exactly the new tree", version.output.c_str(),
           version.records.size(), config.registry.size(), scriptBytes, packedBytes, entries.size(),
           version.path.c_str());
  return Status();
}

}  // namespace

std::string TreeName(const std::string& treePath) {
  fs::path path = fs::path(treePath).lexically_normal();
  if (!path.has_filename()) path = path.parent_path();
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") {
    std::error_code ec;
    name = fs::weakly_canonical(fs::absolute(treePath, ec), ec).filename().string();
  }
  return name;
}

std::string OutputPathFor(const std::string& output, const std::string& oldTree, bool severalOldTrees) {
  if (!severalOldTrees) return output;
  fs::path path(output);
  std::string extension = path.extension().string();
  std::string stem = output.substr(0, output.size() - extension.size());
  return stem + "-" + TreeName(oldTree) + extension;
}

Status BuildUpdate(const BuildOptions& options, std::FILE* logFile) {
  Log log(logFile, options.quiet);
  if (options.oldTrees.empty()) return Status::Fail("no old tree given (--old)");
  UpdateConfig config;
  Status status = LoadConfig(options.configPath, config);
  if (!status.ok()) return status;

  Tree newTree;
  if (!(status = ScanTree(options.newTree, newTree)).ok()) return Status::Fail("new tree: " + status.message());
  if (!(status = RefuseStagedName(newTree, "the new")).ok()) return status;
  if (!(status = CheckFollowUp(config, newTree, options.newTree)).ok()) return status;

  Bytes stub;
  if (!(status = ReadWholeFile(options.stubPath, stub)).ok()) return Status::Fail("stub: " + status.message());
  if (!(status = CheckStub(stub, options.stubPath)).ok()) return status;
  // Before the package is appended: the resources are rewritten as a whole program image.
  if (!(status = ApplyIdentity(config.identity, options.stubPath, stub)).ok()) return status;

  bool several = options.oldTrees.size() > 1;
  std::vector<OldVersion> versions(options.oldTrees.size());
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
  for (const auto& [name, table] : config.oldVersions) {
    if (names.count(name) == 0) {
      log.Warning(table.where + ": [old.\"" + name + "\"] names none of the old trees given (--old)");
    }
  }
  for (OldVersion& version : versions) {
    if (!(status = PrepareOldVersion(options, config, newTree, log, version)).ok()) return status;
  }

  std::map<std::string, std::vector<PlannedChange>> planned;
  for (OldVersion& version : versions) {
    if (!(status = PlanRecords(version, config, options.memoryBudget, log, planned)).ok()) return status;
  }

  uint64_t entryTime = 0;
  for (const TreeFile& file : newTree.files) entryTime = std::max(entryTime, file.lastWriteTime);
  std::vector<TemporaryOutput> outputs(versions.size());
  for (size_t i = 0; i < versions.size(); ++i) {
    status = WriteAndCheck(versions[i], options, config, stub, entryTime, log, outputs[i]);
    if (!status.ok()) return status;
  }
  for (TemporaryOutput& output : outputs) {
    if (!(status = output.Commit()).ok()) return status;
  }
  for (const OldVersion& version : versions) log.Line("wrote %s", version.output.c_str());
  return Status();
}

}  // namespace mkupdate
