// Result of a tool operation: empty when it succeeded, else a message a packager can act on.
#pragma once
#include <string>
#include <utility>

namespace mkupdate {

class Status {
 public:
  Status() = default;
  static Status Fail(std::string message) { return Status(std::move(message)); }

  bool ok() const { return message_.empty(); }
  const std::string& message() const { return message_; }

 private:
  explicit Status(std::string message) : message_(std::move(message)) {
    if (message_.empty()) message_ = "unknown error";
  }
  std::string message_;
};

}  // namespace mkupdate
