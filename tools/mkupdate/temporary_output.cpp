// Temporary names come from mkstemp. The names still open sit in a fixed table of slots that a
// signal handler can walk without locks or allocation: unlink is safe to call there.
#include "temporary_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace mkupdate {
namespace {

constexpr int kSlots = 256;
constexpr size_t kPathBytes = 4096;

// used reserves the slot; ready says that path is complete. The signal handler looks at ready
// alone.
struct Slot {
  std::atomic<bool> used{false};
  std::atomic<bool> ready{false};
  char path[kPathBytes];
};
Slot slots[kSlots];

int ClaimSlot(const std::string& path) {
  // The strict limit leaves room for the terminating null. With -1 the file is still removed by
  // its owner, but not by the signal handler.
  if (path.size() >= kPathBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    // exchange tests and claims in one step, so two threads cannot get the same slot.
    if (slots[i].used.exchange(true)) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].ready.store(true);
    return i;
  }
  return -1;
}

void ReleaseSlot(int slot) {
  if (slot < 0) return;
  // ready goes first; otherwise a new owner could be copying its path while the handler reads it.
  slots[slot].ready.store(false);
  slots[slot].used.store(false);
}

extern "C" void RemoveAndReraise(int signal) {
  for (Slot& slot : slots) {
    if (slot.ready.load()) unlink(slot.path);
  }
  // Restoring the default action and raising again lets the parent see that the signal ended the
  // process.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

TemporaryOutput::~TemporaryOutput() { Remove(); }

void TemporaryOutput::Remove() {
  if (path_.empty()) return;
  unlink(path_.c_str());
  ReleaseSlot(slot_);
  slot_ = -1;
  path_.clear();
}

Status TemporaryOutput::Create(const std::string& finalPath, bool executable) {
  Remove();
  finalPath_ = finalPath;
  std::string pattern = finalPath + ".partial-XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) return Status::Fail("cannot write " + finalPath + ": " + std::strerror(errno));
  slot_ = ClaimSlot(pattern);
  path_ = pattern;
  // The umask can only be read by setting it. mkstemp creates files with 0600; under a umask of
  // 022 they become 0644 or 0755.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, (executable ? 0777 : 0666) & ~mask);
  close(fd);
  return Status();
}

Status TemporaryOutput::Commit() {
  if (std::rename(path_.c_str(), finalPath_.c_str()) != 0) {
    // path_ is kept, so the destructor still removes the file.
    return Status::Fail("cannot write " + finalPath_ + ": " + std::strerror(errno));
  }
  ReleaseSlot(slot_);
  slot_ = -1;
  path_.clear();
  return Status();
}

void RemoveTemporaryOutputsOnSignals() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, RemoveAndReraise);
}

}  // namespace mkupdate
