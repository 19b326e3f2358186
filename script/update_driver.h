// The update driver: the update job's thread function.
#pragma once
#include <windows.h>

// Reads the update script's header and texts from the work folder, runs the checks and the steps
// in order, and reports each stage to the update dialog; param is the CUpdateWorker.
UINT __cdecl UpdateDriverThread(LPVOID param);
