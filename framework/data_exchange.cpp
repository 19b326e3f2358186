#include "framework/data_exchange.h"

#include "framework/dialog.h"

void DDX_Control(CDataExchange* exchange, int controlId, CWnd& control) {
  if (control.m_hWnd == nullptr) control.m_hWnd = ::GetDlgItem(exchange->m_pDlgWnd->m_hWnd, controlId);
}
