// Keeps the desktop of a Wine session in use while the session lasts. Without a user, Wine closes
// the desktop a second later; the next program that opens a window then starts a new desktop
// process, which inherits that program's standard error, and CTest waits for it to end.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  HWND window = ::CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (window == nullptr) return 1;
  MSG message;
  while (::GetMessageA(&message, nullptr, 0, 0) > 0) ::DispatchMessageA(&message);
  return 0;
}
