/*
 * Keeps the first non-empty argument that is not a flag.
 */
#include "framework/command_line.h"

void CCommandLineInfo::ParseParam(const char* text, BOOL flag, BOOL) {
  if (!flag && m_strFileName.empty()) m_strFileName = text;
}
