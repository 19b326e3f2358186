// The least a Win32 progress dialog program does: shows one dialog with a progress bar, paints it
// and ends, as an empty update's run shows its dialog and ends. The benchmark starts it as it
// starts the updater, so that the updater's start can be set against what any dialog program
// costs under the same Wine.
#include <windows.h>
#include <commctrl.h>

namespace {

constexpr UINT kEnd = WM_APP;
// The id of the updater's overall bar: the dialog driver takes a dialog with it for a progress
// dialog and follows it, as it does the updater's.
constexpr int kBarId = 1000;

// A dialog template in memory: a caption and no controls, so that no resource is needed.
struct DialogTemplate {
  DLGTEMPLATE dialog;
  WORD menu;
  WORD windowClass;
  wchar_t caption[8];
};

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    ::CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, 10, 10, 280, 16, dialog,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBarId)), nullptr, nullptr);
    ::PostMessageA(dialog, kEnd, 0, 0);
    return TRUE;
  }
  if (message == kEnd) {
    ::UpdateWindow(dialog);
    ::EndDialog(dialog, 0);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  ::InitCommonControls();
  DialogTemplate form = {};
  form.dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_CENTER;
  form.dialog.cx = 200;
  form.dialog.cy = 80;
  const wchar_t caption[] = L"Updater";
  for (int i = 0; caption[i] != L'\0'; ++i) form.caption[i] = caption[i];
  return static_cast<int>(::DialogBoxIndirectParamA(instance, &form.dialog, nullptr, DialogProc, 0));
}
