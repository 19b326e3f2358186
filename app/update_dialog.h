// The update dialog: the only main window; runs extraction, then the update, and reports.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/progress_view.h"
#include "common/worker.h"
#include "framework/dialog.h"

class CUpdateWorker;

class CUpdateDlg : public CDialog {
 public:
  enum Phase { kNotStarted = 0, kExtraction = 1, kUpdate = 2, kCreateFailed = 3 };

  // The timer that puts the latest progress on screen when it could not go there at once; a test
  // that reads the controls sends it first to see them at once.
  static constexpr UINT_PTR kPresentTimer = 1;
  // The timer that brings the finish back while a job has not yet returned.
  static constexpr UINT_PTR kFinishTimer = 2;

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
  LRESULT OnTimer(WPARAM wParam, LPARAM lParam);

  void ApplyLayout(int phase);
  bool StartWorker(CWorker* worker, UINT message);
  void ReportStartFailure();
  // What the end of a run carries out once the player has acknowledged its messages.
  enum EndingStep : unsigned { kNoStep = 0, kFollowUp = 1, kSelfRemoval = 2 };
  // The run is over: message (none when empty) joins the messages still to be shown, and steps
  // those still to run. Final messages can come while one of these messages is open (after a
  // version check's own code comes 1); they wait their turn.
  void EndRun(unsigned steps, const std::string& message, int kind);
  // Shows the waiting messages one at a time, in the order they came; after the last, posts the
  // finishing message unless the finish has run.
  void ShowWaitingMessages();
  // True when no job's thread function is still running: all it posted is in the queue.
  bool JobsHaveEnded() const;
  void ShowMessage(const std::string& text, int kind);
  void SetTextById(int controlId, unsigned stringId);
  void SetPercent(int controlId, int percent);

  static const MessageMapEntry kEntries[];
  static const MessageMap kMap;

  HICON m_hIcon;
  int m_phase = kNotStarted;
  std::unique_ptr<CWorker> m_pExtractionWorker;
  std::unique_ptr<CUpdateWorker> m_pUpdateWorker;
  CProgressView m_view;

  struct WaitingMessage {
    std::string text;
    int kind;
  };
  bool m_ending = false;
  unsigned m_endingSteps = kNoStep;
  std::vector<WaitingMessage> m_waitingMessages;
  bool m_showingMessage = false;
  unsigned m_finishRetries = 0;
  bool m_finished = false;
};
