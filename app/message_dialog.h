// CMsgDialog: one message in a read-only edit area, the dialog fitted to the text's height.
#pragma once
#include <string>

#include "framework/data_exchange.h"
#include "framework/dialog.h"
#include "framework/edit.h"

class CMsgDialog : public CDialog {
 public:
  enum Kind { kInformation = 0, kError = 1 };

  // kind 0 is information, any other value an error; the message may be null.
  CMsgDialog(const char* message, int kind, CWnd* parent = nullptr);

  const CRuntimeClass* GetRuntimeClass() const override;
  static const CRuntimeClass classCMsgDialog;

  // The message with every line break as CR LF.
  const std::string& Text() const { return m_text; }
  // CR LF, CR and LF all become CR LF, the only break the edit control shows.
  static std::string NormaliseLineBreaks(const char* message);

 protected:
  void DoDataExchange(CDataExchange* exchange) override;
  BOOL OnInitDialog() override;

 private:
  void FitToText();
  int LineHeight() const;

  CEdit m_edit;
  std::string m_text;
  int m_kind;
  int m_baseUnitY;
};
