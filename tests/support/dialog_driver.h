// Runs the real updater and records what a person would see: its progress dialog, every message
// dialog and message box; answers them from a scripted list.
#pragma once
#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// What the driver does to the updater when it sees a new state of the progress dialog.
enum class ProgressAction { kNone, kPressCancel, kPostClose, kKill };

// When the driver closes the progress dialog (WM_CLOSE, as Alt+F4 or the task bar give it) around
// its answer to a dialog.
enum class CloseMoment {
  kWhileOpen,              // while the dialog is open, 300 ms before the answer
  kAsTheAnswerEndsTheJob,  // the dialog is a worker's question: the progress dialog's thread is
                           // held, the close posted, the question answered and the question's
                           // thread awaited; so the close comes after the job has returned and
                           // before the job's final message
};

struct DriverOptions {
  std::string executable;  // the update executable to run
  // The same by a name the ANSI code page cannot hold; when set, it is run instead of executable.
  std::wstring wideExecutable;
  std::string arguments;                 // its command line after the program name
  std::string workFolder;                // TMP and TEMP of the updater (its work folders go inside), if not empty
  std::string currentFolder;             // the updater's current folder, if not empty (else the driver's)
  std::vector<std::string> environment;  // further "NAME=value" entries for the updater
  // Started with the limited token linked to the test's own elevated one, as a program that the
  // same user starts without elevation (this platform's default user is an elevated administrator).
  bool unelevated = false;
  std::vector<std::string> answers;  // "Yes", "No" or "OK", one per dialog in order of appearance
  // Called with each dialog's line just before it is answered, on the driver's thread: a test can
  // change the world while the updater waits for the user.
  std::function<void(const std::string& line)> beforeAnswer;
  DWORD timeoutMs = 60000;       // the updater is killed after this
  DWORD answerDelayMs = 150;     // a dialog is answered once it has been up this long
  std::string screenshotFolder;  // when set, each dialog is saved as a BMP before it is answered
  // After the updater has ended, wait up to childrenEndWaitMs for the processes it started (its
  // batch, its follow-up program) to end by themselves; any still running then is ended, and that
  // is a fault. False: they are left running, for a test that holds what the batch waits for.
  bool stopChildrenAfterExit = true;
  DWORD childrenEndWaitMs = 120000;  // the batch gives up on its executable after about a minute
  // Polled after the updater has ended, for up to childrenWaitMs, before the wait for its
  // children to end: true once they have done what the test waits for.
  std::function<bool()> childrenDone;
  DWORD childrenWaitMs = 0;
  // Called with the progress dialog and each new progress line.
  std::function<ProgressAction(HWND dialog, const std::string& line)> onProgress;
  // Closes of the progress dialog, by the number of the dialog (0 the first) they come with.
  std::map<size_t, CloseMoment> closes;
  DWORD pollMs = 10;  // pause between two looks at the updater's windows
  // While it holds for the latest progress line ("" before the first) and no other dialog is up,
  // the updater runs in slow motion: every thread but its progress dialog's is held and let run
  // sliceMs at a time, and the dialog's thread, never held, gets time to show where the job got
  // before each look. The driver then sees the job by bounded steps however busy the machine is,
  // and onProgress acts while the job is held at the state it was given.
  std::function<bool(const std::string& progressLine)> slowMotion;
  DWORD sliceMs = 1;
};

struct DriverResult {
  std::vector<std::string> lines;     // what was seen, in order, UTF-8
  std::vector<ULONGLONG> times;       // when each line was seen: system time, 100 ns units
  std::vector<std::string> children;  // executable names of the processes the updater started
  DWORD processId = 0;                // the updater's, to find what it started
  // The work folder the updater held while it ran (trailing backslash); empty if none was seen.
  std::string workFolder;
  bool exited = false;            // the updater ended by itself
  bool unexpectedWindow = false;  // a dialog came when no answer was left
  bool killed = false;            // ended by the driver (onProgress or the time limit)
  bool childrenDone = false;      // childrenDone said true within childrenWaitMs
  bool childrenEnded = false;     // every process it started ended by itself in time
  DWORD exitCode = 0;             // the updater's, when it exited
  // What a player must never meet: a dialog shown over another one that still waits for its
  // answer, a dialog that had still not been painted when it was to be answered, a process the
  // updater started that did not end by itself.
  std::vector<std::string> faults;
};

DriverResult RunUpdater(const DriverOptions& options);

// Lines that start with prefix, in order.
std::vector<std::string> LinesStartingWith(const DriverResult& result, const std::string& prefix);

// Saves the screen area of window as a 24-bit BMP file.
bool SaveWindowBitmap(HWND window, const std::string& path);
