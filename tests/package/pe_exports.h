// Reads the export directory of a 32-bit PE file from disk, as a loader would see it.
#pragma once
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

struct ExportTable {
  bool valid = false;  // the file is a PE image with an export directory
  DWORD ordinalBase = 0;
  DWORD functionCount = 0;
  std::vector<std::pair<std::string, DWORD>> names;  // each name with its ordinal, in table order
};

ExportTable ReadExportTable(const std::string& path);
