// CWinApp: the one application object, its start hook and its main window.
#pragma once
#include <windows.h>

#include <string>

class CCommandLineInfo;
class CWnd;

class CWinApp {
 public:
  explicit CWinApp(const char* appName = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // Start-up hook; returning false ends the program without a message loop.
  virtual BOOL InitInstance();
  // Hands every argument after the program's name to info.ParseParam, as the run-time split them.
  void ParseCommandLine(CCommandLineInfo& info);
  static void ParseArguments(CCommandLineInfo& info, int argc, char** argv);
  void SetRegistryKey(const char* company);

  void BeginWaitCursor();
  void EndWaitCursor();

  std::string m_pszAppName;
  std::string m_pszRegistryKey;
  CWnd* m_pMainWnd = nullptr;

 private:
  HCURSOR m_restoreCursor = nullptr;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetResourceHandle();
