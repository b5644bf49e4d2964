#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Writes the whole file and forces it to disk.
Result<void> write_synced(const std::filesystem::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::unexpected(last_error());
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
  if (fd.close() != 0) return std::unexpected(last_error());
  return {};
}

// Who the result is for: pkexec names its caller; without it, the real user.
uid_t starting_user() {
  if (::getuid() == 0) {
    if (const char* text = std::getenv("PKEXEC_UID")) {  // NOLINT(concurrency-mt-unsafe): single-threaded worker
      uid_t uid = 0;
      const auto* end = text + std::strlen(text);
      const auto [rest, ec] = std::from_chars(text, end, uid);
      if (ec == std::errc() && rest == end && rest != text) return uid;
    }
  }
  return ::getuid();
}

gid_t primary_group(uid_t user) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::array<char, 4096> buffer{};
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->pw_gid;
  return static_cast<gid_t>(-1);  // leave the group as it is
}

bool is_users_own_file(const struct stat& st, uid_t user) {
  return S_ISREG(st.st_mode) && st.st_uid == user && st.st_nlink == 1;
}

// Opens `folder` one component at a time, refusing a symbolic link at every step.
Result<Fd> open_folder_no_follow(const std::filesystem::path& folder) {
  Fd current(::open(folder.is_absolute() ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) return std::unexpected(last_error());
  for (const auto& part : folder.relative_path()) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    Fd next(::openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return std::unexpected(last_error());
    current = std::move(next);
  }
  return current;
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
  if (auto written = write_synced(temp, bytes); !written) return written;
  if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
  // The rename has taken effect; syncing the folder only makes it survive a power
  // cut, and some file systems refuse fsync on a folder, so its failure is not one
  // of the save.
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return {};
}

Result<void> write_result_file(const std::filesystem::path& path, std::string_view bytes) {
  const uid_t user = starting_user();
  auto folder = open_folder_no_follow(path.parent_path());
  if (!folder) return std::unexpected(std::move(folder.error()));
  struct stat st {};
  if (::fstat(folder->get(), &st) != 0) return std::unexpected(last_error());
  // A folder of a third user could have the file swapped under us.
  if (st.st_uid != user && st.st_uid != 0) return std::unexpected(CoreError::io_errno(EPERM));
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::unexpected(CoreError::io_errno(EISDIR));

  Fd fd;
  if (::fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!is_users_own_file(st, user)) return std::unexpected(CoreError::io_errno(EPERM));
    // O_NONBLOCK: should a FIFO take the file's place meanwhile, opening it fails
    // or returns at once, and the check below refuses it.
    fd = Fd(::openat(folder->get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(last_error());
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return std::unexpected(last_error());
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino || !is_users_own_file(opened, user))
      return std::unexpected(CoreError::io_errno(EPERM));
    if (::ftruncate(fd.get(), 0) != 0) return std::unexpected(last_error());
  } else {
    if (errno != ENOENT) return std::unexpected(last_error());
    fd = Fd(::openat(folder->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return std::unexpected(last_error());
    // Readable and removable by the user, whatever our umask and identity.
    if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(last_error());
    if (::geteuid() != user && ::fchown(fd.get(), user, primary_group(user)) != 0)
      return std::unexpected(last_error());
  }
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (fd.close() != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace netcore::platform
