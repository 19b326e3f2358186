// Modal dialog loop and message dispatch; faults stop at the window procedure.
#include "framework/dialog.h"

#include "framework/app.h"
#include "framework/common_controls.h"
#include "framework/data_exchange.h"
#include "framework/fault_recovery.h"

// Last link of a map chain: no entries and no base, so the walk in Dispatch ends here.
const MessageMap CDialog::kMessageMap = {nullptr, nullptr, 0};

const CRuntimeClass CDialog::classCDialog = {"CDialog", nullptr};

const CRuntimeClass* CDialog::GetRuntimeClass() const { return &classCDialog; }

CDialog::CDialog(UINT templateId, CWnd* parent) : m_templateId(templateId), m_pParentWnd(parent) {}

INT_PTR CDialog::DoModal() {
  // Templates may hold common controls (progress bars); their classes must be registered first
  // and stay registered while the dialog is up.
  const CCommonControls commonControls;
  HWND owner = SafeHwnd(m_pParentWnd);
  if (owner == nullptr) {
    CWnd* main = AfxGetApp() != nullptr ? AfxGetApp()->m_pMainWnd : nullptr;
    if (main != this) owner = SafeHwnd(main);
  }
  const INT_PTR result = ::DialogBoxParamA(AfxGetResourceHandle(), MAKEINTRESOURCEA(m_templateId), owner, DialogProc,
                                           reinterpret_cast<LPARAM>(this));
  m_hWnd = nullptr;
  return result;
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
  CDataExchange exchange(this, saveAndValidate);
  DoDataExchange(&exchange);
  return TRUE;
}

const MessageMap* CDialog::GetMessageMap() const { return &kMessageMap; }

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::OnInitDialog() {
  // Gives DoDataExchange its chance to bind control objects to the new window; an override that
  // skips this leaves them unbound.
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() { EndDialog(IDOK); }

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

bool CDialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  // Walks from the most derived map to its bases; the first match wins, so a derived entry hides a
  // base entry for the same message.
  for (const MessageMap* map = GetMessageMap(); map != nullptr; map = map->base) {
    for (size_t i = 0; i < map->count; ++i) {
      const MessageMapEntry& entry = map->entries[i];
      if (entry.message != message) continue;
      // A click on OK arrives as wParam 1: IDOK in the low word, BN_CLICKED (0) in the high word.
      // Both must match the entry.
      if (message == WM_COMMAND && (entry.controlId != LOWORD(wParam) || entry.notifyCode != HIWORD(wParam))) {
        continue;
      }
      *result = (this->*entry.handler)(wParam, lParam);
      return true;
    }
  }
  // Reached only when no map entry took the click, so an entry for IDOK or IDCANCEL replaces OnOK
  // or OnCancel.
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    if (LOWORD(wParam) == IDOK) {
      OnOK();
      *result = 0;
      return true;
    }
    if (LOWORD(wParam) == IDCANCEL) {
      OnCancel();
      *result = 0;
      return true;
    }
  }
  return false;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CDialog* dialog;
  if (message == WM_INITDIALOG) {
    dialog = reinterpret_cast<CDialog*>(lParam);
    dialog->m_hWnd = window;
    ::SetWindowLongPtrA(window, DWLP_USER, lParam);
  } else {
    dialog = reinterpret_cast<CDialog*>(::GetWindowLongPtrA(window, DWLP_USER));
  }
  if (dialog == nullptr) return FALSE;
  INT_PTR answer = FALSE;
  // A fault in a handler stops here: the system's frames below know nothing of it. The message
  // then counts as not handled.
  RunRecoverable(kAnyFault, [&] {
    if (message == WM_INITDIALOG) {
      answer = dialog->OnInitDialog();
      return;
    }
    LRESULT result = 0;
    if (!dialog->Dispatch(message, wParam, lParam, &result)) return;
    // Messages with a return value of their own (WM_QUERYDRAGICON) pass it directly.
    if (message == WM_QUERYDRAGICON) {
      answer = static_cast<INT_PTR>(result);
      return;
    }
    ::SetWindowLongPtrA(window, DWLP_MSGRESULT, result);
    answer = TRUE;
  });
  return answer;
}
