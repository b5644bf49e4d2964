#include "dns_config.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "process.hpp"
#include "text.hpp"

namespace standins {

namespace {

std::string tag_of(std::string_view ifname) { return fmt::format("# netsh:{}", ifname); }

bool is_nameserver_line(std::string_view line) {
  const auto fields = split_fields(line);
  return !fields.empty() && fields.front() == "nameserver";
}

// systemd-resolved keeps per-link servers, but only for the namespace it runs in:
// `ip netns exec` leaves /run shared, and resolved would apply our interface
// index to an interface of the first namespace.
bool resolved_serves_this_namespace() {
  struct stat socket_stat {};
  if (::stat("/run/systemd/resolve/io.systemd.Resolve", &socket_stat) != 0) return false;
  struct stat ours {};
  struct stat init {};
  return ::stat("/proc/self/ns/net", &ours) == 0 && ::stat("/proc/1/ns/net", &init) == 0 &&
         ours.st_ino == init.st_ino;
}

std::expected<void, std::string> apply_with_resolvectl(const std::string& ifname,
                                                       std::span<const std::string> servers) {
  const auto resolvectl = find_program("resolvectl", kSystemDirs);
  if (!resolvectl) return std::unexpected(std::string("No se encontró el programa resolvectl"));
  std::vector<std::string> args;
  if (servers.empty()) {
    args = {"revert", ifname};
  } else {
    args = {"dns", ifname};
    args.insert(args.end(), servers.begin(), servers.end());
  }
  auto finished = run(*resolvectl, args);
  if (!finished)
    return std::unexpected("No se pudieron establecer los servidores DNS: " + errno_text(finished.error()));
  if (finished->code != 0)
    return std::unexpected(
        fmt::format("No se pudieron establecer los servidores DNS: {}", shown(trim(finished->err))));
  return {};
}

std::expected<void, std::string> apply_to_resolver_file(const std::string& ifname,
                                                        std::span<const std::string> servers) {
  // Rewritten in place, never renamed over: under `ip netns exec` the path is a bind
  // mount of the namespace's own file, and a rename would fail or hit the host's.
  const int fd = ::open(kResolverFile, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return std::unexpected(fmt::format("No se pudo abrir {}: {}", kResolverFile, errno_text(errno)));
  std::string old_text;
  char buffer[8192];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) old_text.append(buffer, static_cast<size_t>(n));
  }
  const std::string text = rewrite_resolver(old_text, ifname, servers);
  bool ok = n == 0 && ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    ok = written > 0;
    if (ok) done += static_cast<size_t>(written);
  }
  const int error = errno;
  ::close(fd);
  if (!ok)
    return std::unexpected(fmt::format("No se pudo escribir {}: {}", kResolverFile, errno_text(error)));
  return {};
}

}  // namespace

std::string rewrite_resolver(std::string_view old_text, std::string_view ifname,
                             std::span<const std::string> servers) {
  const std::string tag = tag_of(ifname);
  std::string ours;
  for (const auto& server : servers) ours += fmt::format("nameserver {} {}\n", server, tag);
  std::string text;
  bool placed = false;
  for (const auto line : split_lines(old_text)) {
    const bool is_ours = is_nameserver_line(line) && trim(line).ends_with(" " + tag);
    if (is_ours) continue;
    if (!placed && is_nameserver_line(line)) {
      text += ours;
      placed = true;
    }
    text += line;
    text += '\n';
  }
  if (!placed) text += ours;
  return text;
}

std::expected<void, std::string> apply_dns(const std::string& ifname, std::span<const std::string> servers) {
  if (resolved_serves_this_namespace()) return apply_with_resolvectl(ifname, servers);
  return apply_to_resolver_file(ifname, servers);
}

}  // namespace standins
