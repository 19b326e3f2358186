// GDIFF encoder: turns an old and a new file into the smallest command stream it can find
// (measured after zlib, as the stream is shipped), and makes proven difference files.
#pragma once
#include <cstdint>
#include <string>

#include "byte_io.h"
#include "diff_file.h"
#include "progress.h"

namespace delta {

struct EncodedDifference {
  mkupdate::Bytes stream;  // command stream including the end code
  DiffToolData toolData;
};

mkupdate::Status EncodeDifference(mkupdate::ByteView oldData, mkupdate::ByteView newData,
                                  const mkupdate::ProgressFn& progress, EncodedDifference& result);

// The whole difference file with the default options of MakeDifference (delta.h): header
// (version 1, sizes, CRC-32s, newTime), targetName (bytes in the product's code page, the file
// name without folders) and stream, proven to rebuild newData exactly.
mkupdate::Status MakeDifferenceFile(mkupdate::ByteView oldData, mkupdate::ByteView newData, uint64_t newTime,
                                    const std::string& targetName, const mkupdate::ProgressFn& progress,
                                    mkupdate::Bytes& diffFile);

}  // namespace delta
