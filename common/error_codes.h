// Every result code of the updater's steps, with its cause. 0 is success; the hundreds name the stage.
// A step passes a failure up as it came: if (const int result = Step(...)) return result;
#pragma once

namespace code {

enum Code : int {
  kOk = 0,
  kCancelled = 1,  // the user cancelled or declined, or the version refusal was shown

  // Extraction of the package appended to the executable.
  kExtractOpenSelf = 100,  // the executable's own file cannot be opened for reading
  kExtractRead = 101,      // a read of the package fails or comes back short
  kExtractWrite = 102,     // writing an entry file or appending to the update script fails
  kExtractFormat = 103,    // bad directory or entry signature, header size, or entry name
  kExtractCreate = 104,    // the update script, an entry file or a folder cannot be created
  kExtractNoMemory = 105,  // no memory for an entry's data
  kExtractDecode = 106,    // a compressed entry cannot be decoded

  // Update script header and texts.
  kScriptOpen = 200,                // the update script cannot be opened
  kScriptReadHeader = 201,          // reading the script header fails
  kScriptHeaderSize = 202,          // header size field differs from the bytes read
  kScriptSignature = 203,           // the signature is not "DT"
  kScriptReadProductKey = 204,      // reading the product key name fails
  kScriptReadMutexList = 205,       // reading the mutex list fails
  kScriptReadFollowUp = 206,        // reading the follow-up program name fails
  kScriptReadCompletion = 207,      // reading the completion message fails
  kScriptReadNoteOrQuestion = 208,  // reading the error note or confirmation question fails
  kReplaceTargetMissing = 209,      // replace: the target does not exist or cannot be examined

  // File records.
  kFileReadHeader = 300,    // reading a file record header fails
  kFileHeaderSize = 301,    // header size field differs from the bytes read
  kFileSignature = 302,     // the signature is not "FT"
  kFileReadName = 303,      // reading a record name fails or comes back short
  kFileNoOperation = 304,   // none of the four operation bits is set
  kFileCreateTemp = 305,    // the temporary data file cannot be created
  kFileReadData = 306,      // reading record data fails or comes back short
  kFileWriteTemp = 307,     // writing the temporary data file fails
  kFileUnsafeName = 308,    // the record name leaves the install folder or is too long
  kFileCreateFolder = 309,  // a folder on the target path is a file or cannot be created
  kFileCopy = 310,          // copying onto the target failed and the user gave up

  // Difference files.
  kDiffOpenTarget = 400,     // the target cannot be opened for reading
  kDiffResultFile = 401,     // the temporary result file cannot be created or reopened
  kDiffOpenDiff = 402,       // the difference file cannot be opened
  kDiffHeader = 403,         // header or target name unreadable, no terminator, or wrong magic
  kDiffWrite = 404,          // writing the result or copying from the old file fails
  kDiffStream = 405,         // the command stream is cut short or holds a refused code
  kDiffReplaceTarget = 406,  // the result cannot be put in place of the target
  kDiffMoveStaged = 407,     // no step produces it: the result replaces the target in one step (406)
  kDiffVersion = 409,        // the difference file's version is above 1
  kDiffTargetCrcRead = 410,  // the target cannot be read for its CRC-32
  kDiffResultCrcRead = 411,  // the result cannot be read for its CRC-32
  kDiffTargetName = 412,     // the target name differs from the target's file name
  kDiffOldSize = 413,        // the target's size differs from the old size
  kDiffOldCrc = 414,         // the target's CRC-32 differs from the old CRC
  kDiffNewSize = 415,        // the result's size differs from the new size
  kDiffNewCrc = 416,         // the result's CRC-32 differs from the new CRC
  kDiffSetTime = 417,        // the result's last-write time cannot be set
  kDiffStage = 418,          // the result cannot be copied into the target's folder
  kDiffFinalCrcRead = 419,   // the replaced target cannot be read for its CRC-32
  kDiffFinalCrc = 420,       // the replaced target's CRC-32 differs from the new CRC

  // Registry records.
  kRegReadHeader = 500,   // reading a registry record header fails
  kRegHeaderSize = 501,   // header size field differs from the bytes read
  kRegSignature = 502,    // the signature is not "RT"
  kRegReadKeyName = 503,  // reading a key name fails or comes back short
  kRegReadValue = 504,    // reading a value name or string data fails, or its length is invalid
  kRegNoOperation = 505,  // none of the bits 0x01, 0x02, 0x04 is set
  kRegCreateKey = 506,    // the key cannot be created or opened
  kRegSetValue = 507,     // writing a value fails
  kRegValueType = 508,    // a set value record has a type other than 1 or 2
  kRegOpenKey = 509,      // delete value: the key cannot be opened
  kRegDeleteValue = 510,  // delete value: the value cannot be deleted

  // Memory and installation state.
  kNoMemory = 600,      // a buffer cannot be allocated
  kNoProductKey = 601,  // the product key cannot be opened, or its path is too long
  kInstallInfo = 602,   // install information, version resource or patch level unreadable
  kPatchLevel = 603,    // the stored patch level differs from the required one
  kFatal = 604,         // fatal error; no step produces it

  kDiskSpace = 700,  // the work folder's drive has too little free space
};

// The extraction's own failures.
constexpr bool IsExtractionFailure(int errorCode) {
  return errorCode >= kExtractOpenSelf && errorCode <= kExtractDecode;
}
// The failures whose message names the file the update was at: those of the script, its file
// records and the difference files.
constexpr bool ShowsFileName(int errorCode) { return errorCode >= kScriptOpen && errorCode <= kDiffFinalCrc; }
// The failures whose message adds the script's error note: from the script's to the registry
// records'.
constexpr bool ShowsErrorNote(int errorCode) { return errorCode >= kScriptOpen && errorCode <= kRegDeleteValue; }

}  // namespace code
