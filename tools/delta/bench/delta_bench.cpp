// The engine's own benchmark program: differences OLD and NEW once in this process, as `mkupdate
// diff` does, and prints name=value lines: the time of each phase, the difference file's size
// and its size as an update package ships it (one zlib stream).
//   usage: delta_bench OLD NEW [MEMORY_BYTES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "compression.h"
#include "delta.h"

int main(int argc, char** argv) {
  using namespace delta;
  using Clock = std::chrono::steady_clock;
  if (argc < 3) {
    std::fprintf(stderr, "usage: delta_bench OLD NEW [MEMORY_BYTES]\n");
    return 2;
  }
  DifferenceOptions options;
  if (argc > 3) options.memoryBudget = std::strtoull(argv[3], nullptr, 10);
  const Clock::time_point start = Clock::now();
  Clock::time_point phaseStart = start;
  DifferencePhase current = DifferencePhase::kIndexing;
  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  options.progress = [&](const DifferenceProgress& p) {
    if (p.phase == current) return;
    Clock::time_point now = Clock::now();
    std::printf("%s_seconds=%.3f\n", DifferencePhaseName(current), seconds(now - phaseStart));
    current = p.phase;
    phaseStart = now;
  };
  mkupdate::Bytes diffFile;
  mkupdate::Status status = MakeDifference(argv[1], argv[2], DifferenceTarget{"bench.bin", 0}, options, diffFile);
  if (!status.ok()) {
    std::fprintf(stderr, "delta_bench: %s\n", status.message().c_str());
    return 1;
  }
  const Clock::time_point end = Clock::now();
  std::printf("%s_seconds=%.3f\n", DifferencePhaseName(current), seconds(end - phaseStart));
  std::printf("total_seconds=%.3f\n", seconds(end - start));
  std::printf("difference_bytes=%zu\n", diffFile.size());
  std::printf("packed_bytes=%zu\n", mkupdate::CompressZlib(diffFile.data(), diffFile.size()).size());
  return 0;
}
