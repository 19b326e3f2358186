// The signature of an update executable as inspect and verify report it: whether the file is
// signed, by whom (the subject of the signer's certificate in its PKCS#7 SignedData), and why a
// certificate table is ignored when the updater cannot take it for one.
#pragma once
#include <cstdint>
#include <string>

#include "byte_io.h"

namespace mkupdate {

struct CodeSignature {
  enum class Kind { kNone, kSigned, kIgnored };
  Kind kind = Kind::kNone;
  uint32_t tableOffset = 0;  // as the security entry gives it
  uint32_t tableSize = 0;
  std::string signer;   // kSigned: the signer's subject, "CN=...,O=..."
  std::string problem;  // kIgnored: why; kSigned: why the signer cannot be named, if it cannot
};

// The signature found in an executable, by the same rule as the updater's
// (package/certificate_table.h). Only reads; the signature's hash is not checked.
CodeSignature ReadCodeSignature(const Bytes& executable);

// One line: "not signed", "signed by ...", or why the table is ignored.
std::string DescribeSignature(const CodeSignature& signature);

}  // namespace mkupdate
