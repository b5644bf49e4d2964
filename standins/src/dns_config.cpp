/*
 * Sets an interface's DNS servers in one of two ways: through resolvectl when the systemd-resolved
 * socket exists and the system services reach this namespace, or by rewriting the resolver file.
 * In the file, every server line added here ends in a "# netsh:IFNAME" tag. rewrite_resolver drops
 * the interface's old tagged lines and those of interfaces that are gone, and puts the new ones
 * before the first remaining nameserver line. update_resolver_file chooses how to write the file:
 * a rename over a regular file or over a link's target, or an in-place rewrite for a mount point.
 * The in-place rewrite first keeps a copy in the state folder, so an interrupted change can be
 * redone.
 */
#include "dns_config.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "fd.hpp"
#include "process.hpp"
#include "text.hpp"

namespace standins {

namespace fs = std::filesystem;

namespace {

std::string tag_of(std::string_view ifname) { return fmt::format("# netsh:{}", ifname); }

bool is_nameserver_line(std::string_view line) {
  const auto fields = split_fields(line);
  // The first field must be exactly "nameserver", so comment lines and other keywords never match.
  return !fields.empty() && fields.front() == "nameserver";
}

// The interface named by the tag that ends a server line of ours.
std::optional<std::string_view> tagged_interface(std::string_view line) {
  if (!is_nameserver_line(line)) return std::nullopt;
  line = trim(line);
  constexpr std::string_view kMark = " # netsh:";
  const auto at = line.rfind(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  const auto name = line.substr(at + kMark.size());
  if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
  return name;
}

bool resolved_serves_this_namespace() {
  struct stat socket_stat {};
  // Both conditions must hold: the resolved socket file exists, and
  // system_services_serve_this_namespace agrees.
  return ::stat("/run/systemd/resolve/io.systemd.Resolve", &socket_stat) == 0 &&
         system_services_serve_this_namespace();
}

std::expected<void, std::string> apply_with_resolvectl(const std::string& ifname,
                                                       std::span<const std::string> servers) {
  std::vector<std::string> args;
  // An empty list reverts the link's DNS settings rather than calling "dns" with no servers.
  if (servers.empty()) {
    args = {"revert", ifname};
  } else {
    args = {"dns", ifname};
    args.insert(args.end(), servers.begin(), servers.end());
  }
  return without_output(system_output("resolvectl", args, "No se pudieron establecer los servidores DNS"));
}

std::string error_text(const std::string& path, int error) {
  return fmt::format("No se pudo escribir {}: {}", path, errno_text(error));
}

bool write_at(int fd, std::string_view text, off_t offset) {
  while (!text.empty()) {
    // pwrite may write less than asked. The loop resumes from the advanced offset and retries on
    // EINTR. A zero-byte write counts as failure, so the loop cannot spin.
    const ssize_t n = ::pwrite(fd, text.data(), text.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return true;
}

bool is_mount_point(const std::string& path) {
  struct statx st {};
  // The mount-root bit is trusted only when the mask says the kernel reports it. Otherwise a zero
  // attribute would carry no meaning.
  return ::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &st) == 0 &&
         (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Written whole under a temporary name in the same folder, then renamed over.
std::expected<void, std::string> write_by_rename(const fs::path& path, const std::string& text,
                                                 const struct stat* old) {
  // The temporary file sits in the same folder, so the rename stays on one filesystem. The leading
  // dot hides it, and mkostemp replaces the XXXXXX.
  std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".netsh-XXXXXX")).string();
  Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(error_text(path.string(), errno));
  // The old file's permission bits and owner carry over. A new file gets 0644 and the creating
  // user as owner.
  const mode_t mode = old != nullptr ? (old->st_mode & 07777) : 0644;
  bool ok = write_at(fd.get(), text, 0) && ::fchmod(fd.get(), mode) == 0 &&
            (old == nullptr || ::fchown(fd.get(), old->st_uid, old->st_gid) == 0) && ::fsync(fd.get()) == 0 &&
            ::rename(temporary.c_str(), path.c_str()) == 0;
  // errno is taken right after the chain, so the message reports the failing step and not an error
  // set later by unlink.
  const int error = errno;
  if (!ok) {
    ::unlink(temporary.c_str());
    return std::unexpected(error_text(path.string(), error));
  }
  // Syncing the folder makes the rename itself durable. A failure here is ignored because the new
  // text is already in place.
  if (Fd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0)
    (void)::fsync(dir.get());
  return {};
}

std::expected<void, std::string> write_in_place(const std::string& path, const fs::path& state_dir,
                                                const std::function<std::string(std::string_view)>& rewrite) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(error_text(path, errno));
  const auto current = read_all(fd.get());
  if (!current) return std::unexpected(error_text(path, errno));
  // A copy left behind says the last change was cut short: it is redone from there.
  const fs::path saved = state_dir / "resolv.conf.saved";
  std::string base;
  if (Fd copy(::open(saved.c_str(), O_RDONLY | O_CLOEXEC)); copy.get() >= 0) {
    auto text = read_all(copy.get());
    if (!text) return std::unexpected(error_text(saved.string(), errno));
    base = std::move(*text);
  } else {
    // With no copy present, the current text becomes the base and is saved before anything is
    // changed.
    base = *current;
    if (auto kept = write_by_rename(saved, base, nullptr); !kept) return kept;
  }
  // The rewrite always starts from the saved base, so redoing an interrupted change gives the same
  // result as the first attempt.
  const std::string text = rewrite(base);

  // Every step leaves a whole text: the current one followed by blank lines, then
  // the new one followed by blank lines, then the new one alone.
  const size_t size = std::max(current->size(), text.size());
  // Example with a 100-byte current text and a 60-byte new one: size is 100, nothing is appended,
  // the new text plus 40 newlines overwrites the file, then it is truncated to 60. With 60 current
  // and 100 new: 40 newlines are appended first, then the new text overwrites all 100 bytes, and
  // the truncation changes nothing.
  bool ok =
      write_at(fd.get(), std::string(size - current->size(), '\n'), static_cast<off_t>(current->size())) &&
      write_at(fd.get(), text + std::string(size - text.size(), '\n'), 0) &&
      ::ftruncate(fd.get(), static_cast<off_t>(text.size())) == 0 && ::fsync(fd.get()) == 0;
  // The saved copy is removed only after the new text is synced; its absence marks the change as
  // finished.
  if (!ok) return std::unexpected(error_text(path, errno));
  ::unlink(saved.c_str());
  return {};
}

}  // namespace

std::string rewrite_resolver(std::string_view old_text, std::string_view ifname,
                             std::span<const std::string> servers,
                             const std::function<bool(std::string_view)>& interface_exists) {
  std::string ours;
  for (const auto& server : servers) ours += fmt::format("nameserver {} {}\n", server, tag_of(ifname));
  std::string text;
  bool placed = false;
  for (const auto line : split_lines(old_text)) {
    // This drops lines tagged for this interface and tagged lines whose interface no longer
    // exists. Untagged lines always stay.
    if (const auto owner = tagged_interface(line); owner && (*owner == ifname || !interface_exists(*owner)))
      continue;
    // The new servers go just before the first remaining nameserver line, so they come first in
    // order. With no such line, they are appended at the end.
    if (!placed && is_nameserver_line(line)) {
      text += ours;
      placed = true;
    }
    // Every kept line gets a newline, so a text without a final newline gains one.
    text += line;
    text += '\n';
  }
  if (!placed) text += ours;
  return text;
}

std::expected<void, std::string> update_resolver_file(
    const std::string& path, const fs::path& state_dir,
    const std::function<std::string(std::string_view)>& rewrite) {
  // Only a mount point takes the in-place path, because it cannot be renamed over.
  if (is_mount_point(path)) return write_in_place(path, state_dir, rewrite);
  // A link (as to a file that another program keeps) stays; its target is replaced.
  std::error_code error;
  // weakly_canonical resolves links, so the rename replaces the link's target and leaves the link
  // itself.
  const fs::path real = fs::weakly_canonical(path, error);
  if (error) return std::unexpected(error_text(path, error.value()));
  struct stat old {};
  if (::stat(real.c_str(), &old) != 0) {
    if (errno != ENOENT) return std::unexpected(error_text(path, errno));
    // A missing file is created from the rewrite of empty text, with mode 0644.
    return write_by_rename(real, rewrite(""), nullptr);
  }
  Fd fd(::open(real.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(error_text(path, errno));
  const auto text = read_all(fd.get());
  if (!text) return std::unexpected(error_text(path, errno));
  return write_by_rename(real, rewrite(*text), &old);
}

std::expected<void, std::string> apply_dns(const NetState& state, const std::string& ifname,
                                           std::span<const std::string> servers) {
  if (resolved_serves_this_namespace()) return apply_with_resolvectl(ifname, servers);
  return update_resolver_file(kResolverFile, state.dir(), [&](std::string_view old_text) {
    return rewrite_resolver(old_text, ifname, servers, [](std::string_view name) {
      // An interface counts as present when if_nametoindex returns a nonzero index for its name.
      return ::if_nametoindex(std::string(name).c_str()) != 0;
    });
  });
}

}  // namespace standins
