// Runs the real extraction job on its own thread against a window that records its messages and
// gives the go-ahead, as the update dialog does.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "package/extraction_worker.h"

struct ExtractionOptions {
  bool cancelAtGoAhead = false;  // request cancel while handling (0, 0), before the go-ahead
  // Called over and over on the test's thread while the job runs, instead of sleeping.
  std::function<void(CExtractionWorker&)> whileRunning;
};

class ExtractionRun {
 public:
  using Message = std::pair<WPARAM, LPARAM>;

  // Extracts the package appended to source, with workFolder as the application's work folder.
  ExtractionRun(const std::string& source, const std::string& workFolder, ExtractionOptions options = {});

  // The final message came and the job's thread has returned.
  bool Ended() const { return m_ended; }
  // 0 for (2, 0), code for (3, code), -1 when no final message came.
  int Result() const;
  // The lParam of every (1, percent), in order.
  std::vector<LPARAM> Progress() const;
  const std::vector<Message>& Messages() const { return m_messages; }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  ExtractionOptions m_options;
  CExtractionWorker* m_worker = nullptr;
  std::vector<Message> m_messages;
  bool m_ended = false;
};
