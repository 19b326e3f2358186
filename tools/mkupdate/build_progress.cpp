// The line is redrawn at most ten times a second with a carriage return and an erase to the end
// of the line; the time left is the time so far scaled by the bytes still to do.
#include "build_progress.h"

#include <cinttypes>
#include <vector>

#include "console.h"

namespace mkupdate {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr uint64_t kLargeFile = uint64_t(16) << 20;  // its own phase is worth showing

// The steady clock does not jump when the system time is set, so elapsed times cannot turn
// negative.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::string Counted(uint64_t count, const std::string& singular, const std::string& plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural.empty() ? singular + "s" : plural);
}

// Units are powers of 1000, not 1024: 1536 bytes show as "1.5 kB".
std::string ShownBytes(uint64_t bytes) {
  char text[32];
  if (bytes >= 1000000000ull) {
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  } else if (bytes >= 1000000ull) {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  } else if (bytes >= 1000ull) {
    std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%" PRIu64 " bytes", bytes);
  }
  return text;
}

// From ten seconds on, the unit is chosen after rounding to whole seconds: 59.6 becomes 60 and
// shows as "1 min 00 s", and 3725 shows as "1 h 02 min".
std::string ShownDuration(double seconds) {
  char text[32];
  long whole = static_cast<long>(seconds + 0.5);
  if (seconds < 10) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else if (whole < 60) {
    std::snprintf(text, sizeof text, "%ld s", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld h %02ld min", whole / 3600, whole / 60 % 60);
  }
  return text;
}

BuildProgress::BuildProgress(std::FILE* out, bool terminal)
    : out_(out), terminal_(terminal), drawing_(out != nullptr && terminal) {}

// Starts all counts and the clock afresh and draws at once, whatever the redraw interval. Only the
// pointer to unit is kept, so the text must live as long as the phase; a literal does.
void BuildProgress::BeginPhase(const std::string& name, uint64_t files, uint64_t bytes, const char* unit) {
  std::lock_guard<std::mutex> lock(mutex_);
  phase_ = name;
  unit_ = unit;
  files_ = files;
  bytes_ = bytes;
  filesDone_ = bytesDone_ = 0;
  working_.clear();
  start_ = std::chrono::steady_clock::now();
  DrawLocked(true);
}

void BuildProgress::FileBegun(size_t id, const std::string& name, uint64_t bytes) {
  if (!drawing_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  working_[id] = Working{name, bytes, nullptr, 0};
  DrawLocked(false);
}

void BuildProgress::FileWorking(size_t id, const char* step, int perMille) {
  if (!drawing_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = working_.find(id);
  if (it == working_.end()) return;
  it->second.step = step;
  it->second.perMille = perMille;
  DrawLocked(false);
}

void BuildProgress::FileDone(size_t id) {
  if (!drawing_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = working_.find(id);
  if (it != working_.end()) {
    bytesDone_ += it->second.bytes;
    working_.erase(it);
  }
  ++filesDone_;
  DrawLocked(false);
}

void BuildProgress::BytesDone(uint64_t bytes) {
  if (!drawing_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  bytesDone_ += bytes;
  DrawLocked(false);
}

void BuildProgress::EndPhase(const std::string& summary) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (out_ == nullptr) return;
  std::string line = "mkupdate: " + phase_ + ": ";
  if (files_ > 0) line += Counted(files_, unit_) + ", ";
  if (bytes_ > 0) line += ShownBytes(bytes_) + ", ";
  line += "in " + ShownDuration(SecondsSince(start_));
  if (!summary.empty()) line += "; " + summary;
  std::fprintf(out_, "%s%s\n", terminal_ && drawn_ ? "\r\033[K" : "", line.c_str());
  std::fflush(out_);
  drawn_ = false;
}

void BuildProgress::Line(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (out_ == nullptr) return;
  std::fprintf(out_, "%s%s\n", terminal_ && drawn_ ? "\r\033[K" : "", text.c_str());
  std::fflush(out_);
  drawn_ = false;
  DrawLocked(true);
}

std::string BuildProgress::FiguresLocked() const {
  std::vector<std::string> parts;
  if (files_ > 0) parts.push_back(std::to_string(filesDone_) + "/" + Counted(files_, unit_));
  uint64_t partly = 0;
  const Working* largest = nullptr;
  for (const auto& [id, file] : working_) {
    partly += file.bytes * static_cast<uint64_t>(file.perMille) / 1000;
    if (largest == nullptr || file.bytes > largest->bytes) largest = &file;
  }
  uint64_t done = bytesDone_ + partly;
  if (bytes_ > 0) parts.push_back(ShownBytes(done) + " of " + ShownBytes(bytes_));
  if (largest != nullptr && largest->step != nullptr && largest->bytes >= kLargeFile) {
    parts.push_back(largest->name + ": " + largest->step + " " + std::to_string(largest->perMille / 10) + "%");
  }
  double elapsed = SecondsSince(start_);
  if (bytes_ > 0 && done > 0 && done < bytes_ && elapsed >= 2) {
    parts.push_back(ShownDuration(elapsed * double(bytes_ - done) / double(done)) + " left");
  }
  std::string line = phase_ + ":";
  for (size_t i = 0; i < parts.size(); ++i) line += (i == 0 ? " " : ", ") + parts[i];
  return line;
}

void BuildProgress::DrawLocked(bool force) {
  if (out_ == nullptr || !terminal_ || phase_.empty()) return;
  auto now = std::chrono::steady_clock::now();
  if (!force && drawn_ && now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  std::string line = "mkupdate: " + FiguresLocked();
  // A line longer than the terminal would wrap, and the carriage return would rewrite its last
  // part only: cut at a character boundary.
  size_t width = TerminalColumns(out_);
  size_t columns = width > 1 ? width - 1 : 79;
  size_t cut = 0, characters = 0;
  while (cut < line.size() && characters < columns) {
    ++cut;
    while (cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) ++cut;
    ++characters;
  }
  line.resize(cut);
  std::fprintf(out_, "\r\033[K%s", line.c_str());
  std::fflush(out_);
  drawn_ = true;
}

}  // namespace mkupdate
