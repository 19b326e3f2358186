// The package offset lookup: the rule of package/certificate_table.h over the executable's handle.
#include "package/package_offset.h"

#include "common/error_codes.h"
#include "package/archive_format.h"
#include "package/certificate_table.h"

namespace {

// A read of exactly size bytes at offset; a short read counts as a failure, so that nothing
// outside the file is ever taken for data.
bool ReadAt(HANDLE file, uint64_t offset, void* buffer, uint32_t size) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(offset);
  DWORD read = 0;
  return offset <= uint64_t(INT64_MAX) && ::SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) &&
         ::ReadFile(file, buffer, size, &read, nullptr) && read == size;
}

}  // namespace

int ReadPackageOffset(HANDLE executable, uint32_t& packageOffset) {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(executable, &size) || size.QuadPart < LONGLONG{archive::kTrailerSize}) {
    return code::kExtractRead;
  }
  const auto readAt = [executable](uint64_t offset, void* buffer, uint32_t length) {
    return ReadAt(executable, offset, buffer, length);
  };
  const uint64_t trailer = signing::TrailerPosition(readAt, static_cast<uint64_t>(size.QuadPart));
  return ReadAt(executable, trailer, &packageOffset, sizeof packageOffset) ? code::kOk : code::kExtractRead;
}
