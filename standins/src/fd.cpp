/*
 * Closes an owned descriptor when it goes out of scope. Reads a whole file by offset, leaving the
 * file position untouched.
 */
#include "fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace standins {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> read_all(int fd) {
  std::string text;
  char buffer[8192];
  off_t offset = 0;
  while (true) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // A zero-length read ends the loop, so an empty file yields an empty string.
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
}

}  // namespace standins
