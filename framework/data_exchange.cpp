#include "framework/data_exchange.h"

#include "framework/dialog.h"

void DDX_Control(CDataExchange* exchange, int controlId, CWnd& control) {
  // Bound on every exchange: a dialog object that is run again gets its new window's control.
  control.m_hWnd = ::GetDlgItem(exchange->m_pDlgWnd->m_hWnd, controlId);
}
