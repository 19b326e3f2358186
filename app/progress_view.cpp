/*
 * Copies changed values to the dialog's controls, at once when the interval has passed and
 * otherwise from a single pending timer.
 */
#include "app/progress_view.h"

#include <commctrl.h>

void CProgressView::Present() {
  for (Shown<std::string>& text : m_texts) {
    if (text.latest == text.onScreen) continue;
    ::SetDlgItemTextA(m_hWnd, text.id, text.latest.c_str());
    text.onScreen = text.latest;
  }
  for (Shown<int>& bar : m_bars) {
    if (bar.latest == bar.onScreen) continue;
    ::SendMessageA(::GetDlgItem(m_hWnd, bar.id), PBM_SETPOS, bar.latest, 0);
    bar.onScreen = bar.latest;
  }
  m_lastPresent = ::GetTickCount();
  m_presented = true;
}

void CProgressView::PresentWhenDue() {
  // Unsigned subtraction keeps the interval right when the tick count wraps.
  const DWORD since = ::GetTickCount() - m_lastPresent;
  if (!m_presented || since >= kIntervalMs) {
    Present();
  } else if (!m_timerSet) {
    m_timerSet = ::SetTimer(m_hWnd, m_timerId, kIntervalMs - since, nullptr) != 0;
  }
}

void CProgressView::OnTimer() {
  // A window timer repeats until killed, and this one must fire once.
  if (m_timerSet) ::KillTimer(m_hWnd, m_timerId);
  m_timerSet = false;
  Present();
}
