// Where the fields and boundaries of each input format lie, found by walking a valid input.
#pragma once
#include <string>

#include "tests/campaign/sample.h"

// An update script: header, six texts, file records, registry records.
Sample DescribeScript(const std::string& name, const Bytes& bytes);
// A difference file: header, target name, command stream (big-endian operands).
Sample DescribeDifference(const std::string& name, const Bytes& bytes);
// A block container: 12-byte header and its zlib stream.
Sample DescribeContainer(const std::string& name, const Bytes& bytes);
// An update executable: the stub, the package (directory header, entries), the offset trailer.
Sample DescribePackage(const std::string& name, const Bytes& bytes);
// A signed update executable: the package as above, its offset trailer where the updater finds
// it; the PE headers' fields that lead to the security entry, the entry, and the certificate
// table's first header.
Sample DescribeSignedPackage(const std::string& name, const Bytes& bytes);
