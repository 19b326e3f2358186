#include "app/update_dialog.h"

#include "app/finishing.h"
#include "app/message_dialog.h"
#include "app/messages.h"
#include "app/updater_app.h"
#include "common/error_codes.h"
#include "common/resource_ids.h"
#include "common/worker_protocol.h"
#include "diff/patcher.h"
#include "framework/fault_recovery.h"
#include "framework/string_table.h"
#include "package/extraction_worker.h"
#include "script/update_worker.h"

const MessageMapEntry CUpdateDlg::kEntries[] = {
    {WM_PAINT, 0, 0, MapHandler(&CUpdateDlg::OnPaint)},
    {WM_QUERYDRAGICON, 0, 0, MapHandler(&CUpdateDlg::OnQueryDragIcon)},
    {kMsgStartExtraction, 0, 0, MapHandler(&CUpdateDlg::OnStartExtraction)},
    {kMsgStartUpdate, 0, 0, MapHandler(&CUpdateDlg::OnStartUpdate)},
    {kMsgExtraction, 0, 0, MapHandler(&CUpdateDlg::OnExtractionMessage)},
    {kMsgUpdate, 0, 0, MapHandler(&CUpdateDlg::OnUpdateMessage)},
    {kMsgFinish, 0, 0, MapHandler(&CUpdateDlg::OnFinish)},
    {WM_CLOSE, 0, 0, MapHandler(&CUpdateDlg::OnClose)},
    {WM_TIMER, 0, 0, MapHandler(&CUpdateDlg::OnTimer)},
};
const MessageMap CUpdateDlg::kMap = {&CDialog::kMessageMap, kEntries, sizeof kEntries / sizeof kEntries[0]};

CUpdateDlg::CUpdateDlg(CWnd* parent)
    : CDialog(IDD_UPDATE, parent), m_hIcon(::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDI_UPDATER))) {}

namespace {

// A job may still be cleaning up after its final message (the driver deletes the script).
constexpr DWORD kJobEndWait = 10000;
// The finish looks again this often for the jobs to have ended, as many times as make the wait
// above: a job stuck for longer no longer holds the run's end.
constexpr UINT kFinishRetryMs = 50;
constexpr unsigned kFinishRetries = kJobEndWait / kFinishRetryMs;

// A worker may be released only once its thread function has returned; one still stuck after
// the wait is left to the end of the process rather than freed under its thread.
template <typename Worker>
void ReleaseWhenEnded(std::unique_ptr<Worker>& worker) {
  if (worker != nullptr && !worker->WaitForJob(kJobEndWait)) worker.release();
}

}  // namespace

CUpdateDlg::~CUpdateDlg() {
  ReleaseWhenEnded(m_pExtractionWorker);
  ReleaseWhenEnded(m_pUpdateWorker);
}

const MessageMap* CUpdateDlg::GetMessageMap() const { return &kMap; }

std::unique_ptr<CWorker> CUpdateDlg::NewExtractionWorker() {
  return std::make_unique<CExtractionWorker>(GetUpdaterApp().m_run);
}

std::unique_ptr<CUpdateWorker> CUpdateDlg::NewUpdateWorker() {
  return std::make_unique<CUpdateWorker>(GetUpdaterApp().m_run, &ApplyDifference);
}

BOOL CUpdateDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  ::SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  ::SendMessageA(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  for (int id : {IDC_STATUS_TEXT, IDC_OVERALL_PERCENT, IDC_FILE_NAME_TEXT, IDC_FILE_PERCENT}) {
    ::SetDlgItemTextA(m_hWnd, id, "");
  }
  m_view.Attach(m_hWnd, kPresentTimer);
  ::PostMessageA(m_hWnd, kMsgStartExtraction, 0, 0);
  return TRUE;
}

// Enter must never end the run.
void CUpdateDlg::OnOK() {}

void CUpdateDlg::OnCancel() {
  if (m_phase == kExtraction && m_pExtractionWorker != nullptr) m_pExtractionWorker->RequestCancel();
}

LRESULT CUpdateDlg::OnPaint(WPARAM wParam, LPARAM lParam) {
  if (!::IsIconic(m_hWnd)) return ::DefWindowProcA(m_hWnd, WM_PAINT, wParam, lParam);
  PAINTSTRUCT paint;
  HDC dc = ::BeginPaint(m_hWnd, &paint);
  ::SendMessageA(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  const int x = (client.right - client.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (client.bottom - client.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
  ::DrawIcon(dc, x, y, m_hIcon);
  ::EndPaint(m_hWnd, &paint);
  return 0;
}

LRESULT CUpdateDlg::OnQueryDragIcon(WPARAM, LPARAM) { return reinterpret_cast<LRESULT>(m_hIcon); }

LRESULT CUpdateDlg::OnStartExtraction(WPARAM, LPARAM) {
  m_phase = kExtraction;
  ApplyLayout(m_phase);
  if (!RunRecoverable(kAnyFault, [this] { m_pExtractionWorker = NewExtractionWorker(); })) m_phase = kCreateFailed;
  if (m_phase == kCreateFailed || !StartWorker(m_pExtractionWorker.get(), kMsgExtraction)) ReportStartFailure();
  return 0;
}

LRESULT CUpdateDlg::OnStartUpdate(WPARAM, LPARAM) {
  m_phase = kUpdate;
  ApplyLayout(m_phase);
  if (!RunRecoverable(kAnyFault, [this] { m_pUpdateWorker = NewUpdateWorker(); })) m_phase = kCreateFailed;
  if (m_phase == kCreateFailed || !StartWorker(m_pUpdateWorker.get(), kMsgUpdate)) ReportStartFailure();
  return 0;
}

bool CUpdateDlg::StartWorker(CWorker* worker, UINT message) {
  worker->SetTarget(SafeHwnd(AfxGetApp()->m_pMainWnd), message);
  return worker->Start();
}

void CUpdateDlg::ReportStartFailure() { EndRun(kNoStep, LoadStringById(IDS_FATAL_ERROR), CMsgDialog::kError); }

LRESULT CUpdateDlg::OnExtractionMessage(WPARAM wParam, LPARAM lParam) {
  switch (wParam) {
    case kExtractionStarting:
      SetTextById(IDC_STATUS_TEXT, IDS_STATUS_PREPARING);
      m_view.SetBar(IDC_OVERALL_BAR, 0);
      m_view.SetText(IDC_OVERALL_PERCENT, "0%");
      m_pExtractionWorker->GoAhead();
      break;
    case kExtractionProgress:
      m_view.SetBar(IDC_OVERALL_BAR, static_cast<int>(lParam));
      SetPercent(IDC_OVERALL_PERCENT, static_cast<int>(lParam));
      break;
    case kExtractionDone:
      m_view.SetBar(IDC_OVERALL_BAR, 100);
      m_view.SetText(IDC_OVERALL_PERCENT, "100%");
      ::PostMessageA(m_hWnd, kMsgStartUpdate, 0, 0);
      break;
    case kExtractionFailed:
      // After a failed or cancelled extraction the batch always runs.
      EndRun(kSelfRemoval, MessageText(static_cast<int>(lParam)), CMsgDialog::kError);
      return 0;
    default:
      return 0;
  }
  // The go-ahead has been given: the job never waits for the screen.
  m_view.PresentWhenDue();
  return 0;
}

LRESULT CUpdateDlg::OnUpdateMessage(WPARAM wParam, LPARAM lParam) {
  CUpdateWorker& worker = *m_pUpdateWorker;
  switch (wParam) {
    case kFileStepStarting:
      SetTextById(IDC_STATUS_TEXT, IDS_STATUS_FILES);
      worker.GoAhead();
      break;
    case kFileRecordStarting: {
      const int count = static_cast<int>(worker.m_settings.fileRecordCount);
      const int index = static_cast<int>(lParam);
      m_view.SetText(IDC_FILE_NAME_TEXT, worker.m_currentFileName);
      m_view.SetBar(IDC_OVERALL_BAR, ::MulDiv(index - 1, 100, count));
      char progress[32];
      ::wsprintfA(progress, "%d/%d", index, count);
      m_view.SetText(IDC_OVERALL_PERCENT, progress);
      m_view.SetText(IDC_FILE_PERCENT, "0%");
      m_view.SetBar(IDC_FILE_BAR, 0);
      worker.GoAhead();
      break;
    }
    case kFileProgress:
      m_view.SetBar(IDC_FILE_BAR, static_cast<int>(lParam));
      SetPercent(IDC_FILE_PERCENT, static_cast<int>(lParam));
      if (lParam == 100) worker.GoAhead();
      break;
    case kFileStepDone:
      m_view.SetBar(IDC_OVERALL_BAR, 100);
      worker.GoAhead();
      break;
    case kRegistryStepStarting:
      SetTextById(IDC_STATUS_TEXT, IDS_STATUS_REGISTRY);
      worker.GoAhead();
      break;
    case kUpdateSucceeded: {
      SetTextById(IDC_STATUS_TEXT, IDS_UPDATE_COMPLETE);
      const unsigned steps = kFollowUp | (GetUpdaterApp().m_run.m_selfRemoval ? kSelfRemoval : kNoStep);
      EndRun(steps, worker.m_settings.completionMessage, CMsgDialog::kInformation);
      return 0;
    }
    case kUpdateFailed: {
      const int errorCode = static_cast<int>(lParam);
      std::string text = MessageText(errorCode);
      if (code::ShowsFileName(errorCode)) text += "\n" + worker.m_currentFileName;
      if (code::ShowsErrorNote(errorCode) && !worker.m_settings.errorNote.empty())
        text += "\n" + worker.m_settings.errorNote;
      EndRun(GetUpdaterApp().m_run.m_selfRemoval ? kSelfRemoval : kNoStep, text, CMsgDialog::kError);
      return 0;
    }
    default:
      return 0;
  }
  // The go-ahead has been given: the job never waits for the screen.
  m_view.PresentWhenDue();
  return 0;
}

void CUpdateDlg::EndRun(unsigned steps, const std::string& message, int kind) {
  m_ending = true;
  m_endingSteps |= steps;
  if (!message.empty()) m_waitingMessages.push_back({message, kind});
  ShowWaitingMessages();
}

void CUpdateDlg::ShowWaitingMessages() {
  // A final message that comes while one of ours is open is handled inside that message's loop:
  // it only waits, and the loop below shows it once the open one has been acknowledged.
  if (m_showingMessage) return;
  m_showingMessage = true;
  m_view.Present();
  while (!m_waitingMessages.empty()) {
    const WaitingMessage message = m_waitingMessages.front();
    m_waitingMessages.erase(m_waitingMessages.begin());
    ShowMessage(message.text, message.kind);
  }
  m_showingMessage = false;
  // A finish that came while a message was open did nothing: one comes after the last message.
  if (!m_finished) ::PostMessageA(m_hWnd, kMsgFinish, 0, 0);
}

bool CUpdateDlg::JobsHaveEnded() const {
  return (m_pExtractionWorker == nullptr || m_pExtractionWorker->WaitForJob(0)) &&
         (m_pUpdateWorker == nullptr || m_pUpdateWorker->WaitForJob(0));
}

bool CUpdateDlg::StartSelfRemoval() { return StartSelfRemovalBatch(); }

// The one place where a run ends: after its last message, the follow-up program of a successful
// update, then the batch when due, each at most once; then the dialog.
LRESULT CUpdateDlg::OnFinish(WPARAM, LPARAM) {
  if (!m_ending || m_showingMessage || m_finished) return 0;
  // A job that has not returned may still post a final message (after a version check's own
  // code comes 1): the finish waits for it, and comes again behind whatever it posted, so that
  // every message is shown in its turn.
  if (!JobsHaveEnded() && m_finishRetries < kFinishRetries) {
    ++m_finishRetries;
    ::SetTimer(m_hWnd, kFinishTimer, kFinishRetryMs, nullptr);
    return 0;
  }
  m_finished = true;
  if ((m_endingSteps & kFollowUp) != 0 && m_pUpdateWorker != nullptr) StartFollowUpProgram(*m_pUpdateWorker);
  if ((m_endingSteps & kSelfRemoval) != 0) StartSelfRemoval();
  EndDialog(0);
  return 0;
}

// Alt+F4 or a close from the task bar acts as Cancel where Cancel can act, during the extraction,
// and is ignored otherwise: the update job has no point where it could stop safely, and once the
// run is ending its messages, the follow-up program and the batch must all still come. The
// workers stay until the dialog is destroyed, which waits for their jobs.
LRESULT CUpdateDlg::OnClose(WPARAM, LPARAM) {
  if (!m_ending) OnCancel();
  return 0;
}

LRESULT CUpdateDlg::OnTimer(WPARAM wParam, LPARAM) {
  if (wParam == kPresentTimer) m_view.OnTimer();
  if (wParam == kFinishTimer) {
    ::KillTimer(m_hWnd, kFinishTimer);
    ::PostMessageA(m_hWnd, kMsgFinish, 0, 0);
  }
  return 0;
}

void CUpdateDlg::ApplyLayout(int phase) {
  // The phase before ends on screen as it ended.
  m_view.Present();
  const int update = phase == kUpdate ? SW_SHOW : SW_HIDE;
  ::ShowWindow(::GetDlgItem(m_hWnd, IDC_STATUS_TEXT), SW_SHOW);
  ::ShowWindow(::GetDlgItem(m_hWnd, IDC_OVERALL_BAR), SW_SHOW);
  ::ShowWindow(::GetDlgItem(m_hWnd, IDC_OVERALL_PERCENT), SW_SHOW);
  ::ShowWindow(::GetDlgItem(m_hWnd, IDC_FILE_NAME_TEXT), update);
  ::ShowWindow(::GetDlgItem(m_hWnd, IDC_FILE_BAR), update);
  ::ShowWindow(::GetDlgItem(m_hWnd, IDC_FILE_PERCENT), update);
  ::EnableWindow(::GetDlgItem(m_hWnd, IDCANCEL), phase == kExtraction);
}

void CUpdateDlg::ShowMessage(const std::string& text, int kind) {
  CMsgDialog dialog(text.c_str(), kind, nullptr);
  dialog.DoModal();
}

void CUpdateDlg::SetTextById(int controlId, unsigned stringId) { m_view.SetText(controlId, LoadStringById(stringId)); }

void CUpdateDlg::SetPercent(int controlId, int percent) {
  char text[16];
  ::wsprintfA(text, "%d%%", percent);
  m_view.SetText(controlId, text);
}
