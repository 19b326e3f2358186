// The engine's entry points: the files mapped and checked, the encoder run and its progress
// told by phase, the difference file written whole or not at all.
#include "delta.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "gdiff_encoder.h"
#include "mapped_file.h"

namespace mkupdate {
namespace {

constexpr uint64_t kLargestDescribable = 0xFFFFFFFFull;
constexpr uint64_t kBudgetCeiling = uint64_t(4) << 30;

// The encoder reports one share of the whole: indexing up to 30%, searching up to 70%, then
// the parses.
ProgressFn PhaseProgress(const DifferenceProgressFn& progress) {
  if (!progress) return ProgressFn();
  return [&progress](int perMille) {
    DifferenceProgress p{DifferencePhase::kIndexing, perMille * 1000 / 300, perMille};
    if (perMille >= 700) {
      p.phase = DifferencePhase::kEncoding;
      p.phasePerMille = (perMille - 700) * 1000 / 300;
    } else if (perMille >= 300) {
      p.phase = DifferencePhase::kSearching;
      p.phasePerMille = (perMille - 300) * 1000 / 400;
    }
    progress(p);
  };
}

Status MapForm(const std::string& path, const char* which, MappedFile& file) {
  Status status = file.Open(path);
  if (!status.ok()) return status;
  if (file.size() > kLargestDescribable) {
    return Status::Fail(std::string(which) + " form " + path + " has " + std::to_string(file.size()) +
                        " bytes: a difference file describes files below 4 GiB (4,294,967,296 bytes) only");
  }
  return Status();
}

}  // namespace

const char* DifferencePhaseName(DifferencePhase phase) {
  switch (phase) {
    case DifferencePhase::kIndexing: return "indexing";
    case DifferencePhase::kSearching: return "searching";
    case DifferencePhase::kEncoding: return "encoding";
    case DifferencePhase::kProving: return "proving";
  }
  return "working";
}

uint64_t DefaultMemoryBudget() {
  long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return kBudgetCeiling;
  return std::min(uint64_t(pages) * uint64_t(pageSize) / 2, kBudgetCeiling);
}

Status MakeDifference(ByteView oldForm, ByteView newForm, const DifferenceTarget& target,
                      const DifferenceOptions& options, Bytes& diffFile) {
  return MakeDifferenceFile(oldForm, newForm, target.newTime, target.name, PhaseProgress(options.progress),
                            diffFile);
}

Status MakeDifference(const std::string& oldPath, const std::string& newPath, const DifferenceTarget& target,
                      const DifferenceOptions& options, Bytes& diffFile) {
  MappedFile oldFile, newFile;
  Status status = MapForm(oldPath, "old", oldFile);
  if (status.ok()) status = MapForm(newPath, "new", newFile);
  if (!status.ok()) return status;
  return MakeDifference(oldFile.view(), newFile.view(), target, options, diffFile);
}

Status WriteDifference(const std::string& oldPath, const std::string& newPath, const DifferenceTarget& target,
                       const DifferenceOptions& options, const std::string& outputPath) {
  Bytes diffFile;
  Status status = MakeDifference(oldPath, newPath, target, options, diffFile);
  if (!status.ok()) return status;
  std::string temporary = outputPath + ".part";
  status = WriteWholeFile(temporary, diffFile);
  if (status.ok() && std::rename(temporary.c_str(), outputPath.c_str()) != 0) {
    status = Status::Fail("cannot put the difference file in place at " + outputPath);
  }
  if (!status.ok()) std::remove(temporary.c_str());
  return status;
}

}  // namespace mkupdate
