// Program entry: runs the application object's start hook; the program ends when it returns.
#include <windows.h>

#include "framework/app.h"
#include "framework/dll_search.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RestrictDllSearchToSystemFolder();
  CWinApp* app = AfxGetApp();
  if (app != nullptr) app->InitInstance();
  return 0;
}
