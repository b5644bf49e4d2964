// An open file descriptor and the whole-file read that the stand-ins share.
#pragma once

#include <optional>
#include <string>

namespace standins {

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }

 private:
  int fd_;
};

// Everything from the start of `fd` (read by offset, so the file position is left
// alone), or none when a read fails: a /proc file of a process that ended between
// the open and the read fails with ESRCH.
std::optional<std::string> read_all(int fd);

}  // namespace standins
