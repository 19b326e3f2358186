// `mkupdate init`: a commented update.toml to start from and the .reg file that the product's
// installer must create for the updater, both for one product key.
#pragma once
#include <cstdint>
#include <string>

#include "status.h"

namespace mkupdate {

struct StarterOptions {
  std::string folder;  // made when missing; its parent must exist
  std::string productKey = "Tarvo";
  std::string installFolder;  // Windows path for InstallInfo; "" gives C:\Games\<last level of the key>
  int32_t patchLevelSlot = 0;
  uint32_t patchLevel = 0;  // what the installer writes: the installed version's level
};

constexpr const char* kStarterConfigName = "update.toml";
constexpr const char* kStarterRegistryName = "product.reg";

// Writes both files, or neither; refuses to replace either one. The product key is checked as
// `build` checks it. Names the files written on report.
Status WriteStarterFiles(const StarterOptions& options, std::FILE* report);

}  // namespace mkupdate
