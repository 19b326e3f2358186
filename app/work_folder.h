// The run's own work folder: made anew inside the temporary folder under a name no other program
// can predict, writable only by administrators and SYSTEM when the updater runs elevated, and held
// open from its creation to its removal so that nobody can rename or replace it meanwhile.
#pragma once
#include <string>
#include <vector>

#include "common/work_folder_names.h"
#include "framework/handles.h"

// The longest path the work folder may have, its trailing backslash included: every fixed work
// file name still fits the 259 characters of a path behind it.
constexpr size_t kMaxWorkFolderLength = 259 - (sizeof kScriptFileName - 1);  // the longest name

class CWorkFolder {
 public:
  // Makes the folder inside temporaryFolder and holds it open without delete sharing; false when
  // none can be made (the folder given is empty or too long, or every try failed).
  bool Create(const std::string& temporaryFolder);

  // The folder's path with a trailing backslash; empty until Create has succeeded.
  const std::string& Path() const { return m_path; }

  // Removes what is in the folder but the file named keep, at any depth, then the folder itself
  // unless keep remains in it, and lets go of it. Only what is inside the held folder is removed:
  // links are removed as links, never followed, and a path that no longer leads to the held
  // folder is left alone.
  void Remove(const char* keep);

 private:
  std::string m_path;
  CHandle m_held;
};

// Removes the work folders of runs that were killed from temporaryFolder: folders named "orba"
// and 16 hexadecimal digits exactly, that no running update holds, and whose self-removal batch
// (if any) is older than the batch's longest run.
void RemoveStaleWorkFolders(const std::string& temporaryFolder);

// Where the run may make its work folder, the first that takes it. Elevated: the system's
// temporary folder (SystemTemp in the Windows folder where it exists, then Temp there), in which
// users may create entries but neither delete nor rename those of others, so that no unelevated
// program can take the folder away from the run or put another in its place. Not elevated: the
// user's TEMP. Empty where none can be found.
std::vector<std::string> RunTemporaryFolders();

// Whether the process's token is elevated: false where the system cannot tell.
bool IsProcessElevated();

// The security descriptor of an elevated run's work folder, as SDDL: owner Administrators, a
// protected DACL that gives full access to Administrators and SYSTEM only.
extern const char kElevatedWorkFolderSddl[];
