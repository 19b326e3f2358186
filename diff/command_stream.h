// The GDIFF command interpreter: rebuilds a file's new form from literal bytes and from ranges
// copied out of its old form through one 64 KiB window, posting progress as the result grows.
#pragma once
#include <windows.h>

#include <cstdint>

#include "diff/diff_format.h"

// The file's progress while its new form is written: written * 70 / newSize + 10, rounded as
// MulDiv rounds, 10 when newSize is 0, at most 80. Computed in 64 bits so that results past
// 2 GiB still count.
unsigned CommandStreamProgress(uint32_t written, uint32_t newSize);

class CCommandStream {
 public:
  static constexpr DWORD kWindowSize = 65536;
  // The difference file is read in blocks of this size: a system call per command costs far more
  // than the command itself.
  static constexpr DWORD kInputSize = 65536;
  // The result is written in blocks of this size, for the same reason.
  static constexpr DWORD kOutputSize = 65536;

  // Progress goes to window (none when null) as (2, percentage) with the given message.
  CCommandStream(HWND progressWindow, UINT progressMessage)
      : m_progressWindow(progressWindow), m_progressMessage(progressMessage) {}
  CCommandStream(const CCommandStream&) = delete;
  CCommandStream& operator=(const CCommandStream&) = delete;

  // Reads commands from difference (standing at the first code) up to the end code and appends
  // their output to result. oldFile is open for reading and holds oldSize bytes; newSize serves
  // only the progress. Returns 0, kDiffStream for a fault of the difference file itself, or
  // kDiffWrite when the old or the result file fails or a copy leaves the old form.
  int Run(HANDLE difference, HANDLE oldFile, uint32_t oldSize, HANDLE result, uint32_t newSize);

  uint32_t BytesWritten() const { return m_bytesWritten; }
  // The block of the old file the window holds, and how many blocks were read into it.
  bool HoldsBlock() const { return m_holdsBlock; }
  uint32_t WindowStart() const { return m_windowStart; }
  unsigned WindowLoads() const { return m_windowLoads; }

 private:
  int RunCommands();
  int RunCopy(uint8_t code);
  int RunLiteral(uint8_t length);
  bool Copy(uint32_t offset, uint32_t length);
  bool LoadBlock(uint32_t blockStart);
  // Appends to the output block, writing it out whenever it fills.
  bool Append(const BYTE* bytes, DWORD count);
  // Writes out what the output block holds; false when the write fails.
  bool FlushOutput();
  // The next count bytes of the difference file; false when a read fails or the file ends first.
  bool ReadStream(BYTE* bytes, DWORD count);

  HWND m_progressWindow;
  UINT m_progressMessage;
  HANDLE m_difference = nullptr;
  HANDLE m_old = nullptr;
  HANDLE m_result = nullptr;
  uint32_t m_oldSize = 0;
  uint32_t m_newSize = 0;

  BYTE m_window[kWindowSize];
  bool m_holdsBlock = false;
  uint32_t m_windowStart = 0;
  unsigned m_windowLoads = 0;
  uint32_t m_bytesWritten = 0;
  unsigned m_lastProgress = 0;
  BYTE m_literal[diff::kMaxLiteral];
  BYTE m_input[kInputSize];
  DWORD m_inputPosition = 0;
  DWORD m_inputEnd = 0;
  BYTE m_output[kOutputSize];
  DWORD m_outputFill = 0;
};
