// Every result code of the updater's steps, with its cause. 0 is success; the hundreds name the stage.
#pragma once

namespace code {

constexpr int kOk = 0;
constexpr int kCancelled = 1;  // the user cancelled or declined, or the version refusal was shown

// Extraction of the package appended to the executable.
constexpr int kExtractOpenSelf = 100;       // the executable's own file cannot be opened for reading
constexpr int kExtractRead = 101;           // a read of the package fails or comes back short
constexpr int kExtractWrite = 102;          // writing an entry file or appending to the update script fails
constexpr int kExtractFormat = 103;         // bad directory or entry signature, header size, or entry name
constexpr int kExtractCreate = 104;         // the update script, an entry file or a folder cannot be created
constexpr int kExtractNoMemory = 105;       // no memory for an entry's data
constexpr int kExtractDecode = 106;         // a compressed entry cannot be decoded

// Update script header and texts.
constexpr int kScriptOpen = 200;            // the update script cannot be opened
constexpr int kScriptReadHeader = 201;      // reading the script header fails
constexpr int kScriptHeaderSize = 202;      // header size field differs from the bytes read
constexpr int kScriptSignature = 203;       // the signature is not "DT"
constexpr int kScriptReadProductKey = 204;  // reading the product key name fails
constexpr int kScriptReadMutexList = 205;   // reading the mutex list fails
constexpr int kScriptReadFollowUp = 206;    // reading the follow-up program name fails
constexpr int kScriptReadCompletion = 207;  // reading the completion message fails
constexpr int kScriptReadNoteOrQuestion = 208;  // reading the error note or confirmation question fails
constexpr int kReplaceTargetMissing = 209;  // replace: the target does not exist or cannot be examined

// File records.
constexpr int kFileReadHeader = 300;        // reading a file record header fails
constexpr int kFileHeaderSize = 301;        // header size field differs from the bytes read
constexpr int kFileSignature = 302;         // the signature is not "FT"
constexpr int kFileReadName = 303;          // reading a record name fails or comes back short
constexpr int kFileNoOperation = 304;       // none of the four operation bits is set
constexpr int kFileCreateTemp = 305;        // the temporary data file cannot be created
constexpr int kFileReadData = 306;          // reading record data fails or comes back short
constexpr int kFileWriteTemp = 307;         // writing the temporary data file fails
constexpr int kFileUnsafeName = 308;        // the record name leaves the install folder or is too long
constexpr int kFileCreateFolder = 309;      // a folder on the target path is a file or cannot be created
constexpr int kFileCopy = 310;              // copying onto the target failed and the user gave up

// Difference files.
constexpr int kDiffOpenTarget = 400;        // the target cannot be opened for reading
constexpr int kDiffResultFile = 401;        // the temporary result file cannot be created or reopened
constexpr int kDiffOpenDiff = 402;          // the difference file cannot be opened
constexpr int kDiffHeader = 403;            // header or target name unreadable, no terminator, or wrong magic
constexpr int kDiffWrite = 404;             // writing the result or copying from the old file fails
constexpr int kDiffStream = 405;            // the command stream is cut short or holds a refused code
constexpr int kDiffReplaceTarget = 406;     // the result cannot be put in place of the target
constexpr int kDiffMoveStaged = 407;        // no step produces it: the result replaces the target in one step (406)
constexpr int kDiffVersion = 409;           // the difference file's version is above 1
constexpr int kDiffTargetCrcRead = 410;     // the target cannot be read for its CRC-32
constexpr int kDiffResultCrcRead = 411;     // the result cannot be read for its CRC-32
constexpr int kDiffTargetName = 412;        // the target name differs from the target's file name
constexpr int kDiffOldSize = 413;           // the target's size differs from the old size
constexpr int kDiffOldCrc = 414;            // the target's CRC-32 differs from the old CRC
constexpr int kDiffNewSize = 415;           // the result's size differs from the new size
constexpr int kDiffNewCrc = 416;            // the result's CRC-32 differs from the new CRC
constexpr int kDiffSetTime = 417;           // the result's last-write time cannot be set
constexpr int kDiffStage = 418;             // the result cannot be copied into the target's folder
constexpr int kDiffFinalCrcRead = 419;      // the replaced target cannot be read for its CRC-32
constexpr int kDiffFinalCrc = 420;          // the replaced target's CRC-32 differs from the new CRC

// Registry records.
constexpr int kRegReadHeader = 500;         // reading a registry record header fails
constexpr int kRegHeaderSize = 501;         // header size field differs from the bytes read
constexpr int kRegSignature = 502;          // the signature is not "RT"
constexpr int kRegReadKeyName = 503;        // reading a key name fails or comes back short
constexpr int kRegReadValue = 504;          // reading a value name or string data fails, or its length is invalid
constexpr int kRegNoOperation = 505;        // none of the bits 0x01, 0x02, 0x04 is set
constexpr int kRegCreateKey = 506;          // the key cannot be created or opened
constexpr int kRegSetValue = 507;           // writing a value fails
constexpr int kRegValueType = 508;          // a set value record has a type other than 1 or 2
constexpr int kRegOpenKey = 509;            // delete value: the key cannot be opened
constexpr int kRegDeleteValue = 510;        // delete value: the value cannot be deleted

// Memory and installation state.
constexpr int kNoMemory = 600;              // a buffer cannot be allocated
constexpr int kNoProductKey = 601;          // the product key cannot be opened, or its path is too long
constexpr int kInstallInfo = 602;           // install information, version resource or patch level unreadable
constexpr int kPatchLevel = 603;            // the stored patch level differs from the required one
constexpr int kFatal = 604;                 // fatal error; no step produces it

constexpr int kDiskSpace = 700;             // the work folder's drive has too little free space

}  // namespace code
