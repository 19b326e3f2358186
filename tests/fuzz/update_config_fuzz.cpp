// The configuration reader on any text: it ends with a configuration or a message, and what it
// takes holds what the updater needs (a product key it can open, a required patch level below
// the new one unless 0, which is not checked; identity texts within the version resource).
#include <cstdint>
#include <string>

#include "config.h"
#include "stub_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  mkupdate::UpdateConfig config;
  if (!mkupdate::ParseConfig(text, "fuzz.toml", config).ok()) return 0;
  if (!mkupdate::CheckProductKeyName(config.productKey).ok()) __builtin_trap();
  if (config.requiredPatchLevel != 0 && config.requiredPatchLevel >= config.newPatchLevel) __builtin_trap();
  if (config.identity.hasVersionInfo && mkupdate::VersionResource(mkupdate::VersionContentsOf(config.identity)).size() >
                                            mkupdate::kMaxVersionResourceBytes) {
    __builtin_trap();
  }
  return 0;
}
