// Verification: every record is taken in script order with the updater's precedence of the
// operation bits (write, replace, delete, patch); a patch must fit the file it finds and name
// it; afterwards every file must match the new tree, and no other file may remain.
#include "update_verifier.h"

#include <map>

#include "byte_io.h"
#include "code_page.h"
#include "code_signature.h"
#include "diff_applier.h"
#include "diff_file.h"
#include "package_reader.h"
#include "pe_image.h"
#include "script/script_format.h"
#include "script_reader.h"
#include "tree_scan.h"
#include "windows_names.h"

namespace mkupdate {
namespace {

struct Installed {
  std::string name;                   // UTF-8, '/' between folders
  const TreeFile* unchanged = nullptr;  // still the old tree's file
  Bytes content;                      // else: what the records left
};

Status ContentOf(const Installed& file, Bytes& out) {
  if (file.unchanged == nullptr) {
    out = file.content;
    return Status();
  }
  return ReadWholeFile(file.unchanged->fullPath, out);
}

// The part before the package must be a whole program image: a stub cut short still carries a
// package that reads well, but no player could start it.
Status CheckUpdaterPart(const Bytes& exe, const Package& package) {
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

}  // namespace

Status VerifyUpdate(const std::string& executable, const std::string& oldTreePath,
                    const std::string& newTreePath, int codePage, std::string* signature) {
  Bytes exe;
  Package package;
  ParsedScript script;
  Status status = ReadWholeFile(executable, exe);
  if (!status.ok()) return Status::Fail(executable + ": " + status.message());
  const CodeSignature found = ReadCodeSignature(exe);
  const std::string described = DescribeSignature(found);
  if (signature != nullptr) *signature = described;
  if (found.digest == CodeSignature::Digest::kDiffers) {
    return Status::Fail(executable + ": " + described + "; sign it again after the last change");
  }
  status = ReadPackage(exe, package);
  if (status.ok()) status = CheckUpdaterPart(exe, package);
  if (status.ok()) status = ParseScript(package.script.data(), package.script.size(), script);
  if (!status.ok()) return Status::Fail(executable + ": " + status.message() + " (" + described + ")");
  Tree oldTree, newTree;
  if (!(status = ScanTree(oldTreePath, oldTree)).ok()) return Status::Fail("old tree: " + status.message());
  if (!(status = ScanTree(newTreePath, newTree)).ok()) return Status::Fail("new tree: " + status.message());

  std::map<std::string, Installed> files;
  for (const TreeFile& file : oldTree.files) files[FoldCase(file.relativePath)] = Installed{file.relativePath, &file, {}};

  for (size_t i = 0; i < script.files.size(); ++i) {
    const ScriptFileRecord& record = script.files[i];
    std::string name;
    if (!(status = FromCodePage(record.name, codePage, name)).ok()) {
      return Status::Fail("file record " + std::to_string(i + 1) + ": name: " + status.message());
    }
    for (char& c : name) c = c == '\\' ? '/' : c;
    std::string where = "file record " + std::to_string(i + 1) + " (" + name + ")";
    Bytes data(package.script.begin() + record.dataOffset,
               package.script.begin() + record.dataOffset + record.dataSize);
    auto it = files.find(FoldCase(name));
    uint8_t op = record.operation;
    if (op & script::kOpWrite) {
      if (it == files.end()) it = files.emplace(FoldCase(name), Installed{name, nullptr, {}}).first;
      it->second.unchanged = nullptr;
      it->second.content = std::move(data);
    } else if (op & script::kOpReplace) {
      if (it == files.end()) return Status::Fail(where + ": replace of a file that is not there");
      it->second.unchanged = nullptr;
      it->second.content = std::move(data);
    } else if (op & script::kOpDelete) {
      if (record.dataSize != 0) return Status::Fail(where + ": a delete record carries data");
      if (it != files.end()) files.erase(it);
    } else if (op & script::kOpPatch) {
      if (it == files.end()) return Status::Fail(where + ": patch of a file that is not there");
      DiffFileInfo info;
      if (!(status = ReadDiffFile(data.data(), data.size(), info)).ok()) return Status::Fail(where + ": " + status.message());
      std::string base = record.name.substr(record.name.find_last_of('\\') + 1);
      if (FoldCase(info.targetName) != FoldCase(base)) {
        return Status::Fail(where + ": the difference names another file");
      }
      Bytes current, rebuilt;
      if (!(status = ContentOf(it->second, current)).ok()) return status;
      if (!(status = ApplyDifferenceFile(data, current, rebuilt)).ok()) return Status::Fail(where + ": " + status.message());
      it->second.unchanged = nullptr;
      it->second.content = std::move(rebuilt);
    } else {
      return Status::Fail(where + ": no operation bit is set");
    }
  }

  for (const TreeFile& wanted : newTree.files) {
    auto it = files.find(FoldCase(wanted.relativePath));
    if (it == files.end()) return Status::Fail("after the update " + wanted.relativePath + " would be missing");
    Bytes have, want;
    if (!(status = ContentOf(it->second, have)).ok() || !(status = ReadWholeFile(wanted.fullPath, want)).ok()) {
      return status;
    }
    if (have != want) return Status::Fail("after the update " + wanted.relativePath + " would differ from the new tree");
    files.erase(it);
  }
  if (!files.empty()) {
    return Status::Fail("after the update " + files.begin()->second.name + " would remain, which the new tree does not have");
  }
  return Status();
}

}  // namespace mkupdate
