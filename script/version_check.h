// The version check before the update: the product's executable must not be version 1.0.
#pragma once

class CUpdateWorker;

// Reads the install folder and the file version of its Tarvo.EXE. False to stop the run: the
// check has then posted the update's failure with its code itself, or shown the refusal of
// version 1.0 and posted nothing.
bool CheckProductVersion(CUpdateWorker& worker);
