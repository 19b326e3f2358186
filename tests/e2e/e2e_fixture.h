// One end-to-end run: a product installed from an update's old tree, with a product key and
// mutex names of its own, the update executable bound to them in a download folder, and runs of
// it through the dialog driver with a temporary folder of their own, in which each run makes its
// work folder.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/update_executable.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/product_registry.h"
#include "tests/support/temp_folder.h"

// Folder of the updates that make_updates.py made (Windows path, trailing backslash).
std::string UpdatesFolder();

// Public, so that tables of cases can prepare a run.
class EndToEndTest : public ::testing::Test {
 public:
  // The patch level that the updates require (slot 1) and the one they record.
  static constexpr int kPatchLevelSlot = 1;
  static constexpr DWORD kRequiredPatchLevel = 2;
  static constexpr DWORD kNewPatchLevel = 3;

  // Installs the old tree of the update, writes its product key (install folder, patch level 2,
  // and the value Old\Obsolete that the standard update deletes) and binds the executable to them.
  void Install(const std::string& update);
  // Installs the old tree of a signed update under the product key it was built for, and puts
  // its executable in the download folder byte for byte, signature and all. An empty key keeps
  // the test's own, for runs that end before the product key is opened.
  void InstallSigned(const std::string& update, const std::string& productKey);
  // Loads the update's executable and gives it this test's product key and mutex name; further
  // edits go to Executable() before SaveExecutable().
  void LoadExecutable(const std::string& update);
  void SaveExecutable();

  // Runs the saved executable; when the run ends with the self-removal batch, waits (bounded) for
  // the batch to delete it.
  DriverResult Run(const std::vector<std::string>& answers, const std::string& arguments = "",
                   bool expectRemoval = true);
  // The same with options of the test's own; the temporary folder is this test's unless they name
  // one. A run that ends by itself must leave nothing in it (WorkFolderLeftovers).
  DriverResult RunWith(DriverOptions options, bool expectRemoval);

  std::string OldTree() const { return UpdatesFolder() + m_update + "\\old\\"; }
  std::string NewTree() const { return UpdatesFolder() + m_update + "\\new\\"; }
  const std::string& InstallFolder() const { return m_install.Path(); }
  // The updater's temporary folder (TMP and TEMP); its work folders are made inside.
  const std::string& WorkFolder() const { return m_work.Path(); }
  const std::string& ExecutablePath() const { return m_executablePath; }
  // Where the executable was downloaded to (trailing backslash).
  const std::string& DownloadFolder() const { return m_download.Path(); }
  const std::string& MutexName() const { return m_mutex; }
  ProductRegistry& Registry() { return *m_registry; }
  UpdateExecutable& Executable() { return m_executable; }

 private:
  // The old tree in the install folder and the product key's values (install folder, patch level
  // 2, and the value Old\Obsolete that the standard update deletes).
  void InstallOldTree();

  std::string m_update;
  TempFolder m_install;
  TempFolder m_work;
  TempFolder m_download;
  std::unique_ptr<ProductRegistry> m_registry = std::make_unique<ProductRegistry>("E2E");
  UpdateExecutable m_executable;
  std::string m_executablePath;
  std::string m_mutex;
};

// The lines of the message dialogs and message boxes, in order.
std::vector<std::string> DialogLines(const DriverResult& result);
// Every line with its time since the first, for failure messages.
std::string Transcript(const DriverResult& result);
// The progress lines.
std::vector<std::string> ProgressLines(const DriverResult& result);
// Sets a REG_SZ value below the product key.
void SetProductString(const ProductRegistry& registry, const std::string& subkey, const std::string& value,
                      const std::string& text);
