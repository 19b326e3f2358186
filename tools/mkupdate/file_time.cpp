// Conversions between POSIX times and FILETIME; times before 1601 become 0 (no time).
#include "file_time.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace mkupdate {
namespace {
// 369 years with 89 leap days are 134774 days, times 86400 seconds.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
}

// Second 0 of 1970 gives 116444736000000000. Nanoseconds are cut to whole units, so 250 adds 2.
uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  int64_t since1601 = seconds + kSecondsFrom1601To1970;
  if (since1601 < 0) return 0;
  return uint64_t(since1601) * 10000000u + uint64_t(nanoseconds / 100);
}

// fileTime is left unchanged on failure.
Status LastWriteTime(const std::string& path, uint64_t& fileTime) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    return Status::Fail("cannot read the time of " + path + ": " + std::strerror(errno));
  }
  fileTime = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return Status();
}

std::string FormatFileTime(uint64_t fileTime) {
  if (fileTime == 0) return "none";
  // The fraction below a second is dropped here. Values before 1970 make seconds negative, which
  // is why it is signed.
  int64_t seconds = int64_t(fileTime / 10000000u) - kSecondsFrom1601To1970;
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  char text[64];
  if (gmtime_r(&t, &tm) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0) {
    return std::to_string(fileTime);
  }
  return text;
}

}  // namespace mkupdate
