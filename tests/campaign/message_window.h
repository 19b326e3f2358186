// A message-only window that records the posts of one message number, as the update dialog
// receives them, in a fixed table (recording allocates nothing), and can answer each with a call.
#pragma once
#include <windows.h>

struct PostedMessage {
  WPARAM wParam;
  LPARAM lParam;
};

class MessageWindow {
 public:
  static constexpr size_t kCapacity = 4096;
  using Callback = void (*)(void* context, WPARAM wParam, LPARAM lParam);

  explicit MessageWindow(UINT message) : m_message(message) {}
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  // Creates the window on the calling thread, which must be the one that pumps.
  bool Create();
  HWND Handle() const { return m_hWnd; }
  // Called for every recorded message, after it is recorded.
  void SetCallback(Callback callback, void* context) {
    m_callback = callback;
    m_context = context;
  }

  // Dispatches every message queued for the calling thread.
  void Pump();
  size_t Count() const { return m_count; }
  const PostedMessage& At(size_t i) const { return m_posted[i]; }
  // More messages came than the table holds.
  bool Overflowed() const { return m_overflow; }
  void Clear() {
    m_count = 0;
    m_overflow = false;
  }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  UINT m_message;
  HWND m_hWnd = nullptr;
  Callback m_callback = nullptr;
  void* m_context = nullptr;
  PostedMessage m_posted[kCapacity] = {};
  size_t m_count = 0;
  bool m_overflow = false;
};
