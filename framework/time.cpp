/*
 * Converts between file times and whole seconds by way of local calendar fields. The file time
 * constructor feeds the calendar one, and GetAsFileTime takes the opposite path. A failed
 * conversion leaves 0, or returns false on the way back.
 */
#include "framework/time.h"

#include <ctime>

CTime::CTime(const SYSTEMTIME& localTime, int nDST) {
  if (localTime.wYear < 1900) return;
  std::tm fields = {};
  // tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
  fields.tm_year = localTime.wYear - 1900;
  fields.tm_mon = localTime.wMonth - 1;
  fields.tm_mday = localTime.wDay;
  fields.tm_hour = localTime.wHour;
  fields.tm_min = localTime.wMinute;
  fields.tm_sec = localTime.wSecond;
  fields.tm_isdst = nDST;
  const __time64_t time = _mktime64(&fields);
  // -1 is the run-time's failure value; m_time then keeps its initial 0.
  if (time != -1) m_time = time;
}

CTime::CTime(const FILETIME& fileTime, int nDST) {
  FILETIME local;
  SYSTEMTIME fields;
  if (!::FileTimeToLocalFileTime(&fileTime, &local) || !::FileTimeToSystemTime(&local, &fields)) return;
  *this = CTime(fields, nDST);
}

bool CTime::GetAsFileTime(FILETIME& fileTime) const {
  if (m_time == 0) return false;
  const __time64_t time = m_time;
  const std::tm* fields = _localtime64(&time);  // the run-time keeps it per thread
  if (fields == nullptr) return false;
  // Milliseconds stay 0, since CTime holds whole seconds.
  SYSTEMTIME local = {};
  local.wYear = static_cast<WORD>(fields->tm_year + 1900);
  local.wMonth = static_cast<WORD>(fields->tm_mon + 1);
  local.wDay = static_cast<WORD>(fields->tm_mday);
  local.wHour = static_cast<WORD>(fields->tm_hour);
  local.wMinute = static_cast<WORD>(fields->tm_min);
  local.wSecond = static_cast<WORD>(fields->tm_sec);
  FILETIME localFileTime;
  return ::SystemTimeToFileTime(&local, &localFileTime) && ::LocalFileTimeToFileTime(&localFileTime, &fileTime);
}
