#include "tests/package/extraction_run.h"

#include <memory>

#include "common/worker_protocol.h"

namespace {

constexpr DWORD kRunLimit = 60000;
constexpr DWORD kThreadEndLimit = 10000;
constexpr char kClassName[] = "ExtractionRecorder";

bool IsFinal(const ExtractionRun::Message& message) { return message.first == 2 || message.first == 3; }

void Pump() {
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
}

}  // namespace

ExtractionRun::ExtractionRun(const std::string& source, const std::string& workFolder, ExtractionOptions options)
    : m_options(std::move(options)) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = &ExtractionRun::Proc;
  windowClass.hInstance = ::GetModuleHandleA(nullptr);
  windowClass.lpszClassName = kClassName;
  ::RegisterClassA(&windowClass);
  HWND window = ::CreateWindowA(kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

  auto run = std::make_unique<CRunContext>();
  run->m_workFolder = workFolder;
  auto worker = std::make_unique<CExtractionWorker>(*run);
  worker->m_sourcePath = source;
  worker->SetTarget(window, kMsgExtraction);
  m_worker = worker.get();
  if (worker->Start()) {
    const DWORD start = ::GetTickCount();
    while (std::none_of(m_messages.begin(), m_messages.end(), IsFinal) && ::GetTickCount() - start < kRunLimit) {
      if (m_options.whileRunning) {
        m_options.whileRunning(*worker);
      } else {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
      }
      Pump();
    }
    m_ended = worker->WaitForJob(kThreadEndLimit);
    Pump();  // anything posted after the final message is recorded too
  }
  // A job that never ended still uses its worker and its run: leave them to the end of the process.
  if (!m_ended) {
    worker.release();
    run.release();
  }
  m_worker = nullptr;
  ::DestroyWindow(window);
}

int ExtractionRun::Result() const {
  // The first final message decides the result, whatever was recorded after it.
  for (const auto& message : m_messages) {
    if (message.first == 2) return 0;
    if (message.first == 3) return static_cast<int>(message.second);
  }
  return -1;
}

std::vector<LPARAM> ExtractionRun::Progress() const {
  std::vector<LPARAM> percents;
  for (const auto& message : m_messages) {
    if (message.first == 1) percents.push_back(message.second);
  }
  return percents;
}

LRESULT CALLBACK ExtractionRun::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<ExtractionRun*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
  // Messages sent during CreateWindowA come before the user data is set and find a null self.
  if (self == nullptr || message != kMsgExtraction) return ::DefWindowProcA(window, message, wParam, lParam);
  self->m_messages.emplace_back(wParam, lParam);
  if (wParam == 0 && self->m_worker != nullptr) {
    if (self->m_options.cancelAtGoAhead) self->m_worker->RequestCancel();
    self->m_worker->GoAhead();
  }
  return 0;
}
