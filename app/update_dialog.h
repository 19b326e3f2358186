// The update dialog: the only main window; runs extraction, then the update, and reports.
#pragma once
#include <memory>
#include <string>

#include "app/worker.h"
#include "framework/dialog.h"

class CUpdateWorker;

class CUpdateDlg : public CDialog {
 public:
  enum Phase { kNotStarted = 0, kExtraction = 1, kUpdate = 2, kCreateFailed = 3 };

  explicit CUpdateDlg(CWnd* parent = nullptr);
  ~CUpdateDlg() override;

  int Phase() const { return m_phase; }
  CUpdateWorker* UpdateWorker() const { return m_pUpdateWorker.get(); }

  // Starts the self-removal batch; tests, which must not delete their own program, replace it.
  virtual bool StartSelfRemoval();

 protected:
  const MessageMap* GetMessageMap() const override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

  // Worker factories; tests put scripted workers in their place.
  virtual std::unique_ptr<CWorker> NewExtractionWorker();
  virtual std::unique_ptr<CUpdateWorker> NewUpdateWorker();

 private:
  LRESULT OnPaint(WPARAM wParam, LPARAM lParam);
  LRESULT OnQueryDragIcon(WPARAM wParam, LPARAM lParam);
  LRESULT OnStartExtraction(WPARAM wParam, LPARAM lParam);
  LRESULT OnStartUpdate(WPARAM wParam, LPARAM lParam);
  LRESULT OnExtractionMessage(WPARAM wParam, LPARAM lParam);
  LRESULT OnUpdateMessage(WPARAM wParam, LPARAM lParam);
  LRESULT OnFinish(WPARAM wParam, LPARAM lParam);
  LRESULT OnClose(WPARAM wParam, LPARAM lParam);

  void ApplyLayout(int phase);
  bool StartWorker(CWorker* worker, UINT message);
  void ReportStartFailure();
  void ShowMessage(const std::string& text, int kind);
  void SetText(int controlId, const char* text);
  void SetTextById(int controlId, unsigned stringId);
  void SetPercent(int controlId, int percent);
  void SetBar(int controlId, int position);

  static const MessageMapEntry kEntries[];
  static const MessageMap kMap;

  HICON m_hIcon;
  int m_phase = kNotStarted;
  std::unique_ptr<CWorker> m_pExtractionWorker;
  std::unique_ptr<CUpdateWorker> m_pUpdateWorker;
};
