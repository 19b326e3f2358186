// Reading the file records of the update script: their header and name, and the operation their
// bits choose.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "common/run_context.h"
#include "script/script_format.h"

// True when exactly size bytes were read; a script cut short counts as a failed read.
bool ReadExactly(HANDLE file, void* buffer, DWORD size, bool& systemFailure);

// Reads one record header: 0, 300 (the read fails; the system error is recorded in run), 301 or
// 302.
int ReadRecordHeader(HANDLE script, script::FileRecordHeader& header, CRunContext& run);

// Reads a name of length bytes; it ends at its first zero byte. 0, 303 (a failed read records its
// system error in run) or 600.
int ReadRecordName(HANDLE script, WORD length, std::string& name, CRunContext& run);

// The operation bit that decides: the first one set in the order write, replace, delete, patch;
// 0 when none is.
uint8_t ChosenOperation(uint8_t bits);
