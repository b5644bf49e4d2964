#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "linux/fd.hpp"

namespace netcore::platform {

namespace {

CoreError last_error() { return CoreError::io_errno(errno); }

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> write_whole(const std::filesystem::path& path, std::string_view bytes, int extra_flags,
                         bool sync) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | extra_flags, 0666));
  if (fd.get() < 0) return std::unexpected(last_error());
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (sync && ::fsync(fd.get()) != 0) return std::unexpected(last_error());
  if (fd.close() != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(last_error());
  }
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(bytes));
}

Result<void> replace_file_durably(const std::filesystem::path& temp, const std::filesystem::path& target,
                                  std::string_view bytes) {
  if (auto written = write_whole(temp, bytes, 0, true); !written) return written;
  if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
  // The rename has taken effect; syncing the folder only makes it survive a power
  // cut, and some file systems refuse fsync on a folder, so its failure is not one
  // of the save.
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return {};
}

Result<void> write_file_no_follow(const std::filesystem::path& path, std::string_view bytes) {
  return write_whole(path, bytes, O_NOFOLLOW, false);
}

}  // namespace netcore::platform
