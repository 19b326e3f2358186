/*
 * Builds update packages in memory and appends them to a copy of an executable. Entries carry both
 * their original bytes and the payload that goes into the package, either the same bytes or a
 * container with a zlib stream. Package::Serialize writes a directory header followed by each
 * entry's header, name and payload, and lets a test override counts and sizes to make them
 * disagree with the contents. AppendPackage adds a trailer that tells where the package starts.
 */
#include "tests/support/package_builder.h"

#include <windows.h>
#include <zlib.h>

#include <cstring>

#include "framework/handles.h"
#include "package/container_format.h"

namespace {

// Copies the object's memory as it stands, so T must be trivially copyable and its layout in
// memory is the layout in the file.
template <typename T>
void AppendValue(Bytes& bytes, const T& value) {
  const size_t end = bytes.size();
  bytes.resize(end + sizeof value);
  std::memcpy(bytes.data() + end, &value, sizeof value);
}

}  // namespace

Bytes ZlibCompress(const Bytes& data, int level) {
  // size goes in as the capacity, the worst case for this input, and comes back as the length
  // used; the buffer is then cut to it. A failure gives an empty result.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes stream(size);
  if (compress2(stream.data(), &size, data.data(), static_cast<uLong>(data.size()), level) != Z_OK) return {};
  stream.resize(size);
  return stream;
}

Bytes MakeContainer(const Bytes& data, int level) {
  const Bytes stream = ZlibCompress(data, level);
  container::Header header = {container::kMagic, static_cast<uint32_t>(data.size()),
                              static_cast<uint32_t>(stream.size())};
  Bytes bytes;
  AppendValue(bytes, header);
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  return bytes;
}

Bytes MakeDictionaryContainer(const Bytes& data, const Bytes& dictionary) {
  z_stream stream = {};
  deflateInit(&stream, 6);
  // The dictionary has to be set before the first deflate call. The stream then carries the
  // dictionary's checksum, and inflate stops to ask for it instead of producing data.
  deflateSetDictionary(&stream, dictionary.data(), static_cast<uInt>(dictionary.size()));
  // Asked for after the dictionary is set, so that the bound covers the longer stream header and a
  // single Z_FINISH call can complete the stream.
  Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())));
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  container::Header header = {container::kMagic, static_cast<uint32_t>(data.size()), static_cast<uint32_t>(out.size())};
  Bytes bytes;
  AppendValue(bytes, header);
  bytes.insert(bytes.end(), out.begin(), out.end());
  return bytes;
}

Bytes RandomBytes(size_t size, uint32_t seed) {
  Bytes bytes(size);
  // The added 1 makes seed 0 start from state 1; from state 0 the shifts and xors below would
  // yield only zeros.
  uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<unsigned char>(state);
  }
  return bytes;
}

PackageEntry StoredEntry(const std::string& name, const Bytes& data) {
  PackageEntry entry;
  entry.name = name;
  entry.data = data;
  entry.payload = data;
  return entry;
}

PackageEntry CompressedEntry(const std::string& name, const Bytes& data, int level) {
  PackageEntry entry = StoredEntry(name, data);
  entry.stored = false;
  entry.payload = MakeContainer(data, level);
  return entry;
}

Bytes Package::Serialize() const {
  int64_t total = 0;
  // The total counts original sizes, not payloads: an entry of 1000 bytes compressed to 200 adds
  // 1000.
  for (const auto& entry : entries) total += entry.data.size();
  // A negative override means the real value is used. With two entries, an entryCount of 5 is
  // written as 5, while two entries still follow.
  archive::DirectoryHeader header = {signature, headerSize,
                                     static_cast<uint16_t>(entryCount >= 0 ? entryCount : entries.size()),
                                     static_cast<uint32_t>(totalSize >= 0 ? totalSize : total)};
  Bytes bytes;
  AppendValue(bytes, header);
  for (const auto& entry : entries) {
    const auto length = static_cast<uint16_t>(entry.nameLength >= 0 ? entry.nameLength : entry.name.size());
    archive::EntryHeader entryHeader = {
        entry.signature,
        static_cast<uint16_t>((length & archive::kNameLengthMask) | (entry.stored ? archive::kStoredFlag : 0)),
        entry.creationTime, entry.lastWriteTime,
        static_cast<uint32_t>(entry.dataSize >= 0 ? entry.dataSize : entry.payload.size())};
    AppendValue(bytes, entryHeader);
    bytes.insert(bytes.end(), entry.name.begin(), entry.name.end());
    bytes.insert(bytes.end(), entry.payload.begin(), entry.payload.end());
  }
  return bytes;
}

Bytes Package::Script() const {
  Bytes script;
  // Joins the original data in entry order, so the result is the same whether entries are stored
  // or compressed.
  for (const auto& entry : entries) script.insert(script.end(), entry.data.begin(), entry.data.end());
  return script;
}

bool AppendPackage(const std::string& executable, const Bytes& package, const std::string& target) {
  if (!::CopyFileA(executable.c_str(), target.c_str(), FALSE)) return false;
  CHandle file(::CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return false;
  // The end of the copied executable is where the package will start. For a 4096-byte executable
  // and a 100-byte package, the package lies at 4096, the last four bytes hold 4096 and the file
  // is 4200 bytes long.
  const DWORD offset = ::SetFilePointer(file.Get(), 0, nullptr, FILE_END);
  if (offset == INVALID_SET_FILE_POINTER) return false;
  Bytes tail = package;
  AppendValue(tail, static_cast<uint32_t>(offset));
  DWORD written = 0;
  // A short write counts as failure too. The target file stays on disk in either case.
  return ::WriteFile(file.Get(), tail.data(), static_cast<DWORD>(tail.size()), &written, nullptr) &&
         written == tail.size();
}

std::string OwnExecutable() {
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  return path;
}
