#include "files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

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

bool is_ours(const struct stat& st) { return st.st_uid == ::geteuid(); }

bool same_entry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in `folder` (AT_FDCWD for a whole path) still names the entry
// open as `fd`, a link not followed: after taking a lock, the lock is worth only
// as much as that.
bool still_named(int folder, const char* name, int fd) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_entry(opened, named);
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

// The file `name` relative to the folder `at` (or a whole path with AT_FDCWD); with
// `not_own`, only a file of the user we run as.
Result<std::optional<std::string>> read_regular_at(int at, const char* name, std::size_t max_bytes,
                                                   const ReadRefusals& refusals, const std::string* not_own) {
  // Looked at before it is opened: opening a device can do something of its own
  // (a watchdog starts, a serial line drops), and opening a FIFO waits for a writer.
  struct stat st {};
  if (::fstatat(at, name, &st, 0) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(last_error());
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(CoreError::io_other(refusals.not_regular));
  // Should something else take the file's place meanwhile, O_NONBLOCK makes the open
  // return at once and the second look refuses it.
  Fd fd(::openat(at, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(last_error());
  }
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(CoreError::io_other(refusals.not_regular));
  if (not_own != nullptr && !is_ours(st)) return std::unexpected(CoreError::io_other(*not_own));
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

}  // namespace

Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                     const ReadRefusals& refusals) {
  return read_regular_at(AT_FDCWD, path.c_str(), max_bytes, refusals, nullptr);
}

Result<std::optional<std::string>> read_regular_file_in(const Folder& folder, const std::string& name,
                                                        std::size_t max_bytes, const ReadRefusals& refusals,
                                                        const std::string& not_own) {
  return read_regular_at(folder.handle(), name.c_str(), max_bytes, refusals, &not_own);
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

Folder::Folder(Folder&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

Folder::~Folder() {
  if (handle_ >= 0) ::close(handle_);
}

Result<std::optional<Folder>> open_own_folder(const std::filesystem::path& folder,
                                              const std::string& not_own) {
  Fd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<Folder>();
    return std::unexpected(last_error());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (!is_ours(st)) return std::unexpected(CoreError::io_other(not_own));
  return std::optional<Folder>(Folder(fd.release()));
}

namespace {

// A new file "<name>.XXXXXX.tmp" in the folder, empty, 0600 whatever the umask,
// and locked, so that removing leftovers cannot take it from under this save.
Result<std::pair<Fd, std::string>> make_locked_temp_file(int folder, const std::string& name) {
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<unsigned char, 6> random{};
    if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size()))
      return std::unexpected(last_error());
    std::string temp = name + ".";
    for (const unsigned char r : random) temp += kLetters[r % kLetters.size()];
    temp += ".tmp";
    Fd fd(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(last_error());
    }
    // The umask may have taken the owner's own bits away.
    if (::fchmod(fd.get(), 0600) != 0) {
      const int code = errno;
      (void)::unlinkat(folder, temp.c_str(), 0);
      return std::unexpected(CoreError::io_errno(code));
    }
    // Where the file system has no locks (some network ones), the cleanup cannot
    // take one either and leaves every temporary file alone: the save goes on.
    (void)::flock(fd.get(), LOCK_EX);
    // A cleanup that locked the file before us has removed it: start afresh.
    if (still_named(folder, temp.c_str(), fd.get())) return std::pair{std::move(fd), std::move(temp)};
  }
  return std::unexpected(CoreError::io_errno(EEXIST));
}

}  // namespace

Result<void> replace_file_durably(const Folder& folder, const std::string& name, std::string_view bytes) {
  // A name of its own for every save: an existing file or a planted link at a fixed
  // name is never written through, and two writers of one file never share a
  // temporary file.
  auto made = make_locked_temp_file(folder.handle(), name);
  if (!made) return std::unexpected(std::move(made.error()));
  auto& [fd, temp] = *made;
  auto fail = [&](int code) {
    (void)::unlinkat(folder.handle(), temp.c_str(), 0);
    return std::unexpected(CoreError::io_errno(code));
  };
  if (auto written = write_all(fd.get(), bytes); !written) {
    (void)::unlinkat(folder.handle(), temp.c_str(), 0);
    return written;
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  // Still locked while it is renamed; the bytes are on disk, so closing it after
  // the rename can lose nothing.
  if (::renameat(folder.handle(), temp.c_str(), folder.handle(), name.c_str()) != 0) return fail(errno);
  fd.reset();
  // The rename has taken effect; syncing the folder only makes it survive a power
  // cut, and some file systems refuse fsync on a folder, so its failure is not one
  // of the save.
  Fd dir(::openat(folder.handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return {};
}

namespace {

// Opens the entry `name` of `folder` without following a link and takes its lock
// without waiting; none when it is not what `wanted` describes or is held.
Fd open_unheld(int folder, const char* name, const struct stat& wanted) {
  // Writable for a file: a network file system may lock only what is open for writing.
  const int flags = S_ISDIR(wanted.st_mode) ? O_RDONLY | O_DIRECTORY : O_RDWR | O_NONBLOCK | O_NOCTTY;
  Fd fd(::openat(folder, name, flags | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return {};
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !same_entry(opened, wanted)) return {};
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {};
  // Locked now: the name must still be the entry looked at, not a newer one.
  if (!still_named(folder, name, fd.get())) return {};
  return fd;
}

// The names in an opened folder, but "." and "..", that `keep` accepts: tested as
// they are read, since a shared folder (the temporary one) may hold any number of
// names of others.
std::vector<std::string> names_in(int folder, const std::function<bool(std::string_view)>& keep) {
  std::vector<std::string> names;
  Fd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.get() < 0) return names;
  DIR* dir = ::fdopendir(listing.get());
  if (dir == nullptr) return names;
  (void)listing.release();                        // the stream owns it now
  while (const dirent* entry = ::readdir(dir)) {  // NOLINT(concurrency-mt-unsafe): a stream of its own
    const std::string_view name = entry->d_name;
    if (name != "." && name != ".." && keep(name)) names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// Removes the entries of an opened folder, then the folder itself from `parent`.
// A leftover goes only when it holds regular files of ours alone; a folder of a
// live apply with whatever it and the worker put there.
void remove_folder_with_files(int parent, const char* name, int folder, bool leftover) {
  const auto inner = names_in(folder, [](std::string_view) { return true; });
  for (const std::string& entry : inner) {
    struct stat st {};
    if (::fstatat(folder, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) return;
    if (leftover && (!S_ISREG(st.st_mode) || !is_ours(st))) return;
  }
  for (const std::string& entry : inner) (void)::unlinkat(folder, entry.c_str(), 0);
  (void)::unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

Result<LockedFolder> make_locked_folder(const std::filesystem::path& parent, std::string_view prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(path.data()) == nullptr) return std::unexpected(last_error());
    // A cleanup that locked the folder before us has removed it: start afresh.
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(last_error());
    }
    // Without locks on the file system the cleanup leaves every folder alone.
    (void)::flock(fd.get(), LOCK_EX);
    if (still_named(AT_FDCWD, path.c_str(), fd.get()))
      return LockedFolder{std::move(path), Folder(fd.release())};
  }
  return std::unexpected(CoreError::io_errno(EEXIST));
}

void remove_locked_folder(const LockedFolder& made) {
  const Fd parent(::open(made.path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() >= 0)
    remove_folder_with_files(parent.get(), made.path.filename().c_str(), made.folder.handle(), false);
}

bool is_temp_name(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() != prefix.size() + 6 + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix))
    return false;
  return std::ranges::all_of(name.substr(prefix.size(), 6),
                             [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

void remove_leftovers(const Folder& folder, Leftover kind,
                      const std::function<bool(std::string_view)>& leftover) {
  const int dir = folder.handle();
  for (const std::string& name : names_in(dir, leftover)) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !is_ours(st)) continue;
    if (!(kind == Leftover::files ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode))) continue;
    const Fd held = open_unheld(dir, name.c_str(), st);
    if (held.get() < 0) continue;
    if (kind == Leftover::folders)
      remove_folder_with_files(dir, name.c_str(), held.get(), true);
    else
      (void)::unlinkat(dir, name.c_str(), 0);
  }
}

void remove_leftovers(const std::filesystem::path& folder, Leftover kind,
                      const std::function<bool(std::string_view)>& leftover) {
  Fd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) remove_leftovers(Folder(dir.release()), kind, leftover);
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
