#include "diff/command_stream.h"

#include <algorithm>
#include <cstring>

#include "common/error_codes.h"
#include "common/worker_protocol.h"
#include "diff/view_copy.h"

namespace {

// Offsets and lengths of the copy commands are big-endian.
uint32_t BigEndian(const BYTE* bytes, int width) {
  // Two bytes 01 02 give 0x0102, or 258; at most four fit the result.
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | bytes[i];
  return value;
}

// A short write counts as a failure too, since the rest of the result would then land at the wrong
// place.
bool WriteExactly(HANDLE file, const void* buffer, DWORD count) {
  DWORD written = 0;
  return ::WriteFile(file, buffer, count, &written, nullptr) && written == count;
}

}  // namespace

// With 500 of 1000 bytes written, (35000 + 500) / 1000 is 35, and 10 more give 45. The cap holds
// even when the commands produce more than newSize.
unsigned CommandStreamProgress(uint32_t written, uint32_t newSize) {
  if (newSize == 0) return 10;
  const uint64_t share = (uint64_t{written} * 70 + newSize / 2) / newSize;
  return static_cast<unsigned>(std::min<uint64_t>(share + 10, 80));
}

int CCommandStream::Run(HANDLE difference, HANDLE oldFile, uint32_t oldSize, HANDLE result, uint32_t newSize) {
  m_difference = difference;
  m_old = oldFile;
  m_oldSize = oldSize;
  m_result = result;
  m_newSize = newSize;
  m_inputPosition = m_inputEnd = 0;
  m_outputFill = 0;
  // A read error of the old file's drive under a view ends the copy, and the patch, with 404.
  const CViewCopyGuard guard;
  const int status = RunCommands();
  // What the commands produced before a fault reaches the result all the same.
  const bool flushed = FlushOutput();
  // A mapped file cannot be replaced: the patcher swaps the old file out next.
  for (HeldView& held : m_views) held.view.Unmap();
  m_mapping.Close();
  return status == code::kOk && !flushed ? code::kDiffWrite : status;
}

int CCommandStream::RunCommands() {
  for (;;) {
    uint8_t code = 0;
    if (!ReadStream(&code, 1)) return code::kDiffStream;
    if (code == diff::kEnd) return code::kOk;
    // Stands for the codes that neither branch takes: 247, 248 and 255.
    int status = code::kDiffStream;
    if (code <= diff::kMaxLiteral) {
      status = RunLiteral(code);
    } else if (code >= diff::kCopyUshortUbyte && code <= diff::kCopyIntInt) {
      status = RunCopy(code);
    }
    if (status != code::kOk) return status;
  }
}

int CCommandStream::RunCopy(uint8_t code) {
  // Code 252 has index 3 and so 5 operand bytes: 4 of offset, then 1 of length.
  const int operandBytes = diff::kCopyOperandBytes[code - diff::kCopyUshortUbyte];
  BYTE operands[8];
  if (!ReadStream(operands, operandBytes)) return code::kDiffStream;
  const int offsetWidth = code < diff::kCopyIntUbyte ? 2 : 4;
  const uint32_t offset = BigEndian(operands, offsetWidth);
  const uint32_t length = BigEndian(operands + offsetWidth, operandBytes - offsetWidth);
  return Copy(offset, length) ? code::kOk : code::kDiffWrite;
}

int CCommandStream::RunLiteral(uint8_t length) {
  if (!ReadStream(m_literal, length)) return code::kDiffStream;
  return Append(m_literal, length) ? code::kOk : code::kDiffWrite;
}

bool CCommandStream::Copy(uint32_t offset, uint32_t length) {
  if (length == 0) return true;
  if (uint64_t{offset} + length > m_oldSize) return false;
  while (length > 0) {
    const uint32_t viewStart = offset & ~(kViewSize - 1);
    const BYTE* view = View(viewStart);
    if (view == nullptr) return false;
    const uint64_t viewEnd = std::min<uint64_t>(uint64_t{viewStart} + kViewSize, m_oldSize);
    const DWORD piece = static_cast<DWORD>(std::min<uint64_t>(viewEnd - offset, length));
    const BYTE* bytes = view + (offset - viewStart);
    if (!(piece >= kOutputSize ? WriteThrough(bytes, piece) : AppendFromView(bytes, piece))) return false;
    offset += piece;
    length -= piece;
  }
  return true;
}

const BYTE* CCommandStream::View(uint32_t viewStart) {
  ++m_uses;
  HeldView* replaced = &m_views[0];
  for (HeldView& held : m_views) {
    if (held.view.IsValid() && held.start == viewStart) {
      held.lastUse = m_uses;
      return held.view.Get();
    }
    // An unmapped slot is preferred, and once one is chosen no mapped slot displaces it; otherwise
    // the smallest lastUse wins.
    if (!held.view.IsValid() || (replaced->view.IsValid() && held.lastUse < replaced->lastUse)) replaced = &held;
  }
  // Made at the first copy, so a stream of literals alone maps nothing. An empty old file, which
  // Windows refuses to map, does not get here because Copy's range check stops it.
  if (!m_mapping.IsValid()) {
    // The whole file, as it is: a view past its end then fails like a short read.
    m_mapping.Attach(::CreateFileMappingA(m_old, nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!m_mapping.IsValid()) return nullptr;
  }
  // The last view is cut at the file's end: 5 MiB of old file leave 1 MiB for the view at 4 MiB.
  replaced->view.Map(m_mapping.Get(), viewStart, std::min<DWORD>(kViewSize, m_oldSize - viewStart));
  if (!replaced->view.IsValid()) return nullptr;
  replaced->start = viewStart;
  replaced->lastUse = m_uses;
  m_viewStart = viewStart;
  ++m_viewMaps;
  return replaced->view.Get();
}

bool CCommandStream::ReadStream(BYTE* bytes, DWORD count) {
  while (count > 0) {
    // Refilled only when used up, so operands may straddle two blocks. A read of 0 bytes is the
    // end of the file, which is a fault here because the end code has not come yet.
    if (m_inputPosition == m_inputEnd) {
      DWORD read = 0;
      if (!::ReadFile(m_difference, m_input, kInputSize, &read, nullptr) || read == 0) return false;
      m_inputPosition = 0;
      m_inputEnd = read;
    }
    const DWORD piece = std::min(count, m_inputEnd - m_inputPosition);
    std::copy_n(m_input + m_inputPosition, piece, bytes);
    m_inputPosition += piece;
    bytes += piece;
    count -= piece;
  }
  return true;
}

bool CCommandStream::Append(const BYTE* bytes, DWORD count) {
  for (DWORD left = count; left > 0;) {
    // Never 0, because a block that fills is flushed at once.
    const DWORD piece = std::min(left, kOutputSize - m_outputFill);
    std::memcpy(m_output + m_outputFill, bytes, piece);
    m_outputFill += piece;
    bytes += piece;
    left -= piece;
    if (m_outputFill == kOutputSize && !FlushOutput()) return false;
  }
  CountWritten(count);
  return true;
}

bool CCommandStream::AppendFromView(const BYTE* view, DWORD count) {
  for (DWORD left = count; left > 0;) {
    const DWORD piece = std::min(left, kOutputSize - m_outputFill);
    if (!CopyFromView(m_output + m_outputFill, view, piece)) return false;
    m_outputFill += piece;
    view += piece;
    left -= piece;
    if (m_outputFill == kOutputSize && !FlushOutput()) return false;
  }
  CountWritten(count);
  return true;
}

bool CCommandStream::WriteThrough(const BYTE* bytes, DWORD count) {
  // The gathered bytes come before these in the result, so they must be written first.
  if (!FlushOutput() || !WriteExactly(m_result, bytes, count)) return false;
  CountWritten(count);
  return true;
}

void CCommandStream::CountWritten(DWORD count) {
  m_bytesWritten += count;
  const unsigned percentage = CommandStreamProgress(m_bytesWritten, m_newSize);
  // Posts only when the whole percentage rises, so thousands of small commands do not flood the
  // window's message queue.
  if (percentage > m_lastProgress) {
    PostFileProgress(m_progressWindow, m_progressMessage, percentage);
    m_lastProgress = percentage;
  }
}

bool CCommandStream::FlushOutput() {
  const DWORD count = m_outputFill;
  // Emptied before the write, so that Run's last flush does not write a failed block a second
  // time.
  m_outputFill = 0;
  return count == 0 || WriteExactly(m_result, m_output, count);
}
