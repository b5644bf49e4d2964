#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdint>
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

Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                     const ReadRefusals& refusals) {
  // Looked at before it is opened: opening a device can do something of its own
  // (a watchdog starts, a serial line drops), and opening a FIFO waits for a writer.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(last_error());
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(CoreError::io_other(refusals.not_regular));
  // Should something else take the file's place meanwhile, O_NONBLOCK makes the open
  // return at once and the second look refuses it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(last_error());
  }
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(CoreError::io_other(refusals.not_regular));
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes)
    return std::unexpected(CoreError::io_other(refusals.too_large));

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // A file that grows while it is read is held to the same bound.
    if (static_cast<std::size_t>(n) > max_bytes - bytes.size())
      return std::unexpected(CoreError::io_other(refusals.too_large));
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(bytes));
}

Result<void> write_regular_file(const std::filesystem::path& path, std::string_view bytes,
                                const std::string& not_regular) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return std::unexpected(CoreError::io_other(not_regular));
  // No O_TRUNC before the second look: a device that took the file's place is not
  // touched, and a FIFO without a reader fails the open at once (ENXIO).
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    if (errno == ENXIO) return std::unexpected(CoreError::io_other(not_regular));
    return std::unexpected(last_error());
  }
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(CoreError::io_other(not_regular));
  if (::ftruncate(fd.get(), 0) != 0) return std::unexpected(last_error());
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (fd.close() != 0) return std::unexpected(last_error());
  return {};
}

Result<void> replace_file_durably(const std::filesystem::path& target, std::string_view bytes) {
  // A name of its own for every save: an existing file or a planted link at a fixed
  // name (a save killed half-way leaves one) is never written through, and two
  // writers of one file never share a temporary file.
  std::string temp = target.string() + ".XXXXXX.tmp";
  Fd fd(::mkostemps(temp.data(), 4, O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
  auto fail = [&](int code) {
    (void)::unlink(temp.c_str());
    return std::unexpected(CoreError::io_errno(code));
  };
  // The folder holds the user's networks: the owner alone reads it, whatever the umask.
  if (::fchmod(fd.get(), 0600) != 0) return fail(errno);
  if (auto written = write_all(fd.get(), bytes); !written) {
    (void)::unlink(temp.c_str());
    return written;
  }
  if (::fsync(fd.get()) != 0 || fd.close() != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  // The rename has taken effect; syncing the folder only makes it survive a power
  // cut, and some file systems refuse fsync on a folder, so its failure is not one
  // of the save.
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return {};
}

Result<void> make_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) {
      // The umask can only take bits away; the owner needs all three.
      if (::chmod(partial.c_str(), 0700) != 0) return std::unexpected(last_error());
    } else if (errno != EEXIST) {
      return std::unexpected(last_error());
    }
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISDIR(st.st_mode)) return std::unexpected(CoreError::io_errno(ENOTDIR));
  // A folder that an earlier version made open to others is closed to them now.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid() && ::chmod(folder.c_str(), st.st_mode & 0700) != 0)
    return std::unexpected(last_error());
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
