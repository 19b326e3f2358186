// The difference from the engine, then the packed sizes that a build compares.
#include "patch_candidate.h"

#include "archive_writer.h"
#include "compression.h"
#include "mapped_file.h"

namespace mkupdate {

Status MakePatchCandidate(const std::string& oldPath, const std::string& newPath, const delta::DifferenceTarget& target,
                          const delta::DifferenceOptions& options, PatchCandidate& candidate) {
  Status status = delta::MakeDifference(oldPath, newPath, target, options, candidate.diffFile);
  if (!status.ok()) return status;
  MappedFile newFile;
  if (!(status = newFile.Open(newPath)).ok()) return status;
  const ByteView newData = newFile.view();
  candidate.packedDiff = CompressZlib(candidate.diffFile.data(), candidate.diffFile.size()).size();
  // The whole file as its write record would ship it, in entries, and only as far as it takes
  // to know that the difference is smaller: a large file is not compressed whole for nothing.
  candidate.packedWhole = CompressedSizeUpTo(newData.data, newData.size, kDefaultEntrySize, candidate.packedDiff);
  return Status();
}

}  // namespace mkupdate
