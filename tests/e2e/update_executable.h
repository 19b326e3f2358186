// An update executable as mkupdate built it, taken apart so that a test can give its script a
// product key and mutex names of its own, turn a record's operation, or break its package, and
// put it together again. Entries that an edit does not touch are written back byte for byte; an
// edited entry is packed again as it was, stored or compressed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "package/archive_format.h"

using Bytes = std::vector<unsigned char>;

// The six texts of the script header, in their order.
enum class ScriptText { kProductKey, kMutexList, kFollowUp, kCompletionMessage, kErrorNote, kConfirmation };

class UpdateExecutable {
 public:
  struct Entry {
    archive::EntryHeader header;
    std::string name;
    Bytes data;     // as stored in the package
    Bytes decoded;  // its share of the script
    bool edited = false;
  };

  // Reads the executable, signed or not, and decodes every entry; false (with a reason) when it
  // is not one. A signature is not kept: Save writes the executable unsigned.
  bool Load(const std::string& path, std::string& error);
  bool Save(const std::string& path) const;

  // The whole script, as the extraction would join it.
  Bytes Script() const;
  const std::vector<Entry>& Entries() const { return m_entries; }
  // Offset of the package in the file.
  size_t PackageOffset() const { return m_stub.size(); }

  struct FileRecord {
    std::string name;  // as stored, in the code page
    uint8_t operation;
    size_t scriptOffset;  // of its header
  };
  // The file records of the script, in order.
  std::vector<FileRecord> FileRecords() const;

  // Replaces a text of the header (it must lie in the first entry, as mkupdate puts it).
  bool SetText(ScriptText text, const std::string& value);
  // Sets the operation byte of the file record with this name (as stored, in the code page).
  bool SetFileOperation(const std::string& recordName, uint8_t operation);
  // Keeps only the first byteCount bytes of the script.
  void CutScript(size_t byteCount);
  // Makes the script an update that carries out no record and checks no patch level: its header
  // says none are there (the records' bytes stay, unread).
  bool SetNoRecordsAndAnyPatchLevel();
  // Stores the block container as the data of the first entry, a compressed one.
  void SetFirstEntryContainer(const Bytes& container);

 private:
  // Entry and position in it of a script offset.
  bool Locate(size_t offset, size_t& entry, size_t& position) const;

  Bytes m_stub;
  std::vector<Entry> m_entries;
};

// The offset in file (the executable's bytes) of a byte of its first compressed entry, from the
// middle of the entry's stream on, whose damage (all its bits flipped) the updater notices; 0 when
// there is none. Not every byte will do: the updater's decoder stops once an entry's size has come
// out, so damage that lets the stream decode on past that size, without an error before, passes.
size_t NoticedDamageInFirstCompressedEntry(const UpdateExecutable& executable, const Bytes& file);
