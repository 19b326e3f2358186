// Shortens the updater's long pauses (Sleep of 100 ms or more) a hundredfold while it lives: the
// three-second wait before a retry question and the half-second polls of the running-product
// check. A campaign checks where a run ends, not how long it waits on the way.
#pragma once
#include <memory>

class ImportPatch;

class PauseShortener {
 public:
  PauseShortener();
  ~PauseShortener();
  PauseShortener(const PauseShortener&) = delete;
  PauseShortener& operator=(const PauseShortener&) = delete;

 private:
  std::unique_ptr<ImportPatch> m_sleep;
};
