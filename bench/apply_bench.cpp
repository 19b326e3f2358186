// Applies one difference file with the updater's patcher, several times over fresh copies of
// the old file, and reports each run's time, the time of one checksum pass over the old and the
// new form, the peak working set and what the patcher's buffers and views may hold at most.   usage: apply_bench.exe
// OLD DIFF WORK RUNS
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_report.h"
#include "common/paths.h"
#include "diff/command_stream.h"
#include "diff/diff_format.h"
#include "diff/file_checksum.h"
#include "diff/patcher.h"
#include "framework/handles.h"

namespace {

// The file name that the difference file applies to, from its header.
std::string TargetName(const char* differencePath) {
  CHandle file(::CreateFileA(differencePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  char bytes[sizeof(diff::Header) + MAX_PATH] = {};
  DWORD read = 0;
  if (!file.IsValid() || !::ReadFile(file.Get(), bytes, sizeof(bytes) - 1, &read, nullptr)) return "";
  if (read <= sizeof(diff::Header)) return "";
  return std::string(bytes + sizeof(diff::Header));
}

bool TimeChecksum(const std::string& path, double* seconds) {
  const double start = Now();
  CFileChecksum checksum;
  const bool read = checksum.AddFile(path.c_str());
  *seconds = Now() - start;
  return read;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: apply_bench.exe OLD DIFF WORK RUNS\n");
    return 2;
  }
  const char* oldPath = argv[1];
  const char* differencePath = argv[2];
  const std::string work = argv[3];
  const int runs = std::atoi(argv[4]);
  const std::string name = TargetName(differencePath);
  if (name.empty()) {
    std::fprintf(stderr, "apply_bench: %s has no target name\n", differencePath);
    return 1;
  }
  const std::string workFolder = AppendToFolder(work, "work");
  const std::string targetFolder = AppendToFolder(work, "target");
  ::CreateDirectoryA(work.c_str(), nullptr);
  ::CreateDirectoryA(workFolder.c_str(), nullptr);
  ::CreateDirectoryA(targetFolder.c_str(), nullptr);
  CRunContext runContext;
  runContext.m_workFolder = workFolder;
  const std::string target = AppendToFolder(targetFolder, name);
  ReportMemory("before");
  // What the command stream may hold of the old file and the result at once, whatever their size.
  Report("patcher_buffer_bytes", static_cast<double>(CCommandStream::kViewCount) * CCommandStream::kViewSize +
                                     CCommandStream::kInputSize + CCommandStream::kOutputSize);

  for (int run = 0; run < runs; ++run) {
    double start = Now();
    if (!::CopyFileA(oldPath, target.c_str(), FALSE)) {
      std::fprintf(stderr, "apply_bench: cannot copy %s (%lu)\n", oldPath, ::GetLastError());
      return 1;
    }
    Report("copy_old_seconds", Now() - start);
    double seconds = 0;
    if (!TimeChecksum(target, &seconds)) return 1;
    Report("checksum_old_seconds", seconds);

    start = Now();
    const int result = ApplyDifference(target.c_str(), differencePath, runContext, nullptr, 0);
    Report("apply_seconds", Now() - start);
    if (result != 0) {
      std::fprintf(stderr, "apply_bench: ApplyDifference returned %d\n", result);
      return 1;
    }
    if (!TimeChecksum(target, &seconds)) return 1;
    Report("checksum_new_seconds", seconds);
    std::fflush(stdout);
  }
  ReportMemory("after");
  ::DeleteFileA(target.c_str());
  ::RemoveDirectoryA(targetFolder.c_str());
  ::RemoveDirectoryA(workFolder.c_str());
  ::RemoveDirectoryA(work.c_str());
  return 0;
}
