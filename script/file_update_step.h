// The file update step: carries out the script's file records against the install folder.
#pragma once
#include <windows.h>

class CUpdateWorker;

// Runs the worker's file records from script, positioned at the first one; leaves it at the
// first registry record. 0 or an error code.
int RunFileUpdateStep(CUpdateWorker& worker, HANDLE script);
