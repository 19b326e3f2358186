// String loading by id from the string tables, in the user's interface language.
#pragma once
#include <windows.h>

#include <string>

// The text of id in the thread's ANSI code page; empty when the table has none.
std::string LoadStringById(UINT id);
