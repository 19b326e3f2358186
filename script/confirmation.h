// The confirmation question of the update script, the first of the checks before the update.
#pragma once
#include <string>

// Asks question with Yes and No (no owner window, caption 4001); true only for Yes.
bool AskConfirmation(const std::string& question);
