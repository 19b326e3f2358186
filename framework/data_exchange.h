// CDataExchange and DDX_Control: binds control objects to a dialog's controls.
#pragma once
#include <windows.h>

class CDialog;
class CWnd;

class CDataExchange {
 public:
  CDataExchange(CDialog* dialog, BOOL saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
  CDialog* m_pDlgWnd;
  BOOL m_bSaveAndValidate;
};

// Attaches control to the dialog's child with the given id.
void DDX_Control(CDataExchange* exchange, int controlId, CWnd& control);
