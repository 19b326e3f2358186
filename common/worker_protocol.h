// The worker protocol: the update dialog's window messages, the kinds of message each job posts
// to it (the wParam; the lParam is the kind's value), and one helper for posting each kind. The
// numbers are the protocol's and never change.
#pragma once
#include <windows.h>

#include "common/worker.h"

// The dialog's window messages.
constexpr UINT kMsgStartExtraction = 0x9000;  // the dialog starts the extraction job
constexpr UINT kMsgStartUpdate = 0x9001;      // the dialog starts the update job
constexpr UINT kMsgExtraction = 0xA000;       // from the extraction job: an ExtractionMessage
constexpr UINT kMsgUpdate = 0xA100;           // from the update job: an UpdateMessage
constexpr UINT kMsgFinish = 0xB000;           // the dialog finishes the run

// What the extraction job posts.
enum ExtractionMessage : WPARAM {
  kExtractionStarting = 0,  // handshake before the first read
  kExtractionProgress = 1,  // lParam: percent of the entries done
  kExtractionDone = 2,      // the update script is complete
  kExtractionFailed = 3,    // lParam: the code; final
};

// What the update job posts.
enum UpdateMessage : WPARAM {
  kFileStepStarting = 0,      // handshake; lParam: the number of file records
  kFileRecordStarting = 1,    // handshake; lParam: the record's index from 1; its name is set
  kFileProgress = 2,          // lParam: percent of the record done; a handshake at 100
  kFileStepDone = 3,          // handshake
  kRegistryStepStarting = 4,  // handshake
  kUpdateSucceeded = 5,       // final
  kUpdateFailed = 6,          // lParam: the code; final
};

inline void HandshakeExtractionStart(CWorker& worker) { worker.Handshake(kExtractionStarting, 0); }
inline void PostExtractionProgress(const CWorker& worker, int percent) { worker.Post(kExtractionProgress, percent); }
inline void PostExtractionDone(const CWorker& worker) { worker.Post(kExtractionDone, 0); }
inline void PostExtractionFailure(const CWorker& worker, int code) { worker.Post(kExtractionFailed, code); }

inline void HandshakeFileStepStart(CWorker& worker, DWORD recordCount) {
  worker.Handshake(kFileStepStarting, static_cast<LPARAM>(recordCount));
}
inline void HandshakeFileRecordStart(CWorker& worker, DWORD index) {
  worker.Handshake(kFileRecordStarting, static_cast<LPARAM>(index));
}
inline void PostFileProgress(const CWorker& worker, unsigned percent) {
  worker.Post(kFileProgress, static_cast<LPARAM>(percent));
}
// The record is done: 100 percent, and the job waits until the dialog has shown it.
inline void HandshakeFileRecordDone(CWorker& worker) { worker.Handshake(kFileProgress, 100); }
inline void HandshakeFileStepDone(CWorker& worker) { worker.Handshake(kFileStepDone, 0); }
inline void HandshakeRegistryStepStart(CWorker& worker) { worker.Handshake(kRegistryStepStarting, 0); }
inline void PostUpdateSuccess(const CWorker& worker) { worker.Post(kUpdateSucceeded, 0); }
inline void PostUpdateFailure(const CWorker& worker, int code) { worker.Post(kUpdateFailed, code); }

// The patcher's progress of one file, posted straight to window (none when it is null), which
// takes it as the update job's kFileProgress.
inline void PostFileProgress(HWND window, UINT message, unsigned percent) {
  if (window != nullptr) ::PostMessageA(window, message, kFileProgress, static_cast<LPARAM>(percent));
}
