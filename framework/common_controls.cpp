/*
 * Loads comctl32 and registers its progress bar class, leaving the object unregistered when the
 * library or its entry point is missing.
 */
#include "framework/common_controls.h"

#include <windows.h>
#include <commctrl.h>

namespace {

using InitFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);

}  // namespace

CCommonControls::CCommonControls() : m_library("comctl32.dll") {
  const auto init = m_library.Get<InitFunction>("InitCommonControlsEx");
  if (init == nullptr) return;
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
  m_registered = init(&controls) != FALSE;
}
