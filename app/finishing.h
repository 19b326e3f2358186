// Finishing: the follow-up program after a successful update, and the self-removal batch. The
// update dialog decides when they run (its ending); these only carry them out.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "common/work_folder_names.h"

class CUpdateWorker;

// How often the batch tries to delete the executable, a second apart, before it gives up.
constexpr int kSelfRemovalTries = 60;

// Starts the update's follow-up program, or the follow-up command when one was given; never
// waits for it and reports nothing when it cannot be started.
void StartFollowUpProgram(const CUpdateWorker& worker);

// How the batch names path, in codePage (the interpreter's): the path itself where it converts
// there and back to exactly the same characters, else its short name where that does; each %
// doubled, as the interpreter reads %% as one. False when neither names exactly that file.
bool NameForBatch(const std::wstring& path, UINT codePage, std::string& name);

// The lines of a batch that deletes the executable (named as NameForBatch gives it) once it can,
// trying a bounded number of times, then itself and its folder, each ended by CR LF. The batch
// names itself and its folder only as the interpreter gives them (%~f0, %~dp0). False when a line
// would be longer than the interpreter reads.
bool FormSelfRemovalBatch(const std::string& executable, std::vector<std::string>& lines);

// Writes orbauc.bat; false when there is no work folder, the executable cannot be named exactly,
// or the file cannot be written whole.
bool WriteSelfRemovalBatch();

// Writes and starts the batch that deletes the executable once the process has ended.
bool StartSelfRemovalBatch();
