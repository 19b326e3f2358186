// mkupdate inspect: what an update executable, a bare update script or a difference file holds.
#pragma once
#include <cstdio>
#include <string>

#include "byte_io.h"
#include "status.h"

namespace mkupdate {

// Texts and names are decoded from codePage for display; nonAscii (when given) tells whether
// some hold bytes beyond ASCII, which read differently in each code page. Fails, after showing
// what it could, when a part cannot be read.
Status Inspect(const std::string& path, int codePage, std::FILE* out, bool* nonAscii = nullptr);

enum class FileKind { kExecutable, kScript, kDifference, kOther };
// By the first bytes: MZ, the script signature, ORBADIFF.
FileKind KindOf(const Bytes& data);

struct StreamCounts {
  size_t literalBytes = 0;
  size_t literalCommands = 0;
  size_t copies = 0;
  uint64_t copiedBytes = 0;
  bool complete = false;  // ended by its end code
};
StreamCounts CountCommands(const uint8_t* stream, size_t size);

}  // namespace mkupdate
