// What inspect reads of an update executable, on any bytes: the package by the updater's rule,
// its entries decoded to no more than their streams give, the script they join into, and the
// identity and signature of the program in front of it.
#include <cstdint>

#include "code_signature.h"
#include "executable_identity.h"
#include "package_reader.h"
#include "script_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const mkupdate::Bytes file(data, data + size);
  mkupdate::Package package;
  if (mkupdate::ReadPackage(file, package).ok()) {
    uint64_t decoded = 0;
    for (const mkupdate::PackageEntry& entry : package.entries) decoded += entry.decodedSize;
    if (decoded != package.script.size()) __builtin_trap();
    mkupdate::ParsedScript script;
    if (mkupdate::ParseScript(package.script.data(), package.script.size(), script).ok() &&
        script.end > package.script.size()) {
      __builtin_trap();
    }
  }
  mkupdate::ExecutableIdentity identity;
  (void)mkupdate::ReadExecutableIdentity(file, identity);
  (void)mkupdate::ReadCodeSignature(file);
  return 0;
}
