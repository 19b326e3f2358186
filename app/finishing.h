// Finishing: the follow-up program after a successful update, and the self-removal batch.
#pragma once

class CUpdateDlg;

// The self-removal batch, in the work folder.
constexpr char kSelfRemovalBatchName[] = "orbauc.bat";

// Starts the follow-up program, then the batch when the self-removal flag is set; ends the dialog.
bool RunFollowUpProgram(CUpdateDlg* dialog);

// Writes orbauc.bat; false when it cannot be created or there is no work folder.
bool WriteSelfRemovalBatch();

// Writes and starts the batch that deletes the executable once the process has ended.
bool StartSelfRemovalBatch(CUpdateDlg* dialog);
