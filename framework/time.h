// CTime: a calendar time in whole seconds, converted through local time by the C run-time.
#pragma once
#include <windows.h>

#include <cstdint>

class CTime {
 public:
  CTime() = default;
  explicit CTime(int64_t time) : m_time(time) {}
  // Local calendar fields; nDST -1 lets the run-time decide daylight saving for that date. A year
  // before 1900, or a date the run-time cannot convert, gives 0.
  explicit CTime(const SYSTEMTIME& localTime, int nDST = -1);
  // A file time (UTC), through local time; 0 when it cannot be converted.
  explicit CTime(const FILETIME& fileTime, int nDST = -1);

  // Seconds since 1970-01-01 UTC; 0 stands for no time.
  int64_t GetTime() const { return m_time; }
  // The time as a file time (UTC), through local time; false for 0 or a time that cannot be
  // converted.
  bool GetAsFileTime(FILETIME& fileTime) const;

 private:
  int64_t m_time = 0;
};
