/*
 * Keeps netsh's memory between runs as small text files, in a folder under kStateRoot named by the
 * network namespace cookie. It also finds and stops the udhcpc client started for an interface.
 * NetState::open creates and checks that folder. The DNS and lease files begin with "ifindex N",
 * so a file left by an earlier interface of the same name is ignored. Writes go to a temporary
 * file that is then renamed over the old one. StateLock serialises callers with flock on a "lock"
 * file in the same folder. detach_dhcp_client belongs under that lock, and end_dhcp_client after
 * it is released.
 */
#include "net_state.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "fd.hpp"
#include "inet.hpp"
#include "process.hpp"
#include "text.hpp"

namespace standins {

namespace fs = std::filesystem;

namespace {

// A failed read is no text, never a throw (as a stream's would be).
std::optional<std::string> read_small_file(const fs::path& path) {
  // With O_NONBLOCK, opening a FIFO with no writer returns at once instead of waiting.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  auto text = read_all(fd.get());
  // A file over 65536 bytes is treated like a failed read.
  if (!text || text->size() > 65536) return std::nullopt;
  return text;
}

// Written whole to a temporary name, then renamed: a reader never sees half a file.
std::expected<void, std::string> write_state_file(const fs::path& path, const std::string& text) {
  // The temporary file sits beside the target, so the rename stays on one file system and replaces
  // the target in one step.
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // The stream's state carries both an open failure and a write failure, so this one check
    // reports either.
    if (!out.flush()) return std::unexpected(fmt::format("no se pudo escribir {}", temporary.string()));
  }
  std::error_code error;
  // The error_code overload reports failure through `error` instead of throwing.
  fs::rename(temporary, path, error);
  if (error)
    return std::unexpected(fmt::format("no se pudo escribir {}: {}", path.string(), error.message()));
  return {};
}

// A state file: "ifindex N" on its first line, then one entry per line. Entries of
// a file written for another interface index, and entries that are not addresses,
// are not taken.
std::optional<std::vector<std::string>> read_entries(const fs::path& path, unsigned ifindex) {
  const auto text = read_small_file(path);
  if (!text) return std::nullopt;
  const auto lines = split_lines(*text);
  // An empty file, or a header naming another index, reads as nothing recorded. Example: for
  // ifindex 7 the first line must be exactly "ifindex 7".
  if (lines.empty() || lines.front() != fmt::format("ifindex {}", ifindex)) return std::nullopt;
  return std::vector<std::string>(lines.begin() + 1, lines.end());
}

std::string entries_text(unsigned ifindex, const std::vector<std::string>& entries) {
  std::string text = fmt::format("ifindex {}\n", ifindex);
  // Each entry ends with a newline, and an empty list still writes the header line.
  for (const auto& entry : entries) text += entry + "\n";
  return text;
}

std::vector<std::string> addresses_only(std::vector<std::string>::const_iterator begin,
                                        std::vector<std::string>::const_iterator end) {
  std::vector<std::string> servers;
  for (auto it = begin; it != end; ++it) {
    // canonical_ip both filters and normalises: non-addresses are dropped, and the rest are
    // rewritten in standard text.
    if (auto server = canonical_ip(*it)) servers.push_back(std::move(*server));
  }
  return servers;
}

// A process that has ended but was not yet reaped (a zombie) counts as gone.
bool process_alive(int pid) {
  const auto stat = read_small_file(fmt::format("/proc/{}/stat", pid));
  if (!stat) return false;
  const auto paren = stat->rfind(')');
  // The process name sits in parentheses and may itself hold ')', so the last ')' is used. The
  // state letter comes one space after it, at paren + 2.
  return paren != std::string::npos && paren + 2 < stat->size() && (*stat)[paren + 2] != 'Z';
}

}  // namespace

bool system_services_serve_this_namespace() {
  struct stat ours {};
  struct stat init {};
  // Either stat failing reads as not sharing PID 1's namespace.
  return ::stat("/proc/self/ns/net", &ours) == 0 && ::stat("/proc/1/ns/net", &init) == 0 &&
         ours.st_ino == init.st_ino && ours.st_dev == init.st_dev;
}

std::optional<std::uint64_t> current_namespace_cookie() {
  // SO_NETNS_COOKIE reports the namespace the socket was made in, which is the calling thread's.
  // The socket is closed in both outcomes.
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::uint64_t cookie = 0;
  socklen_t size = sizeof cookie;
  const bool got =
      ::getsockopt(fd, SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &size) == 0 && size == sizeof cookie;
  ::close(fd);
  if (!got) return std::nullopt;
  return cookie;
}

fs::path NetState::dir_for(std::uint64_t namespace_cookie) {
  return fs::path(kStateRoot) / fmt::format("netns-{}", namespace_cookie);
}

std::expected<NetState, std::string> NetState::open() {
  const auto cookie = current_namespace_cookie();
  if (!cookie) return std::unexpected(std::string("no se pudo identificar el espacio de red"));
  const fs::path dir = dir_for(*cookie);
  // The root folder comes first because mkdir makes no parents. EEXIST is accepted, so a folder
  // kept from an earlier run is reused, but it is still checked.
  for (const fs::path& folder : {fs::path(kStateRoot), dir}) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(fmt::format("no se pudo crear {}: {}", folder.string(), errno_text(errno)));
    // Only a real folder of ours: nobody else can redirect what root writes here.
    struct stat st {};
    // lstat makes a symlink fail S_ISDIR. The owner must be the effective user, with no group or
    // other write bit (0022).
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 0022) != 0)
      return std::unexpected(fmt::format("{} no es una carpeta segura", folder.string()));
  }
  return NetState(dir);
}

std::optional<DnsSetting> NetState::dns_setting(const std::string& ifname, unsigned ifindex) const {
  const auto entries = read_entries(dir_ / ("dns-" + ifname), ifindex);
  if (!entries || entries->empty()) return std::nullopt;
  DnsSetting setting;
  // The first entry is the source. Anything other than "dhcp" or "static" reads as nothing
  // recorded, and "static" with no valid servers gives an empty list.
  if (entries->front() == "dhcp") {
    setting.from_dhcp = true;
  } else if (entries->front() == "static") {
    setting.from_dhcp = false;
    setting.servers = addresses_only(entries->begin() + 1, entries->end());
  } else {
    return std::nullopt;
  }
  return setting;
}

std::expected<void, std::string> NetState::set_dns_setting(const std::string& ifname, unsigned ifindex,
                                                           const DnsSetting& setting) const {
  std::vector<std::string> entries{setting.from_dhcp ? "dhcp" : "static"};
  if (!setting.from_dhcp) entries.insert(entries.end(), setting.servers.begin(), setting.servers.end());
  return write_state_file(dir_ / ("dns-" + ifname), entries_text(ifindex, entries));
}

std::vector<std::string> NetState::lease_dns(const std::string& ifname, unsigned ifindex) const {
  const auto entries = read_entries(dir_ / ("lease-" + ifname), ifindex);
  // A missing or foreign file gives the same empty list as a lease without DNS servers.
  if (!entries) return {};
  return addresses_only(entries->begin(), entries->end());
}

std::expected<void, std::string> NetState::set_lease_dns(const std::string& ifname, unsigned ifindex,
                                                         const std::vector<std::string>& servers) const {
  return write_state_file(dir_ / ("lease-" + ifname), entries_text(ifindex, servers));
}

void NetState::forget_lease(const std::string& ifname) const {
  std::error_code ignored;
  // A missing file counts as done, and every error is dropped.
  fs::remove(dir_ / ("lease-" + ifname), ignored);
}

fs::path NetState::client_pidfile(const std::string& ifname) const {
  return dir_ / ("udhcpc-" + ifname + ".pid");
}

std::optional<int> NetState::client_pid(const std::string& ifname) const {
  const auto text = read_small_file(client_pidfile(ifname));
  if (!text) return std::nullopt;
  unsigned long long pid = 0;
  // trim accepts surrounding blanks such as a final newline. The range 2 to 4194304 keeps out 0
  // and 1.
  if (!parse_decimal(trim(*text), 2, 4194304, pid)) return std::nullopt;
  const fs::path proc = fmt::format("/proc/{}", pid);
  // A pid file may outlive its process: take the pid only while it is still a
  // udhcpc of this namespace started for this pid file.
  struct stat ours {};
  struct stat theirs {};
  if (::stat("/proc/self/ns/net", &ours) != 0 || ::stat((proc / "ns/net").c_str(), &theirs) != 0 ||
      ours.st_ino != theirs.st_ino)
    return std::nullopt;
  const auto cmdline = read_small_file(proc / "cmdline");
  if (!cmdline) return std::nullopt;
  std::vector<std::string> argv;
  // cmdline holds argv separated by NUL bytes. A trailing NUL ends the loop because begin then
  // reaches the size.
  for (size_t begin = 0; begin < cmdline->size();) {
    const auto end = cmdline->find('\0', begin);
    argv.push_back(cmdline->substr(begin, end - begin));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  if (argv.empty() || !fs::path(argv.front()).filename().string().ends_with("udhcpc")) return std::nullopt;
  bool has_pidfile = false;
  for (size_t i = 0; i + 1 < argv.size(); ++i) {
    // The exact pid-file path must come as the argument after a separate "-p"; a joined "-pPATH"
    // does not match.
    if (argv[i] == "-p" && argv[i + 1] == client_pidfile(ifname).string()) has_pidfile = true;
  }
  if (!has_pidfile) return std::nullopt;
  return static_cast<int>(pid);
}

StateLock::StateLock(const NetState& state) {
  // O_NOFOLLOW refuses a symlink named "lock". The first caller creates the file with mode 0600.
  fd_ = ::open((state.dir() / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ >= 0) {
    // Blocks until the exclusive lock is held, starting over when a signal interrupts the wait.
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

StateLock::~StateLock() {
  // Closing the descriptor releases the flock.
  if (fd_ >= 0) ::close(fd_);
}

std::optional<int> detach_dhcp_client(const NetState& state, const std::string& ifname) {
  // The pid is read before the pid file goes, because client_pid needs that file to find it.
  const auto pid = state.client_pid(ifname);
  std::error_code ignored;
  fs::remove(state.client_pidfile(ifname), ignored);
  return pid;
}

void end_dhcp_client(std::optional<int> pid) {
  if (!pid) return;
  ::kill(*pid, SIGTERM);
  using namespace std::chrono_literals;
  // SIGTERM first, then the process is polled every 10 ms for up to 3 s before SIGKILL. A zombie
  // counts as ended, so an unreaped client does not hold this for the full 3 s.
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (process_alive(*pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  if (process_alive(*pid)) ::kill(*pid, SIGKILL);
}

}  // namespace standins
