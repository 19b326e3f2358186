// Runs the update driver's job against a window that records the worker's messages and gives
// the go-ahead for each handshake message, as the update dialog does.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

class CWorker;

class DriverRun {
 public:
  DriverRun();
  ~DriverRun();
  DriverRun(const DriverRun&) = delete;
  DriverRun& operator=(const DriverRun&) = delete;

  // Targets worker at the window, starts its job and handles messages until the job's thread
  // function has returned. A job still running after timeout ms ends the test program.
  void Run(CWorker& worker, DWORD timeout = 60000);

  // Called for each handshake message before its go-ahead is given.
  void SetBeforeGoAhead(std::function<void(WPARAM, LPARAM)> call) { m_beforeGoAhead = std::move(call); }

  HWND Window() const { return m_hWnd; }
  // The messages received, as "<wParam> <lParam>".
  const std::vector<std::string>& Received() const { return m_received; }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void Pump();

  HWND m_hWnd;
  CWorker* m_worker = nullptr;
  std::vector<std::string> m_received;
  std::function<void(WPARAM, LPARAM)> m_beforeGoAhead;
};
