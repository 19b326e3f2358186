/*
 * Reads the updater version out of a program's resources by going from type to name to language,
 * checking the marker's prefix and copying what follows it byte by byte; the first check that
 * fails ends the search.
 */
#include "updater_mark.h"

#include <cstring>

#include "res/updater_marker.h"

namespace mkupdate {
namespace {

constexpr size_t kMaxVersionBytes = 32;

std::u16string Utf16Name(const char* ascii) {
  std::u16string out;
  for (; *ascii != '\0'; ++ascii) out += static_cast<char16_t>(*ascii);
  return out;
}

}  // namespace

const char* BuiltUpdaterVersion() { return UPDATER_VERSION; }

Status UpdaterVersionIn(const ResourceTypes& resources, std::string& version) {
  version.clear();
  const std::string what = std::string("it has no RCDATA resource ") + UPDATER_MARKER_NAME;
  auto type = resources.find(ResourceKey::Id(kResourceData));
  if (type == resources.end()) return Status::Fail(what);
  ResourceKey name;
  name.named = true;
  name.name = Utf16Name(UPDATER_MARKER_NAME);
  auto languages = type->second.find(name);
  // The missing name is tested first because end() must not be dereferenced; a mark in several
  // languages fails, as nothing here chooses between them.
  if (languages == type->second.end() || languages->second.size() != 1) {
    return Status::Fail(languages == type->second.end() ? what : what + " in exactly one language");
  }
  const Bytes& bytes = languages->second.begin()->second.bytes;
  const size_t prefix = std::strlen(UPDATER_MARKER_PREFIX);
  // Between 1 and 32 bytes must follow the prefix; the size tests come first so that memcmp stays
  // within the data.
  if (bytes.size() <= prefix || bytes.size() > prefix + kMaxVersionBytes ||
      std::memcmp(bytes.data(), UPDATER_MARKER_PREFIX, prefix) != 0) {
    return Status::Fail(std::string("its ") + UPDATER_MARKER_NAME + " resource is not \"" + UPDATER_MARKER_PREFIX +
                        "<version>\"");
  }
  for (size_t i = prefix; i < bytes.size(); ++i) {
    const char c = static_cast<char>(bytes[i]);
    if (!((c >= '0' && c <= '9') || c == '.')) {
      return Status::Fail(std::string("its ") + UPDATER_MARKER_NAME + " resource gives no version of digits and dots");
    }
    // Filled while bytes are still being checked, so it counts only on success: "1.2x" fails with
    // "1.2" left here.
    version += c;
  }
  return Status();
}

}  // namespace mkupdate
