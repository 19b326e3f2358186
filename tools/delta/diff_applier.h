// The tool's own applier: rebuilds a new file from an old one and a difference file, with the
// updater's rules (refused codes, copies inside the old form), to prove a difference before it
// is shipped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "byte_io.h"
#include "diff_file.h"

namespace mkupdate {

// Runs a command stream; consumed receives the stream bytes read up to and including the end code.
Status ApplyCommandStream(const uint8_t* oldData, size_t oldSize, const uint8_t* stream,
                          size_t streamSize, Bytes& out, size_t& consumed);

// Checks the header against the old file, applies the stream and checks the result's size and
// CRC-32 against the header. Bytes after the end code are an error here: this tool writes none.
Status ApplyDifferenceFile(ByteView diffFile, ByteView oldData, Bytes& out);

// Runs the difference on oldData and compares each piece of the result with newData as it
// comes, so that nothing of the new form's size is held; touched hears of the bytes compared.
// The header's CRC-32s are not checked: the bytes themselves are.
Status ProveDifferenceFile(ByteView diffFile, ByteView oldData, ByteView newData,
                           const std::function<void(size_t)>& touched);

}  // namespace mkupdate
