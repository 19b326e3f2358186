// The registry update step: carries out the script's registry records and records the patch level.
#pragma once
#include <windows.h>

class CUpdateWorker;

// Runs the worker's registry records from script, positioned at the first one. 0 or an error code.
int RunRegistryUpdateStep(CUpdateWorker& worker, HANDLE script);

// Writes the worker's new patch level under the product key. 0 or an error code.
int RecordPatchLevel(CUpdateWorker& worker);
