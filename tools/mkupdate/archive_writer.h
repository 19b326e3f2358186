// The package: block containers, the archive of entries that carries the update script, and
// the update executable (a copy of the updater with the archive and its offset appended).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "byte_io.h"
#include "progress.h"

namespace mkupdate {

constexpr size_t kDefaultEntrySize = size_t(8) << 20;

// 12-byte header and one zlib stream (libdeflate at its highest level).
Bytes EncodeContainer(const uint8_t* data, size_t size);

// The updater executable: a PE file that does not already carry a package.
Status CheckStub(const Bytes& stub, const std::string& path);

struct ArchiveEntrySummary {
  std::string name;
  bool stored;
  size_t scriptBytes;
  size_t packedBytes;
};

// Splits the script into entries of at most entrySize bytes, each a container or stored when
// that is smaller, and writes stub + archive + trailer to output (the caller's temporary file:
// a failure leaves it half-written). Messages name the update shownAs (empty: output), the name
// the user gave for what output becomes. Up to packedAtOnce entries are packed at once, each on a
// thread of its own and each holding its piece of the script and what it packs to; the bytes do not
// depend on it.
Status WriteUpdateExecutable(const Bytes& stub, const std::string& scriptPath, size_t entrySize, uint64_t entryTime,
                             const std::string& output, const ProgressFn& progress,
                             std::vector<ArchiveEntrySummary>& summary, const std::string& shownAs = std::string(),
                             unsigned packedAtOnce = 1);

}  // namespace mkupdate
