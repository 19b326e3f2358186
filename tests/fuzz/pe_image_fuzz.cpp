// The authoring tool's program image readers on any bytes: headers and sections, the resource
// tree, the updater's mark and identity, the certificate table and the package trailer by the
// updater's rule, and the stub check. Each ends with a result or a reason, within the bytes
// given; a resource section read for rewriting is written back and reads again as it was.
#include <algorithm>
#include <cstdint>

#include "archive_writer.h"
#include "code_signature.h"
#include "executable_identity.h"
#include "package/certificate_table.h"
#include "pe_image.h"
#include "pe_resources.h"

namespace {

bool SameTree(const mkupdate::ResourceTypes& a, const mkupdate::ResourceTypes& b) {
  auto sameLanguages = [](const mkupdate::ResourceLanguages& x, const mkupdate::ResourceLanguages& y) {
    if (x.size() != y.size()) return false;
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
      if (!(i->first == j->first) || i->second.bytes != j->second.bytes || i->second.codePage != j->second.codePage) {
        return false;
      }
    }
    return true;
  };
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (!(i->first == j->first) || i->second.size() != j->second.size()) return false;
    for (auto k = i->second.begin(), l = j->second.begin(); k != i->second.end(); ++k, ++l) {
      if (!(k->first == l->first) || !sameLanguages(k->second, l->second)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const mkupdate::Bytes file(data, data + size);
  mkupdate::PeImage image;
  if (mkupdate::ReadPeImage(file, image).ok()) {
    for (const mkupdate::PeSection& section : image.sections) {
      uint32_t offset = 0;
      if (section.rawSize > 0 && mkupdate::FileOffsetOf(image, section.virtualAddress, section.rawSize, offset) &&
          uint64_t{offset} + section.rawSize > size) {
        __builtin_trap();
      }
    }
  }
  mkupdate::ResourceTypes resources;
  (void)mkupdate::ReadResourceTree(file, "fuzz", resources);
  mkupdate::ExecutableIdentity identity;
  (void)mkupdate::ReadExecutableIdentity(file, identity);
  (void)mkupdate::CheckStub(file, "fuzz");
  (void)mkupdate::ReadCodeSignature(file);
  if (size >= 4) {
    auto readAt = [&file](uint64_t offset, void* buffer, uint32_t count) {
      if (offset > file.size() || file.size() - offset < count) return false;
      std::copy(file.begin() + static_cast<ptrdiff_t>(offset), file.begin() + static_cast<ptrdiff_t>(offset + count),
                static_cast<uint8_t*>(buffer));
      return true;
    };
    if (signing::TrailerPosition(readAt, size) + 4 > size) __builtin_trap();
  }

  mkupdate::PeResources editable;
  if (!mkupdate::PeResources::Read(file, "fuzz", editable).ok()) return 0;
  mkupdate::Bytes written;
  if (!editable.Write(written).ok()) return 0;
  mkupdate::PeResources again;
  if (!mkupdate::PeResources::Read(written, "fuzz", again).ok()) __builtin_trap();
  if (!SameTree(again.Resources(), editable.Resources())) __builtin_trap();
  return 0;
}
