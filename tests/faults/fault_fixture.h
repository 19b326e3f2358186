// A fixture for runs of the real update executable under faults of its surroundings: an
// installed fake product with its own product key, an update executable built from a script,
// and a temporary folder of its own, in which the updater makes its work folder.
#pragma once
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "script/script_format.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/package_builder.h"
#include "tests/support/product_registry.h"
#include "tests/support/script_builder.h"
#include "tests/support/temp_folder.h"

class UpdaterFaultTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The script's product key is the fixture's; no self-removal, so that the executable stays.
  ScriptBuilder NewScript() const;
  // Builds the update executable from the script: a package of entries of at most entrySize
  // bytes each, compressed unless stored.
  void BuildUpdater(const ScriptBuilder& script, size_t entrySize = 0, bool stored = false);
  // Runs it with the temporary folder and the answers; the driver's lines are kept in result.
  // A run that ended by itself must have left nothing in the temporary folder.
  void Run(const std::vector<std::string>& answers);

  // The message dialogs' lines, and whether one of them carries the code ("(code:").
  std::vector<std::string> Messages() const { return LinesStartingWith(result, "message: "); }
  bool ShowedCode(int code) const;
  // The lines, one per row, for failure output.
  std::string Transcript() const;
  // Ends, by their ids, the command interpreters the updater started (its self-removal batch).
  void EndBatches() const;

  TempFolder root;
  std::string work = root / "work\\";
  std::string install = root / "install\\";
  std::string updater = root / "update.exe";
  ProductRegistry registry{"Fault"};
  DriverOptions options;
  DriverResult result;
};
