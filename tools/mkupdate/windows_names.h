// Product file names as the updater needs them: relative, backslash-separated, in the product's
// code page, shorter than 260 bytes, and made only of what Windows allows in a file name.
#pragma once
#include <string>

#include "status.h"

namespace mkupdate {

constexpr size_t kMaxNameBytes = 259;  // a path buffer of 260 bytes holds its terminator too

// relativePath: UTF-8 with '/' between folders, as found in a tree.
Status CheckWindowsName(const std::string& relativePath);
// The name as stored in the script: converted component by component, joined with '\'.
Status ScriptName(const std::string& relativePath, int codePage, std::string& out);
// The key under which Windows (NTFS) takes two names for the same file: every character of the
// Basic Multilingual Plane in its Unicode simple uppercase form, so that 'a.txt' and 'A.TXT',
// 'ａ' and 'Ａ' or 'α' and 'Α' meet.
std::string FoldCase(const std::string& relativePath);

}  // namespace mkupdate
