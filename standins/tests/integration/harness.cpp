/*
 * Helpers for the integration tests. One group runs built or system programs and captures their
 * output, optionally as uid 65534 through setpriv. The other, NetnsTest, builds two named network
 * namespaces, lan_ and peer_, joined by a veth pair. SetUp first sweeps namespaces left by dead
 * test processes, then writes lan_'s resolver file, adds both namespaces and links them. Commands
 * run inside either namespace through `ip netns exec`. A dnsmasq DHCP server can be started in
 * peer_, and TearDown kills it before removing the namespaces, their NetState folders and the
 * scratch folder.
 */
#include "harness.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "net_state.hpp"
#include "text.hpp"

namespace standins::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Namespace names are this prefix, the test process id, a dash and a serial; sweep_leftovers reads
// the pid back out of that shape.
constexpr const char* kPrefix = "tvsi-";

std::string ip_path() {
  // Resolved once per process; the fixed path is used when the search finds nothing.
  static const std::string path = find_program("ip", kSystemDirs).value_or("/usr/sbin/ip");
  return path;
}

// Quietly, for clean-up: nothing here may stop the rest of the clean-up.
std::vector<int> namespace_pids(const std::string& name) {
  // A failed run gives an empty list. The 1 to 2^22 bounds skip any line that is not a plausible
  // pid.
  auto finished = run(ip_path(), {"netns", "pids", name});
  std::vector<int> pids;
  if (!finished) return pids;
  for (const auto line : split_lines(finished->out)) {
    unsigned long long pid = 0;
    if (parse_decimal(trim(line), 1, 1u << 22, pid)) pids.push_back(static_cast<int>(pid));
  }
  return pids;
}

// The cookie of a named namespace, read by a thread that enters it.
std::optional<std::uint64_t> namespace_cookie(const std::string& name) {
  std::optional<std::uint64_t> cookie;
  // setns runs in a short-lived thread so only that thread changes namespace; the join makes the
  // cookie write visible before it is returned.
  std::thread([&] {
    const int fd = ::open((fs::path("/run/netns") / name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (::setns(fd, CLONE_NEWNET) == 0) cookie = current_namespace_cookie();
    ::close(fd);
  }).join();
  return cookie;
}

void remove_namespace(const std::string& name) {
  // The cookie is read first: once the namespace is deleted it can no longer be entered to find
  // its NetState folder.
  const auto cookie = namespace_cookie(name);
  const bool exists = fs::exists(fs::path("/run/netns") / name);
  // Processes are killed for up to 100 rounds of 20 ms (about 2 s), until `ip netns pids` lists
  // none.
  for (int round = 0; exists && round < 100; ++round) {
    const auto pids = namespace_pids(name);
    if (pids.empty()) break;
    for (const int pid : pids) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(20ms);
  }
  if (exists) (void)run(ip_path(), {"netns", "del", name});
  std::error_code ignored;
  fs::remove_all(fs::path("/etc/netns") / name, ignored);
  if (cookie) fs::remove_all(NetState::dir_for(*cookie), ignored);
}

// Namespaces of ours whose test process is gone (killed by a time-out, say).
void sweep_leftovers() {
  std::vector<std::string> names;
  std::error_code error;
  // Names are collected first and removed afterwards, so deleting entries does not disturb the
  // directory walk.
  for (fs::directory_iterator it("/run/netns", error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  for (const auto& name : names) {
    if (!name.starts_with(kPrefix)) continue;
    // For "tvsi-1234-2-lan" the dash after the prefix is the one before "2", so the pid is "1234".
    const auto dash = name.find('-', std::string_view(kPrefix).size());
    const auto pid = name.substr(std::string_view(kPrefix).size(), dash - std::string_view(kPrefix).size());
    // The owning test process is gone when its pid has no /proc entry.
    if (!fs::exists(fs::path("/proc") / pid)) remove_namespace(name);
  }
}

// A new network namespace, made by a thread that ends in it: only the descriptor
// keeps it.
int new_namespace() {
  int fd = -1;
  // The thread ends, but the descriptor opened from /proc/thread-self keeps the new namespace
  // alive; -1 is returned when unshare or open fails.
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) == 0) fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  }).join();
  return fd;
}

std::vector<std::string> lines_of(const Finished& finished) {
  std::vector<std::string> lines;
  for (const auto line : split_lines(finished.out)) lines.emplace_back(line);
  return lines;
}

}  // namespace

// program("") yields the build folder with a trailing slash, which as_nobody uses as a prefix.
std::string program(const std::string& name) { return std::string(STANDINS_BIN_DIR) + "/" + name; }

// The command's first element is the program, so it must not be empty. A start failure records a
// test failure and returns code -1, letting the test go on.
Finished run_command(const Command& command, const std::vector<std::string>* env) {
  const std::vector<std::string> args(command.begin() + 1, command.end());
  auto finished = run(command.front(), args, Stdio::capture, env);
  if (!finished) {
    ADD_FAILURE() << "cannot start " << command.front() << ": " << errno_text(finished.error());
    return Finished{-1, "", ""};
  }
  return *finished;
}

// Overwrites earlier copies and gives mode 0755 so any user can run the copy.
std::string copy_program(const std::string& name, const fs::path& folder) {
  const auto copy = folder / name;
  fs::copy_file(program(name), copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms(0755));
  return copy.string();
}

Command as_nobody(Command command) {
  // One folder for the whole test process, removed when it ends.
  static const TempDir shared;
  // Only paths directly in the build folder, with no further slash, are replaced by copies in the
  // shared folder, so uid 65534 runs a copy outside the build tree.
  const std::string built = program("");
  for (auto& part : command) {
    if (part.starts_with(built) && part.find('/', built.size()) == std::string::npos)
      part = copy_program(part.substr(built.size()), shared.path());
  }
  // uid and gid become 65534 with no supplementary groups; the fixed path is the fallback when
  // setpriv is not found.
  Command wrapped{find_program("setpriv", kSystemDirs).value_or("/usr/bin/setpriv"), "--reuid=65534",
                  "--regid=65534", "--clear-groups", "--"};
  wrapped.insert(wrapped.end(), command.begin(), command.end());
  return wrapped;
}

void NetnsTest::SetUp() {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  sweep_leftovers();
  // The serial keeps the names of successive fixtures within one process distinct.
  static int serial = 0;
  const auto base = fmt::format("{}{}-{}", kPrefix, ::getpid(), ++serial);
  lan_ = base + "-lan";
  peer_ = base + "-peer";
  // The resolver file first: without it `ip netns exec` would show the host's.
  fs::create_directories(fs::path("/etc/netns") / lan_);
  write_file(fs::path("/etc/netns") / lan_ / "resolv.conf", kResolverStart);
  for (const auto& name : {lan_, peer_}) {
    const auto added = run_command({ip_path(), "netns", "add", name});
    ASSERT_EQ(added.code, 0) << added.err;
  }
  // Needed because link_lan's ASSERTs return only from link_lan, not from SetUp.
  ASSERT_NO_FATAL_FAILURE(link_lan());
  scratch_ = fs::temp_directory_path() / base;
  fs::create_directories(scratch_);
}

// Made inside the namespaces: no interface of the test ever exists on the host.
void NetnsTest::link_lan() {
  // The veth pair is created in lan_ with its other end placed straight into peer_.
  const auto link =
      in_lan({ip_path(), "link", "add", "lan0", "type", "veth", "peer", "name", "up0", "netns", peer_});
  ASSERT_EQ(link.code, 0) << link.err;
  for (const auto& step : std::vector<Command>{{"link", "set", "lo", "up"}, {"link", "set", "lan0", "up"}}) {
    Command command{ip_path()};
    command.insert(command.end(), step.begin(), step.end());
    const auto done = in_lan(command);
    ASSERT_EQ(done.code, 0) << done.err;
  }
  for (const auto& step : std::vector<Command>{{"link", "set", "lo", "up"},
                                               {"link", "set", "up0", "up"},
                                               {"addr", "add", "10.77.0.1/24", "dev", "up0"}}) {
    Command command{ip_path()};
    command.insert(command.end(), step.begin(), step.end());
    const auto done = in_peer(command);
    ASSERT_EQ(done.code, 0) << done.err;
  }
}

// Deletes lan_ and tries to get a new namespace with the same inode, naming it lan_ again. Returns
// true only when that inode came back and relinking had no fatal failure; otherwise a substitute
// may still be named and linked.
bool NetnsTest::remake_lan_on_its_inode() {
  const auto mount_point = fs::path("/run/netns") / lan_;
  struct stat old {};
  if (::stat(mount_point.c_str(), &old) != 0) {
    ADD_FAILURE() << mount_point << ": " << errno_text(errno);
    return false;
  }
  // The old cookie is kept so TearDown can remove that namespace's NetState folder as well.
  if (const auto cookie = namespace_cookie(lan_)) earlier_lan_cookies_.push_back(*cookie);
  for (const int pid : namespace_pids(lan_)) ::kill(pid, SIGKILL);
  const auto deleted = run_command({ip_path(), "netns", "del", lan_});
  if (deleted.code != 0) {
    ADD_FAILURE() << deleted.err;
    return false;
  }
  // The kernel frees the number a little later and then gives the lowest free one:
  // namespaces given a lower number are held meanwhile, higher ones let go but the
  // last, which stands in when the number does not come back.
  std::vector<int> held;
  int found = -1;
  int last = -1;
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (found < 0 && std::chrono::steady_clock::now() < deadline) {
    const int fd = new_namespace();
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      ADD_FAILURE() << "no new namespace: " << errno_text(errno);
      break;
    }
    if (st.st_ino == old.st_ino) {
      found = fd;
    } else if (st.st_ino < old.st_ino) {
      held.push_back(fd);
    } else {
      if (last >= 0) ::close(last);
      last = fd;
      std::this_thread::sleep_for(1ms);
    }
  }
  // Preference: the same inode, then the last higher one, then the highest of the held lower ones;
  // every other descriptor is closed.
  int chosen = found >= 0 ? found : last;
  if (chosen < 0 && !held.empty()) chosen = held.back();
  if (last >= 0 && last != chosen) ::close(last);
  for (const int fd : held) {
    if (fd != chosen) ::close(fd);
  }
  if (chosen < 0) return false;
  // Named as `ip netns add` names one: its file bound over an empty file.
  write_file(mount_point, "");
  const bool named =
      ::mount(fmt::format("/proc/self/fd/{}", chosen).c_str(), mount_point.c_str(), nullptr, MS_BIND, nullptr) ==
      0;
  // errno is saved before close can overwrite it.
  const int error = errno;
  ::close(chosen);
  if (!named) {
    ADD_FAILURE() << "cannot name the namespace " << lan_ << ": " << errno_text(error);
    return false;
  }
  write_file(fs::path("/etc/netns") / lan_ / "resolv.conf", kResolverStart);
  link_lan();
  return found >= 0 && !::testing::Test::HasFatalFailure();
}

void NetnsTest::TearDown() {
  // An empty lan_ means SetUp skipped before naming anything, so there is nothing to remove.
  if (lan_.empty()) return;
  // dnsmasq is killed and reaped before peer_ is removed, so remove_namespace does not have to
  // kill it.
  if (dnsmasq_pid_ > 0) {
    ::kill(dnsmasq_pid_, SIGKILL);
    wait_for(dnsmasq_pid_);
  }
  remove_namespace(lan_);
  remove_namespace(peer_);
  std::error_code ignored;
  for (const auto cookie : earlier_lan_cookies_) fs::remove_all(NetState::dir_for(cookie), ignored);
  fs::remove_all(scratch_, ignored);
}

Finished NetnsTest::in_lan(const Command& command) const {
  Command wrapped{ip_path(), "netns", "exec", lan_};
  wrapped.insert(wrapped.end(), command.begin(), command.end());
  return run_command(wrapped);
}

Finished NetnsTest::in_peer(const Command& command) const {
  Command wrapped{ip_path(), "netns", "exec", peer_};
  wrapped.insert(wrapped.end(), command.begin(), command.end());
  return run_command(wrapped);
}

Finished NetnsTest::netsh(const Command& args) const {
  Command command{program("netsh")};
  command.insert(command.end(), args.begin(), args.end());
  return in_lan(command);
}

void NetnsTest::start_dhcp_server() {
  const auto dnsmasq = find_program("dnsmasq", kSystemDirs);
  ASSERT_TRUE(dnsmasq) << "dnsmasq is not installed";
  const auto log = scratch_ / "dnsmasq.log";
  // Runs inside peer_ on up0 only. --port=0 turns its DNS side off, and the log goes to a file
  // that the readiness loop below reads.
  auto started = start(
      ip_path(),
      {"netns", "exec", peer_, *dnsmasq, "--keep-in-foreground", "--conf-file=/dev/null", "--no-ping",
       "--port=0", "--bind-interfaces", "--interface=up0", "--user=root",
       "--dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0,1h", "--dhcp-option=option:router,10.77.0.1",
       "--dhcp-option=option:dns-server,10.77.0.53,10.77.0.54",
       "--dhcp-leasefile=" + (scratch_ / "leases").string(), "--pid-file=", "--log-facility=" + log.string()},
      (scratch_ / "dnsmasq.out").string());
  ASSERT_TRUE(started) << errno_text(started.error());
  dnsmasq_pid_ = *started;
  // Ready once its DHCP socket is bound.
  for (int i = 0; i < 250; ++i) {
    if (read_file(log).find("sockets bound exclusively") != std::string::npos) return;
    std::this_thread::sleep_for(20ms);
  }
  FAIL() << "dnsmasq did not start: " << read_file(log) << read_file(scratch_ / "dnsmasq.out");
}

std::vector<std::string> NetnsTest::lan_addresses() const {
  std::vector<std::string> addresses;
  for (const auto& line : lines_of(in_lan({ip_path(), "-4", "-o", "addr", "show", "dev", "lan0"}))) {
    const auto fields = split_fields(line);
    for (size_t i = 0; i + 1 < fields.size(); ++i) {
      if (fields[i] == "inet") addresses.emplace_back(fields[i + 1]);
    }
  }
  return addresses;
}

std::vector<std::string> NetnsTest::lan_default_routes() const {
  std::vector<std::string> routes;
  for (const auto& line : lines_of(in_lan({ip_path(), "-4", "route", "show", "default"}))) {
    const auto fields = split_fields(line);
    std::string route;
    for (size_t i = 0; i + 1 < fields.size(); ++i) {
      if (fields[i] == "via" || fields[i] == "dev") {
        route += fmt::format("{}{} {}", route.empty() ? "" : " ", fields[i], fields[i + 1]);
      }
    }
    routes.push_back(route);
  }
  return routes;
}

std::vector<std::string> NetnsTest::lan_processes() const {
  std::vector<std::string> commands;
  for (const int pid : namespace_pids(lan_)) {
    // Arguments in cmdline are NUL-separated; they become spaces and the trailing one is trimmed.
    auto cmdline = read_file(fmt::format("/proc/{}/cmdline", pid));
    for (auto& c : cmdline) {
      if (c == '\0') c = ' ';
    }
    commands.emplace_back(trim(cmdline));
  }
  return commands;
}

// The resolver file that `ip netns exec` shows to programs run in lan_.
std::string NetnsTest::resolver() const { return read_file(fs::path("/etc/netns") / lan_ / "resolv.conf"); }

}  // namespace standins::testing
