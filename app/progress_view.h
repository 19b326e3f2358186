// What the progress dialog's texts and bars should show. The dialog's handlers change it at every
// worker message; it reaches the controls only where it changed, and at most about 30 times a
// second, because under this platform's window system each change of a control costs a repaint.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

class CProgressView {
 public:
  static constexpr DWORD kIntervalMs = 33;

  // The dialog whose controls it sets, and the id of the timer that it may set on it to present
  // a change later; the controls hold empty texts and bars at 0 when attached.
  void Attach(HWND dialog, UINT_PTR timerId) {
    m_hWnd = dialog;
    m_timerId = timerId;
  }

  void SetText(int controlId, const std::string& text) { Find(m_texts, controlId).latest = text; }
  void SetBar(int controlId, int position) { Find(m_bars, controlId).latest = position; }

  // Puts every value that changed since the last time on its control.
  void Present();
  // Presents now, unless the last time was less than kIntervalMs ago; then sets the timer for
  // the moment when it will be due.
  void PresentWhenDue();
  // The timer has come.
  void OnTimer();

 private:
  template <typename Value>
  struct Shown {
    int id;
    Value latest{};
    Value onScreen{};
  };
  // The entry of a control, made on first use: a handful of controls, a list is enough.
  template <typename Value>
  static Shown<Value>& Find(std::vector<Shown<Value>>& shown, int controlId) {
    for (Shown<Value>& entry : shown) {
      if (entry.id == controlId) return entry;
    }
    shown.push_back({controlId});
    return shown.back();
  }

  HWND m_hWnd = nullptr;
  UINT_PTR m_timerId = 0;
  bool m_timerSet = false;
  std::vector<Shown<std::string>> m_texts;
  std::vector<Shown<int>> m_bars;
  DWORD m_lastPresent = 0;
  bool m_presented = false;
};
