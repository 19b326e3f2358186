// Archive writing with the shared layouts of the directory header, entry header and block
// container; all numbers little-endian.
#include "archive_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "compression.h"
#include "package/archive_format.h"
#include "package/certificate_table.h"
#include "package/container_format.h"
#include "package_reader.h"
#include "parallel_work.h"
#include "pe_image.h"
#include "pe_resources.h"
#include "system_files.h"
#include "updater_mark.h"

namespace mkupdate {
namespace {

// Every early return closes its file through this deleter. The result of fclose is dropped here,
// so WriteUpdateExecutable takes the output file out of its pointer at the end and closes it
// itself.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Names count from one and are padded to at least three digits: index 0 gives orbapatch.001, index
// 999 gives orbapatch.1000.
std::string EntryName(size_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "orbapatch.%03zu", index + 1);
  return name;
}

}  // namespace

Bytes EncodeContainer(const uint8_t* data, size_t size) {
  ZlibCompressor compressor;
  return EncodeContainer(compressor, data, size);
}

Bytes EncodeContainer(ZlibCompressor& compressor, const uint8_t* data, size_t size) {
  Bytes stream = compressor.Compress(data, size);
  Bytes out;
  out.reserve(container::kHeaderSize + stream.size());
  PutLe32(out, container::kMagic);
  PutLe32(out, static_cast<uint32_t>(size));
  PutLe32(out, static_cast<uint32_t>(stream.size()));
  PutBytes(out, stream.data(), stream.size());
  return out;
}

size_t DefaultEntrySizeFor(uint64_t scriptSize) {
  const uint64_t spread = std::max<uint64_t>(kSmallestSpreadEntry, (scriptSize + kSpreadEntries - 1) / kSpreadEntries);
  return static_cast<size_t>(std::min<uint64_t>(kDefaultEntrySize, spread));
}

Status CheckStub(const Bytes& stub, const std::string& path) {
  auto fail = [&path](const std::string& why) { return Status::Fail("stub " + path + " " + why); };
  PeImage image;
  Status status = ReadPeImage(stub, image);
  if (!status.ok()) return fail(status.message() + "; give the updater executable (updater.exe) as built");
  if (stub.size() >= 4 + sizeof(archive::DirectoryHeader)) {
    const uint64_t trailer = TrailerPosition(stub);
    uint32_t offset = GetLe32(stub.data() + trailer);
    if (offset >= image.peOffset && uint64_t(offset) + sizeof(archive::DirectoryHeader) <= trailer &&
        GetLe16(stub.data() + offset) == archive::kDirectorySignature &&
        GetLe16(stub.data() + offset + 2) == sizeof(archive::DirectoryHeader)) {
      return fail("already carries an update package; give the plain updater");
    }
  }
  if (stub.size() > std::numeric_limits<uint32_t>::max()) return fail("is too large");
  // Any 32-bit program would pass the checks above; only the updater carries its mark.
  ResourceTypes resources;
  std::string version;
  status = ReadResourceTree(stub, "its resources", resources);
  if (status.ok()) status = UpdaterVersionIn(resources, version);
  if (!status.ok()) {
    return Status::Fail("stub " + path + " is not an updater stub: " + status.message() +
                        "; give the updater executable (updater.exe) as built");
  }
  if (version != BuiltUpdaterVersion()) {
    return fail("is the updater of version " + version + "; this mkupdate builds with the updater of version " +
                BuiltUpdaterVersion() + ", the one built with it");
  }
  return Status();
}

Status WriteUpdateExecutable(const Bytes& stub, const std::string& scriptPath, size_t entrySize, uint64_t entryTime,
                             const std::string& output, const ProgressFn& progress,
                             std::vector<ArchiveEntrySummary>& summary, const std::string& shownAs,
                             unsigned packedAtOnce) {
  summary.clear();
  const std::string shown = shownAs.empty() ? output : shownAs;
  const auto scriptError = [&shown](const char* what) {
    return Status::Fail(std::string(what) + " the script of " + shown +
                        " from its temporary file: " + std::strerror(errno));
  };
  if (entrySize > std::numeric_limits<uint32_t>::max())
    return Status::Fail("entry size must lie between 1 byte and 4 GiB");
  FilePtr script(OpenFile(scriptPath, "rb"));
  if (!script) return scriptError("cannot read back");
  FileFacts facts;
  if (!FactsOf(script.get(), facts)) return scriptError("cannot read back");
  uint64_t scriptSize = facts.size;
  if (scriptSize > std::numeric_limits<uint32_t>::max()) {
    return Status::Fail("the update script has " + std::to_string(scriptSize) +
                        " bytes; the package holds at most 4 GiB - 1");
  }
  if (entrySize == kSpreadEntrySize) entrySize = DefaultEntrySizeFor(scriptSize);
  uint64_t entryCount = (scriptSize + entrySize - 1) / entrySize;
  if (entryCount > std::numeric_limits<uint16_t>::max()) {
    return Status::Fail("the update script needs " + std::to_string(entryCount) +
                        " entries; a package holds at most 65535 (raise --entry-size)");
  }

  FilePtr out(OpenFile(output, "wb"));
  if (!out) return Status::Fail("cannot write " + shown + ": " + std::strerror(errno));
  uint64_t written = 0;
  auto write = [&out, &written](const void* data, size_t size) {
    written += size;
    return size == 0 || std::fwrite(data, 1, size, out.get()) == size;
  };
  bool ok = write(stub.data(), stub.size());

  Bytes directory;
  PutLe16(directory, archive::kDirectorySignature);
  PutLe16(directory, sizeof(archive::DirectoryHeader));
  PutLe16(directory, static_cast<uint16_t>(entryCount));
  PutLe32(directory, static_cast<uint32_t>(scriptSize));
  ok = ok && write(directory.data(), directory.size());

  const size_t batch = static_cast<size_t>(std::max<uint64_t>(1, std::min<uint64_t>(packedAtOnce, entryCount)));
  std::vector<Bytes> pieces(batch, Bytes(static_cast<size_t>(std::min<uint64_t>(entrySize, scriptSize))));
  std::vector<Bytes> packed(batch);
  // One for each place in a batch, kept from batch to batch.
  std::vector<ZlibCompressor> compressors(batch);
  for (uint64_t first = 0; ok && first < entryCount; first += batch) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(batch, entryCount - first));
    for (size_t k = 0; k < count; ++k) {
      size_t size = static_cast<size_t>(std::min<uint64_t>(entrySize, scriptSize - (first + k) * entrySize));
      pieces[k].resize(size);
      if (std::fread(pieces[k].data(), 1, size, script.get()) != size) {
        if (!std::ferror(script.get())) errno = EIO;  // the file is ours: cut short only by a fault
        return scriptError("cannot read back");
      }
    }
    RunInParallel(count, static_cast<unsigned>(count), [&](size_t k) {
      packed[k] = EncodeContainer(compressors[k], pieces[k].data(), pieces[k].size());
      return Status();
    });
    for (size_t k = 0; ok && k < count; ++k) {
      const uint64_t index = first + k;
      if (progress) progress(static_cast<int>(index * 1000 / entryCount));
      const Bytes& piece = pieces[k];
      const size_t size = piece.size();
      bool stored = packed[k].size() >= size;
      const uint8_t* data = stored ? piece.data() : packed[k].data();
      size_t dataSize = stored ? size : packed[k].size();
      std::string name = EntryName(index);
      Bytes header;
      PutLe16(header, archive::kEntrySignature);
      PutLe16(header, static_cast<uint16_t>(name.size() | (stored ? archive::kStoredFlag : 0)));
      PutLe64(header, entryTime);
      PutLe64(header, entryTime);
      PutLe32(header, static_cast<uint32_t>(dataSize));
      PutString(header, name);
      ok = write(header.data(), header.size()) && write(data, dataSize);
      summary.push_back(ArchiveEntrySummary{name, stored, size, dataSize});
    }
  }
  // Zeros behind the last entry make the file a multiple of the certificate table's alignment,
  // so that signing appends its table right behind the trailer, where the updater looks.
  const uint64_t unaligned = (written + archive::kTrailerSize) % signing::kTableAlignment;
  Bytes trailer(unaligned == 0 ? 0 : signing::kTableAlignment - unaligned, 0);
  PutLe32(trailer, static_cast<uint32_t>(stub.size()));
  ok = ok && write(trailer.data(), trailer.size());
  // errno of the first failed write: the writes after it are not made.
  if (!ok) return Status::Fail("cannot write " + shown + ": " + std::strerror(errno));
  FILE* raw = out.release();
  if (std::fclose(raw) != 0) return Status::Fail("cannot write " + shown + ": " + std::strerror(errno));
  if (progress) progress(1000);
  return Status();
}

}  // namespace mkupdate
