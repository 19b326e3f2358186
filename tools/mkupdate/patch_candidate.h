// A changed file's difference and what decides between shipping it and the whole file: both
// packed as an update package packs them.
#pragma once
#include <cstdint>
#include <string>

#include "byte_io.h"
#include "delta.h"
#include "status.h"

namespace mkupdate {

struct PatchCandidate {
  Bytes diffFile;
  uint64_t packedDiff = 0;   // the difference file as one zlib stream
  uint64_t packedWhole = 0;  // the new form in entries, exact only when below packedDiff

  // A patch ships only when its difference packs smaller than the whole file.
  bool Patches() const { return packedDiff < packedWhole; }
};

// Differences oldPath into newPath (messages name the files) and packs both ways.
Status MakePatchCandidate(const std::string& oldPath, const std::string& newPath, const delta::DifferenceTarget& target,
                          const delta::DifferenceOptions& options, PatchCandidate& candidate);

}  // namespace mkupdate
