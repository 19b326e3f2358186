// Which record names the file update step carries out, and the check of every one of them before
// the first record changes anything.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

class CUpdateWorker;

// The target of a record's name in installFolder, when the name stays below the folder and the
// target fits a path, and so does the new form that write, replace and patch stage beside it.
// False for any other name.
bool TargetForName(const std::string& installFolder, const std::string& name, uint8_t operation, std::string& target);

// Reads every file record's header and name from script, positioned at the first record, skipping
// their data, and puts the script back where it was. 308 with the worker's current file name set
// to the first name TargetForName refuses; 0 otherwise. A record that cannot be read ends the
// check without a verdict: the step meets it again in its turn and ends with its code there.
int CheckEveryRecordName(CUpdateWorker& worker, HANDLE script);
