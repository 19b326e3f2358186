// The package: block containers, the archive of entries that carries the update script, and
// the update executable (a copy of the updater with the archive and its offset appended).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "byte_io.h"
#include "compression.h"
#include "progress.h"

namespace mkupdate {

// The largest entry a script is cut into unless an entry size is given.
constexpr size_t kDefaultEntrySize = size_t(8) << 20;
// The entry size that asks for the default cut: a script of up to kSpreadEntries entries of
// kDefaultEntrySize is cut into at most that many, each of at least kSmallestSpreadEntry bytes
// (but the last). Packing at the highest level takes tens of milliseconds per megabyte, and
// entries are packed side by side while one stream cannot be. The cut depends on the script's
// size alone, never on the machine, so neither do the bytes. An entry of this size loses little
// of its ratio, and its stream is long enough that a damaged byte in its middle is caught: the
// updater's decoder stops where the entry's size is reached, so a stream that the damage lets
// decode on without error past that size passes: with the decoder's steps replayed on the e2e
// updates' script, one damaged 64 KiB entry in ten passed, none of 600 at this size.
constexpr size_t kSpreadEntrySize = 0;
constexpr size_t kSpreadEntries = 16;
constexpr size_t kSmallestSpreadEntry = size_t(128) << 10;

// The size of the entries the default cut gives a script of scriptSize bytes.
size_t DefaultEntrySizeFor(uint64_t scriptSize);

// 12-byte header and one zlib stream (libdeflate at its highest level).
Bytes EncodeContainer(const uint8_t* data, size_t size);
Bytes EncodeContainer(ZlibCompressor& compressor, const uint8_t* data, size_t size);

// The updater executable: a PE file that does not already carry a package.
Status CheckStub(const Bytes& stub, const std::string& path);

struct ArchiveEntrySummary {
  std::string name;
  bool stored;
  size_t scriptBytes;
  size_t packedBytes;
};

// Splits the script into entries of entrySize bytes (kSpreadEntrySize: the default cut), each a container or stored
// when that is smaller, and writes stub + archive + trailer to output (the caller's temporary file: a failure leaves it
// half-written). Messages name the update shownAs (empty: output), the name the user gave for what output becomes. Up
// to packedAtOnce entries are packed at once, each on a thread of its own and each holding its piece of the script and
// what it packs to; the bytes do not depend on it.
Status WriteUpdateExecutable(const Bytes& stub, const std::string& scriptPath, size_t entrySize, uint64_t entryTime,
                             const std::string& output, const ProgressFn& progress,
                             std::vector<ArchiveEntrySummary>& summary, const std::string& shownAs = std::string(),
                             unsigned packedAtOnce = 1);

}  // namespace mkupdate
