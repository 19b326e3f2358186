// File times as the system gives them, and their dates in the proleptic Gregorian calendar
// computed here, so that every build shows every FILETIME alike.
#include "file_time.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "system_files.h"

namespace mkupdate {

Status LastWriteTime(const std::string& path, uint64_t& fileTime) {
  FileFacts facts;
  if (!FactsAt(path, facts)) {
    return Status::Fail("cannot read the time of " + path + ": " + std::strerror(errno));
  }
  fileTime = facts.lastWriteTime;
  return Status();
}

std::string FormatFileTime(uint64_t fileTime) {
  if (fileTime == 0) return "none";
  const uint64_t seconds = fileTime / 10000000u;
  const uint64_t secondOfDay = seconds % 86400;
  // Days since 0000-03-01, the start of a 400-year cycle with the leap day at its end.
  const uint64_t days = seconds / 86400 + 584694;  // 1601-01-01 lies 584,694 days after 0000-03-01
  const uint64_t era = days / 146097, dayOfEra = days % 146097;
  const uint64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const uint64_t monthIndex = (5 * dayOfYear + 2) / 153;  // from March
  const uint64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const uint64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const uint64_t year = era * 400 + yearOfEra + (month <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof text,
                "%04" PRIu64 "-%02" PRIu64 "-%02" PRIu64 " %02" PRIu64 ":%02" PRIu64 ":%02" PRIu64 " UTC", year, month,
                day, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
  return text;
}

}  // namespace mkupdate
