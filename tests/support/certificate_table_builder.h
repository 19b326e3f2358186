// Signed-looking executables for tests: a certificate table appended as signing tools append it
// (zero padding, a WIN_CERTIFICATE header, the certificate's bytes) and the PE's security entry
// pointing at it, or at whatever a test chooses. The updater only locates the table, so its
// content need not be a real signature.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

using Bytes = std::vector<unsigned char>;

// The smallest PE32 image with the 16 data directories: MZ, its offset field, "PE\0\0", a COFF
// header and an optional header. size is at least 512.
Bytes MinimalPe(size_t size = 512);

// File offset of the security entry (offset, then size) of a PE32 image; 0 when it is none.
size_t SecurityEntryOffset(const Bytes& executable);

// Writes the security entry's offset and size.
void SetSecurityEntry(Bytes& executable, uint32_t offset, uint32_t size);

// Appends padding zero bytes and a table of one certificate of contentSize bytes (WIN_CERTIFICATE
// revision 2, PKCS#7 type; the content ends in zeros as a DER signature padded to 8 bytes does),
// and points the security entry at it. Returns the table's offset.
uint32_t AppendCertificateTable(Bytes& executable, uint32_t padding, size_t contentSize = 1200);
