// The signature of an update executable as inspect and verify report it: whether the file is
// signed, by whom (the subject of the signer's certificate in its PKCS#7 SignedData), and why a
// certificate table is ignored when the updater cannot take it for one.
#pragma once
#include <cstdint>
#include <functional>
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
  // kSigned: whether the file's Authenticode digest is the one the signature carries, that is,
  // whether the file was changed after signing. The signature's own validity and its chain are
  // not checked (osslsigncode verify does).
  enum class Digest { kUnchecked, kMatches, kDiffers };
  Digest digest = Digest::kUnchecked;
  std::string digestName;  // "sha256", ...
};

// The signature found in an executable, by the same rule as the updater's
// (package/certificate_table.h). Only reads. The digest goes over the file in steps, telling touched
// of the bytes each step read, so that a caller with the file mapped can keep its memory bounded.
CodeSignature ReadCodeSignature(ByteView executable, const std::function<void(uint64_t)>& touched = {});

// One line: "not signed", "signed by ..." with the digest's state, or why the table is ignored.
std::string DescribeSignature(const CodeSignature& signature);

}  // namespace mkupdate
