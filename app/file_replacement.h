// Putting a new form of a file in place of the old one, so that the file is at every moment
// either its old form or its new one.
#pragma once
#include <string>

// The names under which a new form waits beside its target until it replaces it.
constexpr char kStagedRecordName[] = "orbatmp.new";   // write and replace records
constexpr char kStagedResultName[] = "orbatmp.bin";   // the difference patcher's result

// stagedName in the target's own folder: a rename within one folder moves no data.
std::string StagingPathFor(const std::string& target, const char* stagedName);

// Replaces target with staged in one rename that has reached the disk when it returns. A
// read-only target is refused as Windows refuses it, also where the file system would let the
// rename through.
bool ReplaceInOneStep(const std::string& staged, const std::string& target);
