#include "script/update_driver.h"

#include "common/error_codes.h"
#include "common/paths.h"
#include "common/work_folder_names.h"
#include "common/worker_protocol.h"
#include "framework/fault_recovery.h"
#include "framework/handles.h"
#include "script/confirmation.h"
#include "script/file_update_step.h"
#include "script/patch_level_check.h"
#include "script/product_key.h"
#include "script/registry_update_step.h"
#include "script/running_product_check.h"
#include "script/script_format.h"
#include "script/update_lock.h"
#include "script/update_worker.h"
#include "script/version_check.h"

namespace {

// Reads a text of length bytes into a zero-filled buffer one byte longer; the text ends at its
// first zero byte. A short read is no error: the text is then shorter.
int ReadText(HANDLE script, WORD length, int readFailure, std::string& text, CRunContext& run) {
  if (length == 0) return code::kOk;
  CHeapBlock buffer(length + 1u, true);
  if (!buffer.IsValid()) return code::kNoMemory;
  DWORD read = 0;
  if (!::ReadFile(script, buffer.Get(), length, &read, nullptr)) {
    run.RecordLastOsError();
    return readFailure;
  }
  text = buffer.Get<char>();
  return code::kOk;
}

// Everything from reading the header to recording the patch level: 0, or the code to post.
int RunOpenScript(CUpdateWorker& worker, HANDLE script) {
  CRunContext& run = worker.Run();
  UpdateSettings& settings = worker.m_settings;
  script::Header header = {};
  DWORD read = 0;
  if (!::ReadFile(script, &header, sizeof header, &read, nullptr)) {
    run.RecordLastOsError();
    return code::kScriptReadHeader;
  }
  // A short header is refused even when its first bytes happen to match its size field.
  if (read != sizeof header || header.headerSize != read) return code::kScriptHeaderSize;
  if (header.signature != script::kScriptSignature) return code::kScriptSignature;

  // Set before any text is read, so that every later failure keeps the script's choice.
  run.m_selfRemoval = (header.flags & script::kFlagSelfRemoval) != 0 ? 1 : 0;
  settings.patchLevelSlot = header.patchLevelSlot;
  settings.requiredPatchLevel = header.requiredPatchLevel;
  settings.newPatchLevel = header.newPatchLevel;
  settings.fileRecordCount = header.fileRecordCount;
  settings.registryRecordCount = header.registryRecordCount;

  std::string question;
  if (const int result =
          ReadText(script, header.productKeyNameLength, code::kScriptReadProductKey, settings.productKeyName, run)) {
    return result;
  }
  if (const int result =
          ReadText(script, header.mutexListLength, code::kScriptReadMutexList, settings.mutexList, run)) {
    return result;
  }
  if (const int result =
          ReadText(script, header.followUpProgramLength, code::kScriptReadFollowUp, settings.followUpProgram, run)) {
    return result;
  }
  if (!run.m_followUpCommand.empty()) settings.followUpProgram = run.m_followUpCommand;
  if (const int result = ReadText(script, header.completionMessageLength, code::kScriptReadCompletion,
                                  settings.completionMessage, run)) {
    return result;
  }
  if (const int result =
          ReadText(script, header.errorNoteLength, code::kScriptReadNoteOrQuestion, settings.errorNote, run)) {
    return result;
  }
  if (const int result =
          ReadText(script, header.confirmationQuestionLength, code::kScriptReadNoteOrQuestion, question, run)) {
    return result;
  }

  // Before anything of the product is looked at: a second copy leaves the product, and the
  // executable that the first copy runs from, to the first.
  switch (TakeUpdateLock(settings.productKeyName, worker.m_updateLock)) {
    case UpdateLock::kTaken:
      break;
    case UpdateLock::kHeldElsewhere:
      run.m_selfRemoval = 0;
      return code::kCancelled;
    case UpdateLock::kCannotBeMade: {
      // Whether another run holds it cannot be known: nothing goes on, and the executable stays.
      // A key too long for its lock's name is one that no path can open, and says so.
      run.m_selfRemoval = 0;
      std::string folder;
      if (const int result = LookUpInstallFolder(worker, folder)) return result;
      return code::kCancelled;
    }
  }
  if (!question.empty() && !AskConfirmation(question)) return code::kCancelled;
  if (!CheckProductVersion(worker)) return code::kCancelled;
  if (const int result = CheckPatchLevel(worker)) return result;
  if (const int result = CheckRunningProduct(worker)) return result;

  HandshakeFileStepStart(worker, settings.fileRecordCount);
  if (const int result = RunFileUpdateStep(worker, script)) return result;
  HandshakeFileStepDone(worker);
  if (const int result = RunRegistryUpdateStep(worker, script)) return result;
  return RecordPatchLevel(worker);
}

int RunOpenScriptGuarded(CUpdateWorker& worker, HANDLE script) {
  int result = code::kOk;
  if (!RunRecoverable(kFaultNoMemory, [&] { result = RunOpenScript(worker, script); })) return code::kNoMemory;
  return result;
}

void RunUpdateDriver(CUpdateWorker& worker) {
  const std::string path = AppendToFolder(worker.Run().m_workFolder, kScriptFileName);
  CHandle script(::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!script.IsValid()) {
    PostUpdateFailure(worker, code::kScriptOpen);
    return;
  }
  const int result = RunOpenScriptGuarded(worker, script.Get());
  // The product is done with: the next update of it may start, even as this run's follow-up
  // program, before this run's dialog has ended.
  worker.m_updateLock.Close();
  if (result == code::kOk) {
    script.Close();
    PostUpdateSuccess(worker);
  } else {
    // Declining the confirmation question ends here too: the script is closed and deleted.
    PostUpdateFailure(worker, result);
    script.Close();
  }
  ::DeleteFileA(path.c_str());
}

}  // namespace

UINT __cdecl UpdateDriverThread(LPVOID param) {
  auto* worker = static_cast<CUpdateWorker*>(param);
  if (worker == nullptr) return 0;
  if (!RunRecoverable(kFaultNoMemory, [worker] { RunUpdateDriver(*worker); })) {
    PostUpdateFailure(*worker, code::kNoMemory);  // the script path could not be formed
  }
  return 0;
}
