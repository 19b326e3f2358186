// Signature reading with OpenSSL's libcrypto: the PKCS#7 SignedData of the first certificate in
// the table, its signer found among the certificates it carries.
#include "code_signature.h"

#include <openssl/bio.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "package/certificate_table.h"

namespace mkupdate {
namespace {

struct Pkcs7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct SignersFree {
  void operator()(STACK_OF(X509)* s) const { sk_X509_free(s); }  // the certificates belong to the PKCS7
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

std::string Subject(X509* certificate) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio) return "";
  // RFC 2253 escaping, but in the certificate's own order and with characters beyond ASCII kept
  // as UTF-8: "CN=Tarvo Games,O=...", as the publisher wrote it.
  X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate), 0,
                     XN_FLAG_RFC2253 & ~XN_FLAG_DN_REV & ~ASN1_STRFLGS_ESC_MSB);
  char* text = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &text);
  return length > 0 ? std::string(text, static_cast<size_t>(length)) : "";
}

// The signer's subject, or a problem, from the table's first certificate.
void ReadSigner(const Bytes& exe, CodeSignature& signature) {
  const uint8_t* table = exe.data() + signature.tableOffset;
  const uint32_t length = signing::Le32(table);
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
  std::unique_ptr<STACK_OF(X509), SignersFree> signers(PKCS7_get0_signers(p7.get(), nullptr, 0));
  if (!signers || sk_X509_num(signers.get()) < 1) {
    signature.problem = "the signer's certificate is not in the signature";
    return;
  }
  signature.signer = Subject(sk_X509_value(signers.get(), 0));
  if (signature.signer.empty()) signature.problem = "the signer's certificate has no subject";
}

}  // namespace

CodeSignature ReadCodeSignature(const Bytes& exe) {
  const auto readAt = [&exe](uint64_t offset, void* buffer, uint32_t size) {
    if (offset > exe.size() || exe.size() - offset < size) return false;
    std::memcpy(buffer, exe.data() + offset, size);
    return true;
  };
  CodeSignature signature;
  signing::CertificateTable table;
  if (!signing::ReadSecurityEntry(readAt, table) || (table.offset == 0 && table.size == 0)) return signature;
  signature.tableOffset = table.offset;
  signature.tableSize = table.size;
  signature.kind = CodeSignature::Kind::kIgnored;
  const uint64_t end = uint64_t(table.offset) + table.size;
  if (table.size < signing::kCertificateHeaderSize) {
    signature.problem = "it is too small to hold a certificate";
  } else if (end > exe.size()) {
    signature.problem = "it reaches past the end of the file (" + std::to_string(exe.size()) + " bytes)";
  } else if (end < exe.size()) {
    signature.problem = "it does not end the file: " + std::to_string(exe.size() - end) + " bytes follow it";
  } else if (table.offset < archive::kTrailerSize || signing::TrailerPosition(readAt, exe.size()) > table.offset) {
    signature.problem = "it overlaps the package, whose offset is the file's last four bytes";
  } else {
    signature.kind = CodeSignature::Kind::kSigned;
    ReadSigner(exe, signature);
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
      if (!signature.problem.empty()) return "signed, but the signer cannot be named: " + signature.problem + " (" + table + ")";
      return "signed by " + signature.signer + " (" + table + ")";
    case CodeSignature::Kind::kIgnored:
      break;
  }
  return table + " ignored: " + signature.problem + "; the updater reads the package offset from the last four bytes";
}

}  // namespace mkupdate
