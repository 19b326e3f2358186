#include "diff/command_stream.h"

#include <algorithm>

#include "app/error_codes.h"
#include "diff/file_progress.h"

namespace {

// Offsets and lengths of the copy commands are big-endian.
uint32_t BigEndian(const BYTE* bytes, int width) {
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | bytes[i];
  return value;
}

bool ReadExactly(HANDLE file, void* buffer, DWORD count) {
  DWORD read = 0;
  return ::ReadFile(file, buffer, count, &read, nullptr) && read == count;
}

bool WriteExactly(HANDLE file, const void* buffer, DWORD count) {
  DWORD written = 0;
  return ::WriteFile(file, buffer, count, &written, nullptr) && written == count;
}

}  // namespace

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
  const int status = RunCommands();
  // What the commands produced before a fault reaches the result all the same.
  const bool flushed = FlushOutput();
  return status == code::kOk && !flushed ? code::kDiffWrite : status;
}

int CCommandStream::RunCommands() {
  for (;;) {
    uint8_t code = 0;
    if (!ReadStream(&code, 1)) return code::kDiffStream;
    if (code == diff::kEnd) return code::kOk;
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
    const uint32_t blockStart = offset & ~(kWindowSize - 1);
    if (!(m_holdsBlock && m_windowStart == blockStart) && !LoadBlock(blockStart)) return false;
    const uint64_t windowEnd = std::min<uint64_t>(uint64_t{m_windowStart} + kWindowSize, m_oldSize);
    const DWORD piece = static_cast<DWORD>(std::min<uint64_t>(windowEnd - offset, length));
    if (!Append(m_window + (offset - m_windowStart), piece)) return false;
    offset += piece;
    length -= piece;
  }
  return true;
}

bool CCommandStream::LoadBlock(uint32_t blockStart) {
  m_holdsBlock = false;
  // The high part keeps offsets from 2 GiB on from being taken as negative distances.
  LONG high = 0;
  const DWORD low = ::SetFilePointer(m_old, static_cast<LONG>(blockStart), &high, FILE_BEGIN);
  if (low != blockStart || high != 0) return false;
  const DWORD count = std::min<DWORD>(kWindowSize, m_oldSize - blockStart);
  if (!ReadExactly(m_old, m_window, count)) return false;
  m_holdsBlock = true;
  m_windowStart = blockStart;
  ++m_windowLoads;
  return true;
}

bool CCommandStream::ReadStream(BYTE* bytes, DWORD count) {
  while (count > 0) {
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
    const DWORD piece = std::min(left, kOutputSize - m_outputFill);
    std::copy_n(bytes, piece, m_output + m_outputFill);
    m_outputFill += piece;
    bytes += piece;
    left -= piece;
    if (m_outputFill == kOutputSize && !FlushOutput()) return false;
  }
  m_bytesWritten += count;
  const unsigned percentage = CommandStreamProgress(m_bytesWritten, m_newSize);
  if (percentage > m_lastProgress) {
    PostFileProgress(m_progressWindow, m_progressMessage, percentage);
    m_lastProgress = percentage;
  }
  return true;
}

bool CCommandStream::FlushOutput() {
  const DWORD count = m_outputFill;
  m_outputFill = 0;
  return count == 0 || WriteExactly(m_result, m_output, count);
}
