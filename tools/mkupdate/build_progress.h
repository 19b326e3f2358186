// What a build shows while it works. On a terminal: one line, rewritten, with the phase, files
// and bytes done, the largest file in work with its own phase, and the time left. Elsewhere (a
// build pipeline's log): one line when each phase ends. Safe to call from any worker thread.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace mkupdate {

class BuildProgress {
 public:
  // out null: nothing is shown. terminal: whether out is one (the rewritten line).
  BuildProgress(std::FILE* out, bool terminal);

  // unit names what the phase counts ("file", "update"); no bytes: the phase counts none.
  void BeginPhase(const std::string& name, uint64_t files, uint64_t bytes, const char* unit = "file");
  // A file taken up (bytes: its share of the phase's bytes) and what it is doing.
  void FileBegun(size_t id, const std::string& name, uint64_t bytes);
  void FileWorking(size_t id, const char* step, int perMille);
  void FileDone(size_t id);
  // Bytes done outside files (a phase that counts bytes only).
  void BytesDone(uint64_t bytes);
  // summary follows the phase's figures in its last line.
  void EndPhase(const std::string& summary = std::string());
  // A line of its own (a warning), shown without tearing the progress line.
  void Line(const std::string& text);

 private:
  struct Working {
    std::string name;
    uint64_t bytes;
    const char* step;
    int perMille;
  };
  void DrawLocked(bool force);
  std::string FiguresLocked() const;

  std::FILE* out_;
  bool terminal_;
  // Whether the line is drawn at all: elsewhere what is done need not be counted, and the jobs
  // do not queue for the lock to count it.
  bool drawing_;
  std::mutex mutex_;
  std::string phase_;
  const char* unit_ = "file";
  uint64_t files_ = 0, bytes_ = 0, filesDone_ = 0, bytesDone_ = 0;
  std::map<size_t, Working> working_;
  std::chrono::steady_clock::time_point start_, lastDraw_;
  bool drawn_ = false;
};

// "1 file", "2 files"; plural given where it is not singular + "s" ("1 entry", "3 entries").
std::string Counted(uint64_t count, const std::string& singular, const std::string& plural = std::string());
// "1.5 GB", "12.0 MB", "800 bytes".
std::string ShownBytes(uint64_t bytes);
// "2 min 05 s", "12 s".
std::string ShownDuration(double seconds);

}  // namespace mkupdate
