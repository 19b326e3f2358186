// Verification: every record is taken in script order with the updater's precedence of the
// operation bits (write, replace, delete, patch); a patch must fit the file it finds and name
// it; afterwards every file must match the new tree, and no other file may remain.
// Nothing is held whole: the executable and the trees' files are mapped, the script is decoded
// into a temporary file and mapped, a patch's result is compared with the new tree's file piece by
// piece as it comes (or, when a later record patches the same file again, kept in a temporary
// file), and mapped pages are given back whenever the process grows past the memory budget.
#include "update_verifier.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "byte_io.h"
#include "code_page.h"
#include "code_signature.h"
#include "delta.h"
#include "diff_applier.h"
#include "diff_file.h"
#include "difference_key.h"
#include "mapped_file.h"
#include "package_reader.h"
#include "pe_image.h"
#include "resident_limit.h"
#include "scratch_file.h"
#include "script/script_format.h"
#include "script_reader.h"
#include "system_files.h"
#include "tree_scan.h"
#include "update_checks.h"
#include "windows_names.h"

namespace mkupdate {
namespace {

// Mapped bytes are gone through in steps of this size, each told to the resident limit.
constexpr size_t kStep = size_t(delta::ResidentLimit::kStep);
static_assert(delta::kResultPiece <= delta::ResidentLimit::kStep, "a result piece is touched whole");

// The mapped files a step goes through, those it has: a limit releases every one it is given.
std::vector<const MappedFile*> Present(std::initializer_list<const MappedFile*> files) {
  std::vector<const MappedFile*> present;
  for (const MappedFile* file : files) {
    if (file != nullptr) present.push_back(file);
  }
  return present;
}

// The form a file has at a point of the replay.
struct Content {
  enum class Kind {
    kOldFile,     // still the old tree's file
    kScriptData,  // the data of a write or replace record
    kScratch,     // a patch's result, kept for a later patch of the same file
    kChecked,     // a patch's result, already compared with the new tree's file (or with none)
  };
  Kind kind = Kind::kOldFile;
  const TreeFile* oldFile = nullptr;
  ByteView data;                         // kScriptData: in the mapped script
  std::shared_ptr<ScratchFile> scratch;  // kScratch
  bool same = false;                     // kChecked: equal to the new tree's file
};

struct Installed {
  std::string name;  // UTF-8, '/' between folders
  Content content;
};

// The part before the package must be a whole program image: a stub cut short still carries a
// package that reads well, but no player could start it.
Status CheckUpdaterPart(ByteView exe, const Package& package) {
  PeImage image;
  Status status = ReadPeImage(exe, image);
  if (!status.ok()) return Status::Fail("the updater before the package " + status.message());
  if (image.imageEnd > package.offset) {
    return Status::Fail("the updater before the package is cut short: its image ends at byte " +
                        std::to_string(image.imageEnd) + " but the package begins at byte " +
                        std::to_string(package.offset));
  }
  return Status();
}

// A file of the new tree read from front to back and compared with the pieces of a form as they
// come; same() turns false at the first byte that differs or lies past the file's end.
class SequentialCompare {
 public:
  // The buffer is sized to the file and left unfilled: thousands of small files must not each pay
  // for a zeroed megabyte.
  Status Open(const TreeFile& file) {
    path_ = file.fullPath;
    file_.reset(OpenFile(path_, "rb"));
    if (!file_) return ReadError();
    bufferSize_ = static_cast<size_t>(std::min<uint64_t>(file.size + 1, kBufferSize));
    buffer_.reset(new uint8_t[bufferSize_]);
    return Status();
  }
  Status Next(const uint8_t* data, size_t size) {
    while (same_ && size > 0) {
      size_t step = std::min(size, bufferSize_);
      size_t got = std::fread(buffer_.get(), 1, step, file_.get());
      if (std::ferror(file_.get())) return ReadError();
      if (got != step || std::memcmp(buffer_.get(), data, step) != 0) same_ = false;
      data += step;
      size -= step;
    }
    return Status();
  }
  // The file must end where the form ended.
  Status Finish() {
    if (same_ && std::fgetc(file_.get()) != EOF) same_ = false;
    if (std::ferror(file_.get())) return ReadError();
    return Status();
  }
  bool same() const { return same_; }

 private:
  Status ReadError() const { return Status::Fail("cannot read " + path_ + ": " + std::strerror(errno)); }

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_{nullptr, std::fclose};
  std::string path_;
  static constexpr size_t kBufferSize = size_t(1) << 20;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t bufferSize_ = 0;
  bool same_ = true;
};

class Replay {
 public:
  Replay(const VerifyOptions& options, const ScratchFile& script)
      : options_(options),
        budget_(options.memoryBudget != 0 ? options.memoryBudget : delta::DefaultMemoryBudget()),
        script_(script) {}

  // Applies a patch record's difference to the file's present form: compared with the new tree's
  // file at once when no later record touches the file (want; null when the new tree has none,
  // which the final comparison reports), else kept for the next record.
  Status Patch(ByteView difference, Content& content, const TreeFile* want, bool lastTouch) {
    if (want != nullptr && lastTouch && ProvenByTheBuild(difference, content, *want)) {
      content = Content{Content::Kind::kChecked, nullptr, {}, nullptr, true};
      return Status();
    }
    MappedFile oldFile;
    ByteView base;
    Status status = ViewOf(content, oldFile, base);
    if (!status.ok()) return status;
    delta::ResidentLimit resident(
        budget_, Present({&script_.mapped(), &oldFile, content.scratch ? &content.scratch->mapped() : nullptr}));
    if (!lastTouch) {
      auto kept = std::make_shared<ScratchFile>();
      if (!(status = kept->Create(Beside(), "a patched file's form")).ok()) return status;
      status = delta::ApplyDifferenceFile(
          difference, base,
          Touching(resident, [&kept](const uint8_t* data, size_t size) { return kept->Append(data, size); }),
          [&resident](size_t bytes) { resident.Touched(bytes); });
      if (status.ok()) status = kept->Map();
      if (!status.ok()) return status;
      content = Content{Content::Kind::kScratch, nullptr, {}, std::move(kept), false};
      return Status();
    }
    // A small result is hashed rather than read against its file; a large one is read, which is
    // quicker than hashing it.
    std::string wantedHash;
    if (want != nullptr && want->size <= kStep && KnownNewHash(*want, wantedHash)) {
      return PatchByHash(difference, base, resident, *want, wantedHash, content);
    }
    SequentialCompare compare;
    if (want != nullptr && !(status = compare.Open(*want)).ok()) return status;
    Status compareError;
    status = delta::ApplyDifferenceFile(difference, base,
                                        Touching(resident,
                                                 [&](const uint8_t* data, size_t size) {
                                                   if (want != nullptr) compareError = compare.Next(data, size);
                                                   return compareError;
                                                 }),
                                        [&resident](size_t bytes) { resident.Touched(bytes); });
    if (!compareError.ok()) return compareError;
    if (!status.ok()) return status;
    if (want != nullptr && !(status = compare.Finish()).ok()) return status;
    content = Content{Content::Kind::kChecked, nullptr, {}, nullptr, want != nullptr && compare.same()};
    return Status();
  }

  // Whether the file's last form is the new tree's file, byte for byte (or by the hashes known).
  Status Matches(const Content& content, const TreeFile& want, bool& same) {
    if (content.kind == Content::Kind::kChecked) {
      same = content.same;
      return Status();
    }
    if (MatchesByHash(content, want, same)) return Status();
    if (content.kind == Content::Kind::kOldFile) return SameFileContent(*content.oldFile, want, same);
    ByteView form = content.kind == Content::Kind::kScratch ? content.scratch->view() : content.data;
    same = form.size == want.size;
    if (!same) return Status();
    delta::ResidentLimit resident(budget_,
                                  Present({&script_.mapped(), content.scratch ? &content.scratch->mapped() : nullptr}));
    SequentialCompare compare;
    Status status = compare.Open(want);
    for (size_t at = 0; status.ok() && compare.same() && at < form.size; at += kStep) {
      size_t step = std::min(kStep, form.size - at);
      status = compare.Next(form.data + at, step);
      resident.Touched(step);
    }
    if (status.ok()) status = compare.Finish();
    same = compare.same();
    return status;
  }

 private:
  Status ViewOf(const Content& content, MappedFile& oldFile, ByteView& view) const {
    switch (content.kind) {
      case Content::Kind::kOldFile: {
        Status status = oldFile.Open(content.oldFile->fullPath);
        if (status.ok() && oldFile.size() != content.oldFile->size) {
          status = Status::Fail(content.oldFile->fullPath + " changed while the update was checked");
        }
        view = oldFile.view();
        return status;
      }
      case Content::Kind::kScriptData:
        view = content.data;
        return Status();
      case Content::Kind::kScratch:
        view = content.scratch->view();
        return Status();
      case Content::Kind::kChecked:
        break;
    }
    return Status::Fail("a patched file's form was not kept");
  }

  bool ProvenByTheBuild(ByteView difference, const Content& content, const TreeFile& want) const {
    const KnownTrees* known = options_.known;
    std::string oldHash, newHash;
    if (known == nullptr || !known->proven || content.kind != Content::Kind::kOldFile || !known->oldHash ||
        !known->oldHash(*content.oldFile, oldHash) || !KnownNewHash(want, newHash)) {
      return false;
    }
    return known->proven(oldHash, difference, newHash);
  }

  bool KnownNewHash(const TreeFile& want, std::string& hash) const {
    return options_.known != nullptr && options_.known->newHash && options_.known->newHash(want, hash);
  }

  // A patch's result hashed as it comes, for a new file whose hash is known: the file is not read.
  Status PatchByHash(ByteView difference, ByteView base, delta::ResidentLimit& resident, const TreeFile& want,
                     const std::string& wantedHash, Content& content) {
    Sha256Stream hash;
    uint64_t size = 0;
    Status status = delta::ApplyDifferenceFile(difference, base,
                                               Touching(resident,
                                                        [&](const uint8_t* data, size_t bytes) {
                                                          hash.Add(data, bytes);
                                                          size += bytes;
                                                          return Status();
                                                        }),
                                               [&resident](size_t bytes) { resident.Touched(bytes); });
    if (!status.ok()) return status;
    content =
        Content{Content::Kind::kChecked, nullptr, {}, nullptr, size == want.size && hash.FinishHex() == wantedHash};
    return Status();
  }

  bool MatchesByHash(const Content& content, const TreeFile& want, bool& same) const {
    const KnownTrees* known = options_.known;
    std::string wanted, had;
    if (known == nullptr || !known->newHash || !known->newHash(want, wanted)) return false;
    if (content.kind == Content::Kind::kOldFile) {
      if (!known->oldHash || !known->oldHash(*content.oldFile, had)) return false;
      same = content.oldFile->size == want.size && had == wanted;
      return true;
    }
    // Data of a step or less is hashed where it lies; more is compared in steps, within the budget.
    if (content.kind != Content::Kind::kScriptData || content.data.size > kStep) return false;
    same = content.data.size == want.size && Sha256Hex(content.data.data, content.data.size) == wanted;
    return true;
  }

  std::string Beside() const { return options_.scratchBeside.empty() ? SystemScratchPlace() : options_.scratchBeside; }

  // Tells the resident limit of each piece, which touched the old form once and the result once.
  static delta::ResultPieceFn Touching(delta::ResidentLimit& resident, delta::ResultPieceFn put) {
    return [&resident, put = std::move(put)](const uint8_t* data, size_t size) {
      Status given = put(data, size);
      resident.Touched(2 * size);
      return given;
    };
  }

  const VerifyOptions& options_;
  uint64_t budget_;
  const ScratchFile& script_;
};

// Maps the executable, checks its signature's digest and the updater before the package, and
// decodes the script into scratch, mapped.
Status UnpackScript(const std::string& executable, const VerifyOptions& options, uint64_t budget,
                    std::string& described, bool& digestDiffers, ScratchFile& script) {
  const std::string shown = options.shownAs.empty() ? executable : options.shownAs;
  MappedFile exe;
  Status status = exe.Open(executable);
  if (!status.ok())
    return options.shownAs.empty() ? status : Status::Fail("cannot read back " + shown + ": " + status.message());
  delta::ResidentLimit resident(budget, {&exe});
  const CodeSignature found = ReadCodeSignature(exe.view(), [&resident](uint64_t bytes) { resident.Touched(bytes); });
  described = DescribeSignature(found);
  digestDiffers = found.digest == CodeSignature::Digest::kDiffers;
  if (digestDiffers) return Status();
  status = script.Create(options.scratchBeside.empty() ? SystemScratchPlace() : options.scratchBeside,
                         "the update's script");
  if (!status.ok()) return status;
  Package package;
  Status unreadable = ReadPackage(exe.view(), package, [&](const uint8_t* data, size_t size) {
    for (size_t at = 0; at < size; at += kStep) {
      size_t step = std::min(kStep, size - at);
      Status given = script.Append(data + at, step);
      if (!given.ok()) return status = given;
      resident.Touched(step);
    }
    return Status();
  });
  if (!status.ok()) return status;  // a scratch file's failure is not the executable's
  if (unreadable.ok()) unreadable = CheckUpdaterPart(exe.view(), package);
  if (unreadable.ok()) unreadable = script.Map();
  if (!unreadable.ok()) return Status::Fail(shown + ": " + unreadable.message() + " (" + described + ")");
  return Status();
}

}  // namespace

Status VerifyUpdate(const std::string& executable, const std::string& oldTreePath, const std::string& newTreePath,
                    int codePage, std::string* signature, const VerifyOptions& options) {
  const uint64_t budget = options.memoryBudget != 0 ? options.memoryBudget : delta::DefaultMemoryBudget();
  ScratchFile unpacked;
  std::string described;
  bool digestDiffers = false;
  Status status = UnpackScript(executable, options, budget, described, digestDiffers, unpacked);
  if (signature != nullptr) *signature = described;
  if (!status.ok()) return status;
  const std::string shown = options.shownAs.empty() ? executable : options.shownAs;
  if (digestDiffers) return Status::Fail(shown + ": " + described + "; sign it again after the last change");
  ParsedScript script;
  const ByteView scriptBytes = unpacked.view();
  if (!(status = ParseScript(scriptBytes.data, scriptBytes.size, script)).ok()) {
    return Status::Fail(shown + ": " + status.message() + " (" + described + ")");
  }
  Tree scannedOld, scannedNew;
  if (options.known == nullptr) {
    if (!(status = ScanTree(oldTreePath, scannedOld)).ok()) return Status::Fail("old tree: " + status.message());
    if (!(status = ScanTree(newTreePath, scannedNew)).ok()) return Status::Fail("new tree: " + status.message());
  }
  const Tree& oldTree = options.known != nullptr ? *options.known->oldTree : scannedOld;
  const Tree& newTree = options.known != nullptr ? *options.known->newTree : scannedNew;
  if (options.warn) {
    std::vector<std::string> warnings;
    CheckProductExecutable(oldTree, oldTreePath, warnings);
    for (const std::string& warning : warnings) options.warn(warning);
  }
  std::unordered_map<std::string, const TreeFile*> wanted;
  wanted.reserve(newTree.files.size());
  for (const TreeFile& file : newTree.files) wanted[file.foldedPath] = &file;

  bool nonAsciiNames = false;
  for (const ScriptFileRecord& record : script.files) {
    for (unsigned char c : record.name) nonAsciiNames = nonAsciiNames || c >= 0x80;
  }
  // Names read in another code page than the update's are other names: so is a file not found.
  const auto nameFailure = [&](const std::string& message, bool always = false) {
    return Status::Fail(message + (always || nonAsciiNames ? options.codePageHint : std::string()));
  };
  std::vector<std::string> names(script.files.size()), keys(script.files.size());
  std::unordered_map<std::string, size_t> lastTouch;  // the last record of each name
  lastTouch.reserve(script.files.size());
  for (size_t i = 0; i < script.files.size(); ++i) {
    if (!(status = FromCodePage(script.files[i].name, codePage, names[i])).ok()) {
      return nameFailure("file record " + std::to_string(i + 1) + ": name: " + status.message(), true);
    }
    for (char& c : names[i]) c = c == '\\' ? '/' : c;
    keys[i] = FoldCase(names[i]);
    lastTouch[keys[i]] = i;
  }

  Replay replay(options, unpacked);
  std::unordered_map<std::string, Installed> files;
  files.reserve(oldTree.files.size() + script.files.size());
  for (const TreeFile& file : oldTree.files) {
    files[file.foldedPath] = Installed{file.relativePath, Content{Content::Kind::kOldFile, &file, {}, nullptr, false}};
  }
  for (size_t i = 0; i < script.files.size(); ++i) {
    const ScriptFileRecord& record = script.files[i];
    const std::string& name = names[i];
    const std::string& key = keys[i];
    // Made only for a message: thousands of records pass.
    const auto where = [i, &name] { return "file record " + std::to_string(i + 1) + " (" + name + ")"; };
    ByteView data(scriptBytes.data + record.dataOffset, record.dataSize);
    auto it = files.find(key);
    uint8_t op = record.operation;
    if (op & (script::kOpWrite | script::kOpReplace)) {
      if (!(op & script::kOpWrite) && it == files.end())
        return nameFailure(where() + ": replace of a file that is not there");
      if (it == files.end()) it = files.emplace(key, Installed{name, Content()}).first;
      it->second.content = Content{Content::Kind::kScriptData, nullptr, data, nullptr, false};
    } else if (op & script::kOpDelete) {
      if (record.dataSize != 0) return Status::Fail(where() + ": a delete record carries data");
      if (it != files.end()) files.erase(it);
    } else if (op & script::kOpPatch) {
      if (it == files.end()) return nameFailure(where() + ": patch of a file that is not there");
      delta::DiffFileInfo info;
      if (!(status = delta::ReadDiffFile(data.data, data.size, info)).ok())
        return Status::Fail(where() + ": " + status.message());
      std::string base = record.name.substr(record.name.find_last_of('\\') + 1);
      if (FoldCase(info.targetName) != FoldCase(base)) {
        return nameFailure(where() + ": the difference names another file");
      }
      auto want = wanted.find(key);
      status =
          replay.Patch(data, it->second.content, want == wanted.end() ? nullptr : want->second, lastTouch[key] == i);
      if (!status.ok()) return Status::Fail(where() + ": " + status.message());
    } else {
      return Status::Fail(where() + ": no operation bit is set");
    }
  }

  for (const TreeFile& want : newTree.files) {
    auto it = files.find(want.foldedPath);
    if (it == files.end()) return nameFailure("after the update " + want.relativePath + " would be missing");
    bool same = false;
    if (!(status = replay.Matches(it->second.content, want, same)).ok()) return status;
    if (!same) return nameFailure("after the update " + want.relativePath + " would differ from the new tree");
    files.erase(it);
    if (options.checked) options.checked(want.size);
  }
  if (!files.empty()) {
    // The first of them as Windows orders names, whatever order the table keeps.
    auto first =
        std::min_element(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return nameFailure("after the update " + first->second.name + " would remain, which the new tree does not have");
  }
  return Status();
}

}  // namespace mkupdate
