// The tool's own applier: rebuilds a new file from an old one and a difference file, with the
// updater's rules (refused codes, copies inside the old form), to prove a difference before it
// is shipped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "byte_io.h"
#include "diff_file.h"

namespace delta {

// Runs a command stream; consumed receives the stream bytes read up to and including the end code.
mkupdate::Status ApplyCommandStream(const uint8_t* oldData, size_t oldSize, const uint8_t* stream, size_t streamSize,
                                    mkupdate::Bytes& out, size_t& consumed);

// Checks the header against the old file, applies the stream and checks the result's size and
// CRC-32 against the header. Bytes after the end code are an error here: this tool writes none.
mkupdate::Status ApplyDifferenceFile(mkupdate::ByteView diffFile, mkupdate::ByteView oldData, mkupdate::Bytes& out);

// As ApplyDifferenceFile, handing the result to put in pieces of at most kResultPiece bytes instead
// of holding it (a piece of a copy points into oldData); the result's size and CRC-32 are checked
// once every piece was given, so put must not take them for proven before. touched hears of the
// old form's bytes read for its CRC-32, a piece at a time: a caller that mapped the old form can
// keep its memory bounded.
constexpr size_t kResultPiece = size_t(4) << 20;
using ResultPieceFn = std::function<mkupdate::Status(const uint8_t* data, size_t size)>;
mkupdate::Status ApplyDifferenceFile(mkupdate::ByteView diffFile, mkupdate::ByteView oldData, const ResultPieceFn& put,
                                     const std::function<void(size_t)>& touched = {});

// As ApplyDifferenceFile, with the result compared with newData instead of handed on, and the
// work (the old form's CRC-32, the result's, the comparison) cut into ranges done side by side on
// up to threads threads: for forms of hundreds of megabytes, which one thread takes a second or
// more to go through. same: whether the result is newData, byte for byte. touched hears of the
// bytes gone through, a piece at a time and from one thread at a time.
mkupdate::Status ApplyDifferenceFileAgainst(mkupdate::ByteView diffFile, mkupdate::ByteView oldData,
                                            mkupdate::ByteView newData, unsigned threads,
                                            const std::function<void(size_t)>& touched, bool& same);

// Runs the difference on oldData and compares each piece of the result with newData as it
// comes, so that nothing of the new form's size is held; touched hears of the bytes compared.
// The header's CRC-32s are not checked: the bytes themselves are.
mkupdate::Status ProveDifferenceFile(mkupdate::ByteView diffFile, mkupdate::ByteView oldData,
                                     mkupdate::ByteView newData, const std::function<void(size_t)>& touched);

}  // namespace delta
