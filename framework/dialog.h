// CDialog: a modal dialog from a resource template, with a table of message handlers.
#pragma once
#include "framework/runtime_class.h"
#include "framework/wnd.h"

class CDataExchange;
class CDialog;

using DialogHandler = LRESULT (CDialog::*)(WPARAM, LPARAM);

// One row of a message map: a message (for WM_COMMAND, a control id and notification too).
struct MessageMapEntry {
  UINT message;
  UINT controlId;   // WM_COMMAND only
  UINT notifyCode;  // WM_COMMAND only
  DialogHandler handler;
};

struct MessageMap {
  const MessageMap* base;
  const MessageMapEntry* entries;
  size_t count;
};

// Turns a member of a derived dialog into a map handler.
template <typename Dialog>
DialogHandler MapHandler(LRESULT (Dialog::*handler)(WPARAM, LPARAM)) {
  return static_cast<DialogHandler>(handler);
}

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override = default;

  virtual const CRuntimeClass* GetRuntimeClass() const;
  bool IsKindOf(const CRuntimeClass* base) const { return GetRuntimeClass()->IsDerivedFrom(base); }
  static const CRuntimeClass classCDialog;

  // Runs the dialog modally; returns the value given to EndDialog, or -1 when it cannot be created.
  virtual INT_PTR DoModal();
  void EndDialog(int result) { ::EndDialog(m_hWnd, result); }
  BOOL UpdateData(BOOL saveAndValidate = TRUE);

 protected:
  virtual const MessageMap* GetMessageMap() const;
  virtual void DoDataExchange(CDataExchange* exchange);
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();

  static const MessageMap kMessageMap;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  bool Dispatch(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

  UINT m_templateId;
  CWnd* m_pParentWnd;
};
