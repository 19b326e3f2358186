// A test fixture for runs of the update driver: a work folder, an installed fake product of
// version 1.1 with its own product key, and a script that passes every check.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diff/patcher.h"
#include "script/update_worker.h"
#include "tests/fixtures/fake_product.h"
#include "tests/script/driver_run.h"
#include "tests/script/system_call_spy.h"
#include "tests/support/product_registry.h"
#include "tests/support/script_builder.h"
#include "tests/support/temp_folder.h"

using Strings = std::vector<std::string>;

// The last operating-system error a test starts with, to see whether a step recorded one.
constexpr DWORD kUntouchedOsError = 0xBEEF;

class UpdateRunTest : public ::testing::Test {
 public:
  void SetUp() override {
    runContext.m_workFolder = work.Path();
    runContext.m_followUpCommand.clear();
    runContext.m_selfRemoval = 1;
    runContext.m_lastOsError = kUntouchedOsError;
    registry.SetInstallFolder(install.Path());
    registry.CreateSubkey("PL");  // the installer's; the update records its new level there
    ASSERT_TRUE(InstallFakeProduct("1.1.0.0", install.Path()));
    script.productKeyName = registry.Name();
  }

  std::string ScriptPath() const { return work / "orbapatch.dat"; }

  // Writes the script as built, then runs the driver with the spy watching.
  void RunScript() { RunBytes(script.Build()); }
  void RunBytes(const Bytes& bytes) {
    ASSERT_TRUE(WriteFileBytes(ScriptPath(), bytes));
    RunDriver();
  }
  // Runs the driver on whatever the work folder holds.
  void RunDriver() {
    if (spy == nullptr) spy = std::make_unique<SystemCallSpy>();
    DriverRun run;
    run.SetBeforeGoAhead(beforeGoAhead);
    run.Run(worker);
    received = run.Received();
  }
  // The spy, created ahead of the run to set up failures.
  SystemCallSpy& Spy() {
    if (spy == nullptr) spy = std::make_unique<SystemCallSpy>();
    return *spy;
  }

  static Strings Passed() { return {"0 0", "3 0", "5 0"}; }

  TempFolder work;
  TempFolder install;
  ProductRegistry registry{"UpdateRun"};
  ScriptBuilder script;
  CRunContext runContext;
  CUpdateWorker worker{runContext, &ApplyDifference};
  std::unique_ptr<SystemCallSpy> spy;
  Strings received;
  std::function<void(WPARAM, LPARAM)> beforeGoAhead;  // see DriverRun
};
