// CCommandLineInfo: receives the command-line arguments one by one.
#pragma once
#include <windows.h>

#include <string>

class CCommandLineInfo {
 public:
  virtual ~CCommandLineInfo() = default;
  // text has its flag character ("-" or "/") removed when flag is true.
  virtual void ParseParam(const char* text, BOOL flag, BOOL last);

  std::string m_strFileName;  // the first plain argument, as the base class keeps it
};
