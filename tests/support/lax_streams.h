// zlib streams that libdeflate's one-pass inflate decodes and zlib's inflate refuses with
// Z_DATA_ERROR, each written bit by bit: the container decoder must refuse every one as zlib does.
#pragma once
#include <string>
#include <vector>

#include "tests/support/package_builder.h"

struct LaxStream {
  std::string name;
  Bytes stream;            // the zlib stream
  Bytes libdeflateOutput;  // what libdeflate decodes it to
};

std::vector<LaxStream> LaxStreams();

// The container of the first case: a fixed block whose length symbol 286 libdeflate reads as 258.
Bytes LaxContainer();
