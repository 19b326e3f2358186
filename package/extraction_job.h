// The extraction job: the extraction's thread function.
#pragma once
#include <windows.h>

// Extracts the package appended to the executable into the update script in the run's work
// folder; param is the CExtractionWorker.
UINT __cdecl ExtractionThread(LPVOID param);
