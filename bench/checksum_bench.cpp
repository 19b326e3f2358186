// CRC-32 of one file, by the updater's file checksum and by zlib's crc32 over the same 64 KiB
// reads, alternated in one process, and the reads alone.   usage: checksum_bench.exe FILE RUNS
#include <windows.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>

#include "bench/bench_report.h"
#include "diff/file_checksum.h"
#include "framework/handles.h"

namespace {

// Reads the file in the checksum's blocks; with zlib true, feeds them to zlib's crc32.
bool ReadFileCrc(const char* path, bool zlib, uLong* value) {
  CHandle file(
      ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return false;
  CHeapBlock block(CFileChecksum::kBlockSize, false);
  if (!block.IsValid()) return false;
  uLong crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.Get(), block.Get(), CFileChecksum::kBlockSize, &read, nullptr)) return false;
    if (read == 0) break;
    if (zlib) crc = crc32(crc, block.Get(), read);
  }
  *value = crc;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: checksum_bench.exe FILE RUNS\n");
    return 2;
  }
  const char* path = argv[1];
  const int runs = std::atoi(argv[2]);
  for (int run = 0; run < runs; ++run) {
    double start = Now();
    CFileChecksum checksum;
    if (!checksum.AddFile(path)) {
      std::fprintf(stderr, "checksum_bench: cannot read %s\n", path);
      return 1;
    }
    Report("ours_seconds", Now() - start);

    start = Now();
    uLong zlibValue = 0;
    if (!ReadFileCrc(path, true, &zlibValue)) {
      std::fprintf(stderr, "checksum_bench: cannot read %s\n", path);
      return 1;
    }
    Report("zlib_seconds", Now() - start);
    if (zlibValue != checksum.Value()) {
      std::fprintf(stderr, "checksum_bench: values differ: %08lx and %08x\n", zlibValue, checksum.Value());
      return 1;
    }

    start = Now();
    uLong unused = 0;
    if (!ReadFileCrc(path, false, &unused)) return 1;
    Report("read_seconds", Now() - start);
  }
  std::printf("zlib_version=%s\n", zlibVersion());
  ReportMemory("process");
  return 0;
}
