// Finishing: the follow-up program after a successful update, and the self-removal batch. The
// update dialog decides when they run (its ending); these only carry them out.
#pragma once
#include <string>
#include <vector>

class CUpdateWorker;

// The self-removal batch, in the work folder.
constexpr char kSelfRemovalBatchName[] = "orbauc.bat";

// Starts the update's follow-up program, or the follow-up command when one was given; never
// waits for it and reports nothing when it cannot be started.
void StartFollowUpProgram(const CUpdateWorker& worker);

// The lines of a batch that deletes executable once it can, then itself (batchPath) and the work
// folder when that is empty, each ended by CR LF; false when a line would be too long for the
// command interpreter.
bool FormSelfRemovalBatch(const std::string& executable, const std::string& batchPath, const std::string& workFolder,
                          std::vector<std::string>& lines);

// Writes orbauc.bat; false when it cannot be formed or created, or there is no work folder.
bool WriteSelfRemovalBatch();

// Writes and starts the batch that deletes the executable once the process has ended.
bool StartSelfRemovalBatch();
