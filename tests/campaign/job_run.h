// Runs a worker's job to its end while a message window records what it posts and answers it,
// as the update dialog does: woken by each message, never polling faster than needed.
#pragma once
#include "tests/campaign/message_window.h"

class CWorker;

// finalWParam and failureWParam: the wParam of the job's final messages. False when no thread could be
// started. A job that never ends is left to the campaign's watchdog.
bool RunJobToEnd(CWorker& worker, MessageWindow& window, WPARAM finalWParam, WPARAM failureWParam);
