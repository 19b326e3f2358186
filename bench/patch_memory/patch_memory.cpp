// Measures the memory that one patch of a large file takes: "make" writes an old form and a
// difference file that rebuilds it in another order, "apply" patches it in a fresh process and
// reports the peak working set before and after.
//   usage: patch_memory make FOLDER MEBIBYTES | patch_memory apply FOLDER
#include <windows.h>
#include <psapi.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "diff/patcher.h"
#include "framework/handles.h"
#include "tests/support/diff_builder.h"

namespace {

constexpr uint32_t kChunk = 1 << 20;
constexpr uint32_t kShift = 37;  // copies start off the 64 KiB grid, so they cross blocks
constexpr uint64_t kNewTime = 127262304000000000;

std::string Target(const std::string& folder) { return folder + "game\\big.dat"; }
std::string Difference(const std::string& folder) { return folder + "big.dif"; }

SIZE_T PeakWorkingSet() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  return ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters) ? counters.PeakWorkingSetSize : 0;
}

// The old form in chunks of 1 MiB; the new form is its chunks from last to first, each shifted
// by kShift bytes and followed by a short literal.
int Make(const std::string& folder, uint32_t mebibytes) {
  ::CreateDirectoryA((folder + "game").c_str(), nullptr);
  ::CreateDirectoryA((folder + "work").c_str(), nullptr);
  const uint32_t oldSize = mebibytes * kChunk;
  std::vector<unsigned char> chunk;
  uLong oldCrc = crc32(0, nullptr, 0);
  {
    CHandle old(::CreateFileA(Target(folder).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
    if (!old.IsValid()) return 2;
    for (uint32_t i = 0; i < mebibytes; ++i) {
      chunk = PatternBytes(kChunk, i);
      oldCrc = crc32(oldCrc, chunk.data(), kChunk);
      DWORD written = 0;
      if (!::WriteFile(old.Get(), chunk.data(), kChunk, &written, nullptr) || written != kChunk) return 2;
    }
  }

  DiffBuilder builder;
  builder.targetName = "big.dat";
  builder.header.oldSize = oldSize;
  builder.header.oldCrc = static_cast<uint32_t>(oldCrc);
  builder.header.newTime = kNewTime;
  uLong newCrc = crc32(0, nullptr, 0);
  uint32_t newSize = 0;
  CHandle old(::CreateFileA(Target(folder).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!old.IsValid()) return 2;
  for (uint32_t i = mebibytes; i-- > 0;) {
    const uint32_t offset = i * kChunk + kShift;
    const uint32_t length = i + 1 == mebibytes ? kChunk - kShift : kChunk;
    chunk.resize(length);
    DWORD read = 0;
    ::SetFilePointer(old.Get(), static_cast<LONG>(offset), nullptr, FILE_BEGIN);
    if (!::ReadFile(old.Get(), chunk.data(), length, &read, nullptr) || read != length) return 2;
    const std::string text = "chunk " + std::to_string(i) + " moved";
    const ByteVector literal(text.begin(), text.end());
    builder.Copy(offset, length).Literal(literal);
    newCrc = crc32(crc32(newCrc, chunk.data(), length), literal.data(), static_cast<uInt>(literal.size()));
    newSize += length + static_cast<uint32_t>(literal.size());
  }
  builder.End();
  builder.header.newSize = newSize;
  builder.header.newCrc = static_cast<uint32_t>(newCrc);
  if (!builder.Write(Difference(folder))) return 2;
  std::printf("made: old %u bytes, new %u bytes, difference %lu bytes\n", oldSize, newSize,
              static_cast<unsigned long>(builder.Build().size()));
  return 0;
}

int Apply(const std::string& folder) {
  CRunContext run;
  run.m_workFolder = folder + "work\\";
  const SIZE_T before = PeakWorkingSet();
  const DWORD start = ::GetTickCount();
  const int result = ApplyDifference(Target(folder).c_str(), Difference(folder).c_str(), run, nullptr, 0);
  const DWORD elapsed = ::GetTickCount() - start;
  const SIZE_T after = PeakWorkingSet();
  std::printf("applied: result %d in %.1f s; peak working set %lu KiB before, %lu KiB after (+%lu KiB)\n", result,
              elapsed / 1000.0, static_cast<unsigned long>(before / 1024), static_cast<unsigned long>(after / 1024),
              static_cast<unsigned long>((after - before) / 1024));
  return result == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "make") {
    return Make(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
  }
  if (argc == 3 && std::string(argv[1]) == "apply") return Apply(argv[2]);
  std::fprintf(stderr, "usage: patch_memory make FOLDER MEBIBYTES | patch_memory apply FOLDER\n");
  return 2;
}
