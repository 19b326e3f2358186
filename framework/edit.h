// CEdit: an edit control, attached by DDX_Control.
#pragma once
#include "framework/wnd.h"

class CEdit : public CWnd {
 public:
  CEdit() = default;
  int GetLineCount() const { return static_cast<int>(::SendMessageA(m_hWnd, EM_GETLINECOUNT, 0, 0)); }
  HFONT GetFont() const { return reinterpret_cast<HFONT>(::SendMessageA(m_hWnd, WM_GETFONT, 0, 0)); }
};
