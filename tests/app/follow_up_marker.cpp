// A stand-in for a follow-up program: leaves "<its own path>.ran" holding its command line.
#include <windows.h>

#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  const std::string marker = std::string(path) + ".ran";
  HANDLE file = ::CreateFileA(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  const char* commandLine = ::GetCommandLineA();
  DWORD written = 0;
  ::WriteFile(file, commandLine, lstrlenA(commandLine), &written, nullptr);
  ::CloseHandle(file);
  return 0;
}
