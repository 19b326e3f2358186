#include "app/message_dialog.h"

#include "common/resource_ids.h"
#include "framework/client_dc.h"
#include "framework/string_table.h"

const CRuntimeClass CMsgDialog::classCMsgDialog = {"CMsgDialog", &CDialog::classCDialog};

CMsgDialog::CMsgDialog(const char* message, int kind, CWnd* parent)
    : CDialog(IDD_MESSAGE, parent),
      m_text(NormaliseLineBreaks(message)),
      m_kind(kind),
      m_baseUnitY(HIWORD(::GetDialogBaseUnits())) {}

const CRuntimeClass* CMsgDialog::GetRuntimeClass() const { return &classCMsgDialog; }

std::string CMsgDialog::NormaliseLineBreaks(const char* message) {
  std::string text;
  if (message == nullptr) return text;
  for (const char* p = message; *p != '\0'; ++p) {
    if (*p == '\r') {
      text += "\r\n";
      // CR LF is one break, so its LF is skipped; p[1] is at worst the terminator. "a\r\nb\nc"
      // gives "a\r\nb\r\nc".
      if (p[1] == '\n') ++p;
    } else if (*p == '\n') {
      text += "\r\n";
    } else {
      text += *p;
    }
  }
  return text;
}

void CMsgDialog::DoDataExchange(CDataExchange* exchange) {
  CDialog::DoDataExchange(exchange);
  DDX_Control(exchange, IDC_MESSAGE_EDIT, m_edit);
}

BOOL CMsgDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  ::SetWindowTextA(m_hWnd, LoadStringById(m_kind != kInformation ? IDS_CAPTION_ERROR : IDS_CAPTION_CONFIRM).c_str());
  ::SetDlgItemTextA(m_hWnd, IDC_MESSAGE_EDIT, m_text.c_str());
  FitToText();
  return TRUE;
}

// The height of one line in the edit control's own font.
int CMsgDialog::LineHeight() const {
  CClientDC dc(m_edit.m_hWnd);
  if (!dc.IsValid()) return 0;
  CSelectedObject font(dc.Get(), m_edit.GetFont());
  SIZE extent = {};
  ::GetTextExtentPoint32A(dc.Get(), m_text.c_str(), static_cast<int>(m_text.size()), &extent);
  // The measuring call ignores line breaks, so cy is one line's height even for a text of several
  // lines.
  return extent.cy;
}

void CMsgDialog::FitToText() {
  if (m_text.empty()) return;
  const int margin = m_baseUnitY * 7 / 8;
  const int lineHeight = LineHeight();

  RECT client;
  ::GetClientRect(m_hWnd, &client);
  RECT editClient;
  ::GetClientRect(m_edit.m_hWnd, &editClient);
  const int editWidth = editClient.right - editClient.left;

  // The control counts wrapped lines too, so a long paragraph gets its full height.
  const int textHeight = m_edit.GetLineCount() * lineHeight;
  ::SetWindowPos(m_edit.m_hWnd, nullptr, 0, 0, editWidth, textHeight, SWP_NOMOVE | SWP_NOZORDER);

  HWND ok = ::GetDlgItem(m_hWnd, IDOK);
  RECT button;
  ::GetWindowRect(ok, &button);
  const int buttonWidth = button.right - button.left;
  const int buttonHeight = button.bottom - button.top;
  ::SetWindowPos(ok, nullptr, (client.right - client.left - buttonWidth) / 2, textHeight + 2 * margin, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);

  // Top margin, text, margin, button, margin; the width stays the resource's.
  RECT window = client;
  // With a margin of 14, a button 23 high and 48 of text, the button starts at 76 and the client
  // height is 113, which leaves 14 below it.
  window.bottom = 3 * margin + buttonHeight + textHeight;
  ::AdjustWindowRect(&window, WS_CAPTION, FALSE);
  // AdjustWindowRect moves left and top below zero, so the size comes from differences, not from
  // right and bottom alone.
  const int windowWidth = window.right - window.left;
  const int windowHeight = window.bottom - window.top;

  // Centre on the owner (or parent); without either, on the screen.
  HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
  if (owner == nullptr) owner = ::GetParent(m_hWnd);
  RECT around;
  if (owner == nullptr || !::GetWindowRect(owner, &around)) {
    around = {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  }
  const int x = around.left + (around.right - around.left - windowWidth) / 2;
  const int y = around.top + (around.bottom - around.top - windowHeight) / 2;
  ::SetWindowPos(m_hWnd, nullptr, x, y, windowWidth, windowHeight, SWP_NOZORDER | SWP_SHOWWINDOW);
}
