// The difference patcher: turns a verified old form of an installed file into its verified new
// form with one difference file, and puts it in place.
#pragma once
#include <windows.h>

#include "common/run_context.h"

// Applies the difference file at differencePath to the file at targetPath (at most 259
// characters), building the result in run's work folder; a failed system call's error goes into
// run. Posts (2, 10) after the checks, 10 to 80 while rebuilding, 90 when the result is verified
// and 95 when it is in place, to progressWindow unless it is null. Returns 0 when the target
// holds the new form (or already did), otherwise a code from common/error_codes.h (400-420, 600
// when the patcher's state cannot be allocated, 700 for too little free space). A
// DifferenceApplier.
int ApplyDifference(const char* targetPath, const char* differencePath, CRunContext& run, HWND progressWindow,
                    UINT progressMessage);
