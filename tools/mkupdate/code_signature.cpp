// Signature reading with OpenSSL's libcrypto: the PKCS#7 SignedData of the first certificate in
// the table, its signer found among the certificates it carries, and the file digest its
// SpcIndirectDataContent holds, compared with the file's own.
#include "code_signature.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "package/certificate_table.h"

namespace mkupdate {
namespace {

// Turns the bytes of an executable into a CodeSignature, and that into one line of text.
// ReadCodeSignature first decides from the security entry whether the certificate table counts,
// and only then hands it to ReadSigner, which relies on the bounds checked there. ReadSigner
// decodes the first certificate, names its signer, and compares the digest SignedDigest takes from
// the signature with the one FileDigest computes. A failure on the way becomes the problem text or
// leaves the digest unchecked. The small deleters free the OpenSSL objects on early returns too.
struct Pkcs7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct SignersFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }  // the certificates belong to the PKCS7
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

// Prints the subject into a memory BIO and copies it out. An empty result stands for a failed BIO
// as well as for an empty subject; ReadSigner reports both as a missing subject.
std::string Subject(X509* certificate) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio) return "";
  // RFC 2253 escaping, but in the certificate's own order and with characters beyond ASCII kept
  // as UTF-8: "CN=Tarvo Games,O=...", as the publisher wrote it.
  X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate), 0,
                     XN_FLAG_RFC2253 & ~XN_FLAG_DN_REV & ~ASN1_STRFLGS_ESC_MSB);
  char* text = nullptr;
  // The text stays the BIO's own and has no terminating zero, so it is copied by length before bio
  // is freed.
  const long length = BIO_get_mem_data(bio.get(), &text);
  return length > 0 ? std::string(text, static_cast<size_t>(length)) : "";
}

struct AlgorFree {
  void operator()(X509_ALGOR* a) const { X509_ALGOR_free(a); }
};
struct OctetsFree {
  void operator()(ASN1_OCTET_STRING* o) const { ASN1_OCTET_STRING_free(o); }
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The header of the DER element at p (of at most size bytes): its content's length, p moved to
// the content. False unless it is a SEQUENCE that fits.
bool EnterSequence(const unsigned char*& p, long size, long& length) {
  int tag = 0;
  int xclass = 0;
  const unsigned char* start = p;
  const int result = ASN1_get_object(&p, &length, &tag, &xclass, size);
  // ASN1_get_object flags a bad header with bit 0x80. The size test counts the header too: 2
  // header bytes and 6 of content fit in 8 bytes, not in 7.
  return (result & 0x80) == 0 && tag == V_ASN1_SEQUENCE && p - start + length <= size;
}

// The digest algorithm and value of SpcIndirectDataContent ::= SEQUENCE { data, DigestInfo }.
bool SignedDigest(PKCS7* p7, const EVP_MD*& md, Bytes& digest) {
  // d.sign is the right union member only for the signed type, which ReadSigner checks before
  // calling.
  PKCS7* contents = p7->d.sign->contents;
  // SpcIndirectDataContent is none of PKCS#7's own content types, so OpenSSL keeps it undecoded
  // under d.other.
  if (contents == nullptr || PKCS7_type_is_other(contents) == 0 || contents->d.other == nullptr ||
      contents->d.other->type != V_ASN1_SEQUENCE) {
    return false;
  }
  const ASN1_STRING* der = contents->d.other->value.sequence;
  const unsigned char* p = der->data;
  const unsigned char* end = der->data + der->length;
  long length = 0;
  // The string holds the whole element with its header, so the first call enters the outer
  // SEQUENCE, the second enters data, which is then stepped over, and the third enters DigestInfo.
  if (!EnterSequence(p, end - p, length)) return false;
  if (!EnterSequence(p, end - p, length)) return false;
  p += length;  // the data: what kind of file was hashed
  if (!EnterSequence(p, end - p, length)) return false;
  const unsigned char* info = p;
  // Each d2i call moves p past what it decoded, so the algorithm must be read before the value;
  // info + length - p is what is left of DigestInfo.
  std::unique_ptr<X509_ALGOR, AlgorFree> algorithm(d2i_X509_ALGOR(nullptr, &p, info + length - p));
  std::unique_ptr<ASN1_OCTET_STRING, OctetsFree> value(d2i_ASN1_OCTET_STRING(nullptr, &p, info + length - p));
  if (!algorithm || !value) return false;
  // An algorithm libcrypto does not know gives null here, and the function then returns false
  // although digest is already filled.
  md = EVP_get_digestbyobj(algorithm->algorithm);
  digest.assign(value->data, value->data + value->length);
  return md != nullptr;
}

// The Authenticode digest of the file: everything in front of the certificate table but the
// header's checksum and the security entry.
bool FileDigest(ByteView exe, uint32_t tableOffset, const EVP_MD* md, const std::function<void(uint64_t)>& touched,
                Bytes& digest) {
  // With the PE format's numbers and a PE header at 128, the optional header starts at 128 + 4 +
  // 20 = 152, the checksum at 152 + 64 = 216, and a PE32 file's security entry at 152 + 92 + 4 + 4
  // * 8 = 280. The header fields are read without a bounds check, so ReadSecurityEntry must have
  // accepted the file first.
  const uint64_t optional = uint64_t(signing::Le32(exe.data + signing::kPeOffsetField)) + 4 + signing::kCoffHeaderSize;
  const bool pe32 = signing::Le16(exe.data + optional) == signing::kPe32Magic;
  const uint64_t countField = pe32 ? signing::kPe32DirectoryCountField : signing::kPe32PlusDirectoryCountField;
  const uint64_t checksum = optional + signing::kChecksumField;
  const uint64_t entry = optional + countField + 4 + signing::kSecurityEntry * signing::kDirectoryEntrySize;
  // Keeps the three ranges hashed below in ascending order and in front of the table.
  if (entry + signing::kDirectoryEntrySize > tableOffset) return false;
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) return false;
  // Hashes from up to but not including to, at most 4 MiB at a time: 10 MiB go as 4, 4 and 2, with
  // touched told after each step.
  const auto update = [&](uint64_t from, uint64_t to) {
    constexpr uint64_t kStep = uint64_t(4) << 20;
    for (uint64_t at = from; at < to; at += kStep) {
      const uint64_t step = std::min(kStep, to - at);
      if (EVP_DigestUpdate(context.get(), exe.data + at, step) != 1) return false;
      if (touched) touched(step);
    }
    return true;
  };
  unsigned int size = 0;
  digest.assign(EVP_MAX_MD_SIZE, 0);
  // Attaching a signature changes the checksum's 4 bytes and the security entry, so hashing them
  // would make a signed file differ from its own digest.
  const bool ok = update(0, checksum) && update(checksum + 4, entry) &&
                  update(entry + signing::kDirectoryEntrySize, tableOffset) &&
                  EVP_DigestFinal_ex(context.get(), digest.data(), &size) == 1;
  // Cuts the buffer to the digest's real length, 32 bytes for SHA-256; after a failed update size
  // is still 0 and digest ends up empty.
  digest.resize(size);
  return ok;
}

// The signer's subject, or a problem, from the table's first certificate.
void ReadSigner(ByteView exe, const std::function<void(uint64_t)>& touched, CodeSignature& signature) {
  const uint8_t* table = exe.data + signature.tableOffset;
  const uint32_t length = signing::Le32(table);
  // The length counts the certificate's own header, so the lower bound keeps the subtraction for
  // d2i_PKCS7 from wrapping. It may be less than the table's size; what follows the first
  // certificate is not read.
  if (length < signing::kCertificateHeaderSize || length > signature.tableSize) {
    signature.problem = "its first certificate's length " + std::to_string(length) + " does not fit the table";
    return;
  }
  if (signing::Le16(table + 4) != signing::kCertificateRevision ||
      signing::Le16(table + 6) != signing::kCertificateTypePkcs7) {
    signature.problem = "its first certificate is not a PKCS#7 signature of revision 2";
    return;
  }
  const unsigned char* der = table + signing::kCertificateHeaderSize;
  std::unique_ptr<PKCS7, Pkcs7Free> p7(d2i_PKCS7(nullptr, &der, length - signing::kCertificateHeaderSize));
  if (!p7 || !PKCS7_type_is_signed(p7.get())) {
    signature.problem = "its certificate is no PKCS#7 SignedData";
    return;
  }
  // Matches the signers to the embedded certificates by issuer and serial number, with no check of
  // trust. The certificates are borrowed from p7, which must outlive their use.
  std::unique_ptr<STACK_OF(X509), SignersFree> signers(PKCS7_get0_signers(p7.get(), nullptr, 0));
  if (!signers || sk_X509_num(signers.get()) < 1) {
    signature.problem = "the signer's certificate is not in the signature";
    return;
  }
  signature.signer = Subject(sk_X509_value(signers.get(), 0));
  if (signature.signer.empty()) signature.problem = "the signer's certificate has no subject";
  const EVP_MD* md = nullptr;
  Bytes carried, actual;
  // A missing subject does not stop this comparison. If either digest cannot be had, the state
  // stays kUnchecked.
  if (SignedDigest(p7.get(), md, carried) && FileDigest(exe, signature.tableOffset, md, touched, actual)) {
    signature.digest = carried == actual ? CodeSignature::Digest::kMatches : CodeSignature::Digest::kDiffers;
    signature.digestName = EVP_MD_get0_name(md);
  }
}

}  // namespace

CodeSignature ReadCodeSignature(ByteView exe, const std::function<void(uint64_t)>& touched) {
  const auto readAt = [&exe](uint64_t offset, void* buffer, uint32_t size) {
    // Testing the offset first keeps the subtraction from wrapping: in a file of 100 bytes, 4
    // bytes at 96 can be read, 4 at 98 cannot.
    if (offset > exe.size || exe.size - offset < size) return false;
    std::memcpy(buffer, exe.data + offset, size);
    return true;
  };
  CodeSignature signature;
  signing::CertificateTable table;
  if (!signing::ReadSecurityEntry(readAt, table) || (table.offset == 0 && table.size == 0)) return signature;
  signature.tableOffset = table.offset;
  signature.tableSize = table.size;
  // Ignored until proven otherwise: the branches below that set a problem leave this kind
  // standing, and only the last one changes it.
  signature.kind = CodeSignature::Kind::kIgnored;
  // Added in 64 bits, since two 32-bit values could wrap and seem to end inside the file.
  const uint64_t end = uint64_t(table.offset) + table.size;
  if (table.size < signing::kCertificateHeaderSize) {
    signature.problem = "it is too small to hold a certificate";
  } else if (end > exe.size) {
    signature.problem = "it reaches past the end of the file (" + std::to_string(exe.size) + " bytes)";
  } else if (end < exe.size) {
    signature.problem = "it does not end the file: " + std::to_string(exe.size - end) + " bytes follow it";
  } else if (table.offset < archive::kTrailerSize || signing::TrailerPosition(readAt, exe.size) > table.offset) {
    signature.problem = "it overlaps the package, whose offset is the file's last four bytes";
  } else {
    signature.kind = CodeSignature::Kind::kSigned;
    // By now the table holds at least one certificate header and ends exactly with the file, which
    // ReadSigner needs for its reads.
    ReadSigner(exe, touched, signature);
  }
  return signature;
}

std::string DescribeSignature(const CodeSignature& signature) {
  const std::string table = "certificate table at offset " + std::to_string(signature.tableOffset) + ", " +
                            std::to_string(signature.tableSize) + " bytes";
  switch (signature.kind) {
    case CodeSignature::Kind::kNone:
      return "not signed";
    case CodeSignature::Kind::kSigned:
      // The problem comes before the digest, because ReadSigner may set both when the subject is
      // missing.
      if (!signature.problem.empty())
        return "signed, but the signer cannot be named: " + signature.problem + " (" + table + ")";
      switch (signature.digest) {
        case CodeSignature::Digest::kMatches:
          return "signed by " + signature.signer + " (" + table + "; its " + signature.digestName +
                 " digest matches the file)";
        case CodeSignature::Digest::kDiffers:
          return "signed by " + signature.signer + ", but the file was changed after signing: its " +
                 signature.digestName + " digest differs (" + table + ")";
        // Leaves only the inner switch, so an unchecked digest is reported by the return below it.
        case CodeSignature::Digest::kUnchecked:
          break;
      }
      return "signed by " + signature.signer + " (" + table + "; its digest cannot be read)";
    case CodeSignature::Kind::kIgnored:
      break;
  }
  return table + " ignored: " + signature.problem + "; the updater reads the package offset from the last four bytes";
}

}  // namespace mkupdate
