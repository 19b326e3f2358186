// The patch-level check before the update: the level the last update recorded must be the one
// the script requires.
#pragma once

class CUpdateWorker;

// Compares the patch level stored under the product key with the required one:
// 0, 601, 602 or 603. A required level of 0 is not checked.
int CheckPatchLevel(const CUpdateWorker& worker);
