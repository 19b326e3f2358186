#include "app/command_line_info.h"

void CUpdaterCommandLineInfo::ParseParam(const char* text, BOOL flag, BOOL last) {
  // Flags are accepted and have no effect; a later plain argument replaces an earlier one.
  if (!flag) m_lastPlainArgument = text;
  CCommandLineInfo::ParseParam(text, flag, last);
}
