// The product key HKEY_CURRENT_USER\Software\ORBA\<name> and the install folder read from it.
#pragma once
#include <string>

#include "framework/handles.h"

class CUpdateWorker;

// Opens the product key with access 0x2001F; not open when it is missing, or when its path would
// not fit the 260-byte key path buffer.
CRegKey OpenProductKey(const CUpdateWorker& worker);

// Reads "InstallInfo" of the subkey "Install" into folder: 0, 601 (no product key) or 602.
// folder is empty unless the result is 0.
int LookUpInstallFolder(const CUpdateWorker& worker, std::string& folder);
