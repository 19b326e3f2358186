// Putting a new form of a file in place of the old one, so that the file is at every moment
// either its old form or its new one.
#pragma once
#include <string>

// The name under which a new form waits beside its target until it replaces it: "orba", 16
// hexadecimal digits drawn once per run from the system's random number generator, ".new". No
// other run, and no file of the product, has it.
const std::string& StagingName();

// The staging name in the target's own folder.
std::string StagingPathFor(const std::string& target);

// Whether name has the form of a staging name (of any run).
bool IsStagingName(const std::string& name);

// Copies source into a new file at staged (the target's folder), which is created there so that
// it takes that folder's inherited permissions, never an existing file; flushed to the disk before
// it returns true. Staged files that killed runs left in that folder go first. On failure nothing
// is left at staged and GetLastError is the failing call's own.
bool CopyToStaged(const std::string& source, const std::string& staged);

// Replaces target with staged in one rename that has reached the disk when it returns. A
// read-only target is refused as Windows refuses it, also where the file system would let the
// rename through.
bool ReplaceInOneStep(const std::string& staged, const std::string& target);
