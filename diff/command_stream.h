// The GDIFF command interpreter: rebuilds a file's new form from literal bytes and from ranges
// copied out of its old form through a mapped view of it, posting progress as the result grows.
#pragma once
#include <windows.h>

#include <cstdint>

#include "diff/diff_format.h"
#include "framework/handles.h"

// The file's progress while its new form is written: written * 70 / newSize + 10, rounded as
// MulDiv rounds, 10 when newSize is 0, at most 80. Computed in 64 bits so that results past
// 2 GiB still count.
unsigned CommandStreamProgress(uint32_t written, uint32_t newSize);

class CCommandStream {
 public:
  // Copies come out of views of the old file mapped into memory, a memory move each instead of a
  // system call each. A view is aligned on its own size (a multiple of the allocation
  // granularity) and mapped when a copy first needs that part of the file. A few views are kept,
  // the least recently used one giving way, because the copies of an executable's patch go back
  // and forth between its sections, and under Wine every mapping is a round trip to its server.
  // Together they bound what the old file adds to the working set, so that the patcher's memory
  // does not grow with the file.
  static constexpr DWORD kViewSize = 4 * 1024 * 1024;
  static constexpr int kViewCount = 4;
  // The difference file is read in blocks of this size: a system call per command costs far more
  // than the command itself.
  static constexpr DWORD kInputSize = 65536;
  // The result is gathered and written in blocks of this size, for the same reason; a copy at
  // least this long is written straight from the view.
  static constexpr DWORD kOutputSize = 1024 * 1024;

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
  // Where in the old file the last view began, and how many times a view was mapped. Run
  // releases the view and the mapping before it returns.
  uint32_t ViewStart() const { return m_viewStart; }
  unsigned ViewMaps() const { return m_viewMaps; }

 private:
  int RunCommands();
  int RunCopy(uint8_t code);
  int RunLiteral(uint8_t length);
  bool Copy(uint32_t offset, uint32_t length);
  // The view that begins at viewStart, mapped if none held does; null when it cannot be mapped.
  const BYTE* View(uint32_t viewStart);
  // Appends to the output block, writing it out whenever it fills.
  bool Append(const BYTE* bytes, DWORD count);
  // The same out of a view of the old file; false also when the view cannot be read.
  bool AppendFromView(const BYTE* view, DWORD count);
  // Writes out what the output block holds, then bytes (the system reads them out of the view);
  // false when a write fails.
  bool WriteThrough(const BYTE* bytes, DWORD count);
  // Writes out what the output block holds; false when the write fails.
  bool FlushOutput();
  void CountWritten(DWORD count);
  // The next count bytes of the difference file; false when a read fails or the file ends first.
  bool ReadStream(BYTE* bytes, DWORD count);

  HWND m_progressWindow;
  UINT m_progressMessage;
  HANDLE m_difference = nullptr;
  HANDLE m_old = nullptr;
  HANDLE m_result = nullptr;
  uint32_t m_oldSize = 0;
  uint32_t m_newSize = 0;

  // One view of the old file and when it last served a copy.
  struct HeldView {
    CMappedView view;
    uint32_t start = 0;
    unsigned lastUse = 0;
  };
  CHandle m_mapping;
  HeldView m_views[kViewCount];
  unsigned m_uses = 0;
  uint32_t m_viewStart = 0;
  unsigned m_viewMaps = 0;
  uint32_t m_bytesWritten = 0;
  unsigned m_lastProgress = 0;
  BYTE m_literal[diff::kMaxLiteral];
  BYTE m_input[kInputSize];
  DWORD m_inputPosition = 0;
  DWORD m_inputEnd = 0;
  BYTE m_output[kOutputSize];
  DWORD m_outputFill = 0;
};
