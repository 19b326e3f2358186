/*
 * Gives ImportPatch a function to take the place of Sleep: 3000 ms becomes 30, while 99 ms and
 * INFINITE pass unchanged.
 */
#include "tests/campaign/pause_shortener.h"

#include <windows.h>

#include "tests/script/import_patch.h"

namespace {

constexpr DWORD kLongPause = 100;
constexpr DWORD kFactor = 100;

// Waits through SleepEx, since calling Sleep here could lead back into this function.
VOID WINAPI ShortSleep(DWORD milliseconds) {
  ::SleepEx(milliseconds >= kLongPause && milliseconds != INFINITE ? milliseconds / kFactor : milliseconds, FALSE);
}

}  // namespace

PauseShortener::PauseShortener()
    : m_sleep(std::make_unique<ImportPatch>("KERNEL32.dll", "Sleep", reinterpret_cast<void*>(&ShortSleep))) {}

PauseShortener::~PauseShortener() = default;
