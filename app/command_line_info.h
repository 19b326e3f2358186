// Command-line info that keeps the last plain argument: the follow-up command.
#pragma once
#include <string>

#include "framework/command_line.h"

class CUpdaterCommandLineInfo : public CCommandLineInfo {
 public:
  void ParseParam(const char* text, BOOL flag, BOOL last) override;

  std::string m_lastPlainArgument;
};
