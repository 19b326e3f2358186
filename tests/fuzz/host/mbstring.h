// The multi-byte string functions the readers use, for single-byte text on the host.
#pragma once
#include <cstring>

inline const unsigned char* _mbsrchr(const unsigned char* text, unsigned int c) {
  return reinterpret_cast<const unsigned char*>(std::strrchr(reinterpret_cast<const char*>(text), static_cast<int>(c)));
}
inline int _mbsicmp(const unsigned char* a, const unsigned char* b) {
  return strcasecmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b));
}
