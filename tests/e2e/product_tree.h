// Product trees on disk: copying one into an install folder, and comparing two file by file.
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <vector>

struct TreeFile {
  std::string path;  // the file's own path
  FILETIME lastWrite;
};

// Every file below folder (with a trailing backslash), by relative path with backslashes.
std::map<std::string, TreeFile> ListTreeFiles(const std::string& folder);

// Copies every file below source into target (both with a trailing backslash), with its times.
bool CopyTree(const std::string& source, const std::string& target);

// What differs between the expected and the actual tree: files missing, extra, or with other
// bytes; empty when they are byte-identical.
std::vector<std::string> TreeDifferences(const std::string& expected, const std::string& actual);

// Last-write times equal to the whole second.
bool SameWholeSecond(const FILETIME& a, const FILETIME& b);
