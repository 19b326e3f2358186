// The build: scan and compare the trees, decide each file's record (a patch only when its
// difference, compressed as shipped, is smaller than the whole file compressed), write the
// script to a temporary file beside the output, and pack it behind the updater.
#include "update_builder.h"

#include <algorithm>
#include <cstdarg>
#include <filesystem>
#include <memory>

#include "byte_io.h"
#include "compression.h"
#include "config.h"
#include "delta.h"
#include "mapped_file.h"
#include "script/script_format.h"
#include "script_writer.h"
#include "tree_scan.h"
#include "update_verifier.h"
#include "windows_names.h"

namespace fs = std::filesystem;

namespace mkupdate {
namespace {

constexpr const char* kStagedResultName = "orbatmp.bin";  // the patcher's file beside each target
constexpr size_t kProgressThreshold = size_t(16) << 20;

struct PlannedRecord {
  uint8_t operation;
  std::string name;             // in the code page
  std::string displayName;      // UTF-8
  uint64_t time = 0;
  std::string dataPath;         // write: the new file
  uint64_t dataSize = 0;
  Bytes patch;                  // patch: the difference file
};

class Log {
 public:
  Log(std::FILE* out, bool quiet) : out_(out), quiet_(quiet) {}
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

class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  ~RemoveOnExit() { std::remove(path_.c_str()); }

 private:
  std::string path_;
};

bool IsInside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin(), f = folder.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

Status CheckOutputOutsideTrees(const BuildOptions& options) {
  std::error_code ec;
  fs::path oldFolder = fs::canonical(options.oldTree, ec), newFolder = fs::canonical(options.newTree, ec);
  if (!ec && (IsInside(oldFolder, newFolder) || IsInside(newFolder, oldFolder))) {
    return Status::Fail("the old tree " + options.oldTree + " and the new tree " + options.newTree +
                        " overlap; give two separate folders");
  }
  fs::path output = fs::weakly_canonical(fs::absolute(options.output, ec), ec);
  for (const std::string& tree : {options.oldTree, options.newTree}) {
    fs::path folder = fs::canonical(tree, ec);
    if (!ec && IsInside(output, folder)) {
      return Status::Fail("output " + options.output + " lies inside the product tree " + tree +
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
    if (FoldCase(base) == kStagedResultName) {
      return Status::Fail(which + " tree holds " + file.relativePath + ": the updater uses the name " +
                          kStagedResultName + " for its own file while patching");
    }
  }
  return Status();
}

Status PlanChanged(const TreeChange& change, const std::string& name, Log& log, PlannedRecord& record) {
  MappedFile oldFile, newFile;
  Status status = oldFile.Open(change.oldFile->fullPath);
  if (status.ok()) status = newFile.Open(change.newFile->fullPath);
  if (!status.ok()) return status;
  const ByteView newData = newFile.view();
  record.operation = script::kOpWrite;
  record.dataPath = change.newFile->fullPath;
  record.dataSize = newData.size;
  record.time = change.newFile->lastWriteTime;
  if (oldFile.size() >= (size_t(1) << 31)) {
    log.Line("%s: old form of 2 GiB or more, shipped whole", record.displayName.c_str());
    return Status();
  }
  Bytes diffFile;
  DifferenceOptions options;
  ProgressFn progress = log.Progress("difference of " + record.displayName, newData.size);
  if (progress) options.progress = [&progress](const DifferenceProgress& p) { progress(p.perMille); };
  status = MakeDifference(oldFile.view(), newData, DifferenceTarget{LastComponent(name), change.newFile->lastWriteTime},
                          options, diffFile);
  if (!status.ok()) return Status::Fail(record.displayName + ": " + status.message());
  size_t packedDiff = CompressZlib(diffFile.data(), diffFile.size()).size();
  size_t packedWhole = CompressZlib(newData.data, newData.size).size();
  size_t diffSize = diffFile.size();
  if (packedDiff < packedWhole) {
    record.operation = script::kOpPatch;
    record.dataPath.clear();
    record.dataSize = diffFile.size();
    record.patch = std::move(diffFile);
  }
  log.Line("%s %s: difference %zu bytes (%zu compressed), whole file %zu bytes (%zu compressed)",
           record.operation == script::kOpPatch ? "patch" : "write", record.displayName.c_str(),
           diffSize, packedDiff, newData.size, packedWhole);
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

}  // namespace

Status BuildUpdate(const BuildOptions& options, std::FILE* logFile) {
  Log log(logFile, options.quiet);
  UpdateConfig config;
  Status status = LoadConfig(options.configPath, config);
  if (!status.ok()) return status;

  Tree oldTree, newTree;
  if (!(status = ScanTree(options.oldTree, oldTree)).ok()) return Status::Fail("old tree: " + status.message());
  if (!(status = ScanTree(options.newTree, newTree)).ok()) return Status::Fail("new tree: " + status.message());
  if (!(status = CheckOutputOutsideTrees(options)).ok()) return status;
  if (!(status = RefuseStagedName(oldTree, "the old")).ok()) return status;
  if (!(status = RefuseStagedName(newTree, "the new")).ok()) return status;

  Bytes stub;
  if (!(status = ReadWholeFile(options.stubPath, stub)).ok()) return status;
  if (!(status = CheckStub(stub, options.stubPath)).ok()) return status;

  std::vector<TreeChange> changes;
  std::vector<std::string> warnings;
  uint64_t newBytes = 0;
  for (const TreeFile& file : newTree.files) newBytes += file.size;
  status = CompareTrees(oldTree, newTree, changes, warnings,
                        log.Progress("comparing the trees", static_cast<size_t>(newBytes)));
  if (!status.ok()) return status;
  for (const std::string& warning : warnings) log.Line("note: %s", warning.c_str());
  log.Line("%zu files in the old tree, %zu in the new, %zu to update", oldTree.files.size(),
           newTree.files.size(), changes.size());

  std::vector<PlannedRecord> records;
  uint64_t entryTime = 0;
  for (const TreeFile& file : newTree.files) entryTime = std::max(entryTime, file.lastWriteTime);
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
      log.Line("[%zu/%zu] comparing %s", i + 1, changes.size(), record.displayName.c_str());
      if (!(status = PlanChanged(change, record.name, log, record)).ok()) return status;
    }
    records.push_back(std::move(record));
  }

  Bytes header;
  if (!(status = EncodeScriptHeader(config, records.size(), config.registry.size(), header)).ok()) {
    return Status::Fail(options.configPath + ": " + status.message());
  }
  std::vector<Bytes> registryRecords;
  for (const RegistryValueConfig& value : config.registry) {
    Bytes encoded;
    if (!(status = EncodeRegistryRecord(value, config.codePage, encoded)).ok()) {
      return Status::Fail(options.configPath + ": " + status.message());
    }
    registryRecords.push_back(std::move(encoded));
  }

  std::string scriptPath = options.output + ".script";
  RemoveOnExit removeScript(scriptPath);
  {
    std::unique_ptr<FILE, int (*)(FILE*)> script(std::fopen(scriptPath.c_str(), "wb"), std::fclose);
    if (!script) return Status::Fail("cannot create " + scriptPath);
    auto put = [&script](const Bytes& bytes) {
      return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), script.get()) == bytes.size();
    };
    bool ok = put(header);
    for (const PlannedRecord& record : records) {
      if (!ok) break;
      ok = put(EncodeFileRecordStart(record.operation, record.name, static_cast<uint32_t>(record.dataSize), record.time));
      if (ok && record.operation == script::kOpPatch) ok = put(record.patch);
      if (ok && record.operation == script::kOpWrite) {
        if (!(status = CopyFileInto(record.dataPath, record.dataSize, script.get())).ok()) return status;
      }
    }
    for (const Bytes& encoded : registryRecords) ok = ok && put(encoded);
    FILE* raw = script.release();
    ok = std::fclose(raw) == 0 && ok;
    if (!ok) return Status::Fail("cannot write " + scriptPath);
  }

  uint64_t dataBytes = 0;
  for (const PlannedRecord& record : records) dataBytes += record.dataSize;
  std::vector<ArchiveEntrySummary> entries;
  status = WriteUpdateExecutable(stub, scriptPath, options.entrySize, entryTime, options.output,
                                 log.Progress("packing", static_cast<size_t>(dataBytes)), entries);
  if (!status.ok()) return status;
  size_t scriptBytes = 0, packedBytes = 0;
  for (const ArchiveEntrySummary& entry : entries) {
    scriptBytes += entry.scriptBytes;
    packedBytes += entry.packedBytes;
  }
  status = VerifyUpdate(options.output, options.oldTree, options.newTree, config.codePage);
  if (!status.ok()) {
    std::remove(options.output.c_str());
    return Status::Fail("the update failed its own check and was removed: " + status.message());
  }
  log.Line("wrote %s: %zu file records, %zu registry records, script %zu bytes packed into %zu "
           "bytes in %zu entries", options.output.c_str(), records.size(), registryRecords.size(),
           scriptBytes, packedBytes, entries.size());
  log.Line("checked: carried out on the old tree, the update gives exactly the new tree");
  return Status();
}

}  // namespace mkupdate
