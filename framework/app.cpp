/*
 * Keeps the application object within reach of AfxGetApp from its construction to its destruction,
 * and hands the command line to a CCommandLineInfo one argument at a time.
 */
#include "framework/app.h"

#include <cstdlib>

#include "framework/command_line.h"

namespace {
CWinApp* g_currentApp = nullptr;
}

CWinApp::CWinApp(const char* appName) {
  // The object constructed last is the current one.
  g_currentApp = this;
  if (appName != nullptr) {
    m_pszAppName = appName;
  } else {
    // Default name: the executable's base name without extension.
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    char name[_MAX_FNAME] = {};
    _splitpath(path, nullptr, nullptr, name, nullptr);
    m_pszAppName = name;
  }
}

CWinApp::~CWinApp() {
  // Another object may have registered since, and its entry must survive.
  if (g_currentApp == this) g_currentApp = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

void CWinApp::ParseCommandLine(CCommandLineInfo& info) {
  // __argv is the run-time's standard split: blanks separate, double quotes group and are removed.
  ParseArguments(info, __argc, __argv);
}

void CWinApp::ParseArguments(CCommandLineInfo& info, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    const bool flag = argument[0] == '-' || argument[0] == '/';
    // "/quiet" arrives as "quiet" with flag set, and a lone "-" as an empty string. The last
    // parameter is true for the final argument only.
    info.ParseParam(flag ? argument + 1 : argument, flag, i == argc - 1);
  }
}

void CWinApp::SetRegistryKey(const char* company) { m_pszRegistryKey = company; }

void CWinApp::BeginWaitCursor() { m_restoreCursor = ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT)); }

void CWinApp::EndWaitCursor() { ::SetCursor(m_restoreCursor); }

CWinApp* AfxGetApp() { return g_currentApp; }

HINSTANCE AfxGetResourceHandle() { return ::GetModuleHandleA(nullptr); }
