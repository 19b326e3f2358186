// The names of the files a run makes in its work folder, and the prefix of the folders and
// staged files a run makes.
#pragma once
#include <cstddef>

// Every run's folder and every staged new form begin with this: "orba" and 16 hexadecimal digits
// of the system's random number generator.
constexpr char kRunNamePrefix[] = "orba";
constexpr size_t kRunNamePrefixLength = sizeof kRunNamePrefix - 1;
constexpr size_t kRunNameDigits = 16;  // 64 bits
// The update script, as the extraction writes it and the update driver reads it.
constexpr char kScriptFileName[] = "orbapatch.dat";
// The data of the file record being carried out: a write's or replace's file, a patch's difference.
constexpr char kRecordDataFileName[] = "orbatmp.dat";
// The patcher's result, built here before it is staged beside its target.
constexpr char kPatchResultFileName[] = "orbatmp.bin";
// The self-removal batch.
constexpr char kSelfRemovalBatchName[] = "orbauc.bat";
