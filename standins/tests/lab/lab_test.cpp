// netsh on the four kinds of Linux network set-up, each in a lab of its own with a
// real NetworkManager and systemd-resolved (see netlab): every command's effect
// read back as the system shows it, and, where NetworkManager runs, that it
// lasts when NetworkManager applies the device's settings again.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "harness.hpp"
#include "text.hpp"

namespace standins::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

constexpr const char* kNetlab = NETLAB_SCRIPT;
constexpr const char* kLease = "lease";  // any address of dnsmasq's range, /24

enum class Kind : std::uint8_t { nm_file, nm_resolved, resolved, none };

struct Mode {
  Kind kind;
  const char* name;  // netlab's
  bool nm() const { return kind == Kind::nm_file || kind == Kind::nm_resolved; }
  bool resolved() const { return kind == Kind::nm_resolved || kind == Kind::resolved; }
};

class Lab : public ::testing::TestWithParam<Mode> {
 protected:
  // Called by each test once it knows it runs: a lab takes about two seconds.
  void start_lab() {
    (void)run_command({kNetlab, "sweep"});
    auto pid =
        start(kNetlab, {"run", dir_.path().string(), GetParam().name}, (dir_.path() / "run.log").string());
    ASSERT_TRUE(pid) << errno_text(pid.error());
    run_pid_ = *pid;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(dir_.path() / "ready")) {
      ASSERT_FALSE(fs::exists(dir_.path() / "failed")) << read_file(dir_.path() / "failed") << logs();
      ASSERT_FALSE(fs::exists(dir_.path() / "skipped")) << read_file(dir_.path() / "skipped");
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the lab did not start" << logs();
      int status = 0;
      if (::waitpid(run_pid_, &status, WNOHANG) == run_pid_) {
        run_pid_ = -1;
        FAIL() << "netlab ended before its lab was up" << logs();
      }
      std::this_thread::sleep_for(20ms);
    }
    lan_ = std::string(trim(read_file(dir_.path() / "lan")));
    lab_pid_ = std::string(trim(read_file(dir_.path() / "lab.pid")));
  }

  // Everything goes, also after a failure: the lab's processes with its PID 1,
  // its mounts with them, then both namespaces.
  void TearDown() override {
    if (run_pid_ <= 0) return;
    (void)run_command({kNetlab, "stop", dir_.path().string()});
    ::kill(run_pid_, SIGKILL);
    wait_for(run_pid_);
  }

  std::string logs() const {
    std::string text;
    for (const auto* name : {"run.log", "inner.log", "nm.log", "resolved.log"}) {
      if (fs::exists(dir_.path() / name))
        text += fmt::format("\n--- {}\n{}", name, read_file(dir_.path() / name));
    }
    return text;
  }

  // As `netlab exec` does, without a shell in between.
  Finished in_lab(const Command& command) const {
    Command wrapped{find_program("nsenter", kSystemDirs).value_or("/usr/bin/nsenter"),
                    "-t",
                    lab_pid_,
                    "-m",
                    "-n",
                    "-p",
                    "-u",
                    "--wd=/",
                    "--"};
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    return run_command(wrapped);
  }

  Finished netsh(const Command& args) const {
    Command command{program("netsh")};
    command.insert(command.end(), args.begin(), args.end());
    return in_lab(command);
  }

  void nmcli(const Command& args) const {
    Command command{"nmcli"};
    command.insert(command.end(), args.begin(), args.end());
    const auto done = in_lab(command);
    ASSERT_EQ(done.code, 0) << shown_args(command) << ": " << done.err;
  }

  // Read from outside the lab, as `ip -n` shows them.
  Lines ip_lines(const Command& args, const char* key) const {
    Command command{find_program("ip", kSystemDirs).value_or("/usr/sbin/ip"), "-n", lan_, "-4"};
    command.insert(command.end(), args.begin(), args.end());
    Lines found;
    const auto shown = run_command(command);
    for (const auto line : split_lines(shown.out)) {
      const auto fields = split_fields(line);
      for (size_t i = 0; i + 1 < fields.size(); ++i) {
        if (fields[i] == key) found.emplace_back(fields[i + 1]);
      }
    }
    return found;
  }
  Lines addresses() const { return ip_lines({"-o", "addr", "show", "dev", "lan0"}, "inet"); }
  Lines gateways() const { return ip_lines({"route", "show", "default", "dev", "lan0"}, "via"); }

  // The servers the resolver uses for lan0: systemd-resolved's for the link where
  // it runs, else the resolver file's.
  Lines dns_servers() const {
    Lines servers;
    if (GetParam().resolved()) {
      const auto shown = in_lab({"resolvectl", "dns", "lan0"});
      const auto colon = shown.out.find("):");
      if (colon == std::string::npos) return {"?" + shown.out + shown.err};
      for (const auto field : split_fields(trim(std::string_view(shown.out).substr(colon + 2))))
        servers.emplace_back(field);
      return servers;
    }
    const auto file = in_lab({"cat", "/etc/resolv.conf"});
    for (const auto line : split_lines(file.out)) {
      const auto fields = split_fields(line);
      if (fields.size() >= 2 && fields[0] == "nameserver") servers.emplace_back(fields[1]);
    }
    return servers;
  }

  // The profile NetworkManager applies to lan0: method, addresses, gateway.
  std::string nm_profile() const {
    const auto uuid = in_lab({"nmcli", "-g", "GENERAL.CON-UUID", "device", "show", "lan0"});
    const auto shown = in_lab({"nmcli", "-g", "ipv4.method,ipv4.addresses,ipv4.gateway,ipv4.ignore-auto-dns",
                               "connection", "show", std::string(trim(uuid.out))});
    return shown.out + shown.err;
  }

  // What each step leaves, read back until it holds (NetworkManager finishes a
  // moment after it answers) or two seconds have passed.
  struct Expected {
    std::string address;  // or kLease
    Lines gateways;
    Lines dns;
    std::string nm_profile;  // where NetworkManager runs
  };
  struct State {
    Lines addresses;
    Lines gateways;
    Lines dns;
    std::string nm_profile;
  };
  State state() const {
    return {addresses(), gateways(), dns_servers(), GetParam().nm() ? nm_profile() : ""};
  }

  void expect_state(const Expected& expected, const std::string& when) const {
    const auto holds = [&](const State& found) {
      const bool address = expected.address == kLease
                               ? found.addresses.size() == 1 && found.addresses[0].ends_with("/24") &&
                                     (found.addresses[0].starts_with("10.77.0.5") ||
                                      found.addresses[0].starts_with("10.77.0.60"))
                               : found.addresses == Lines{expected.address};
      return address && found.gateways == expected.gateways && found.dns == expected.dns &&
             (!GetParam().nm() || found.nm_profile == expected.nm_profile);
    };
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    auto found = state();
    while (!holds(found) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      found = state();
    }
    if (holds(found)) return;
    if (expected.address != kLease) {
      EXPECT_EQ(found.addresses, Lines{expected.address}) << when;
    }
    EXPECT_EQ(found.gateways, expected.gateways) << when;
    EXPECT_EQ(found.dns, expected.dns) << when;
    if (GetParam().nm()) {
      EXPECT_EQ(found.nm_profile, expected.nm_profile) << when;
    }
    ADD_FAILURE() << when << ": " << shown_args(found.addresses) << " for " << expected.address;
  }

  // NetworkManager applying the device's stored settings again, as a renewal, a
  // reconnection or a restart does.
  void reapply() const {
    nmcli({"device", "reapply", "lan0"});
    nmcli({"device", "disconnect", "lan0"});
    nmcli({"device", "connect", "lan0"});
  }

  TempDir dir_;
  int run_pid_ = -1;
  std::string lan_;
  std::string lab_pid_;
};

TEST_P(Lab, EveryCommandHoldsTheWayTheSystemKeepsIt) {
  ASSERT_NO_FATAL_FAILURE(start_lab());
  const Lines lease_dns{"10.77.0.153", "10.77.0.154"};
  if (GetParam().nm()) {
    // The user's own DHCP profile runs the device, as on a fresh desktop.
    nmcli({"connection", "add", "type", "ethernet", "ifname", "lan0", "con-name", "Cableada", "ipv4.method",
           "auto", "ipv6.method", "ignore"});
    nmcli({"connection", "up", "Cableada"});
    expect_state({kLease, {"10.77.0.1"}, lease_dns, "auto\n\n\nno\n"}, "the user's DHCP profile");
  }

  struct Step {
    Command args;
    Expected expected;
  };
  const Step steps[] = {
      {{"interface", "ipv4", "set", "address", "lan0", "static", "10.77.0.10", "255.255.255.0", "10.77.0.1"},
       {"10.77.0.10/24", {"10.77.0.1"}, {}, "manual\n10.77.0.10/24\n10.77.0.1\nno\n"}},
      {{"interface", "ipv4", "set", "dnsservers", "lan0", "source=static", "address=10.77.0.53",
        "register=primary", "validate=no"},
       {"10.77.0.10/24", {"10.77.0.1"}, {"10.77.0.53"}, "manual\n10.77.0.10/24\n10.77.0.1\nyes\n"}},
      {{"interface", "ipv4", "add", "dnsservers", "lan0", "address=10.77.0.54", "index=2", "validate=no"},
       {"10.77.0.10/24",
        {"10.77.0.1"},
        {"10.77.0.53", "10.77.0.54"},
        "manual\n10.77.0.10/24\n10.77.0.1\nyes\n"}},
      {{"interface", "ipv4", "set", "address", "lan0", "static", "10.77.0.20", "255.255.255.252", "none"},
       {"10.77.0.20/30", {}, {"10.77.0.53", "10.77.0.54"}, "manual\n10.77.0.20/30\n\nyes\n"}},
      {{"interface", "ipv4", "set", "address", "lan0", "dhcp"},
       {kLease, {"10.77.0.1"}, {"10.77.0.53", "10.77.0.54"}, "auto\n\n\nyes\n"}},
      {{"interface", "ipv4", "set", "dnsservers", "lan0", "source=dhcp"},
       {kLease, {"10.77.0.1"}, lease_dns, "auto\n\n\nno\n"}},
  };
  for (const auto& step : steps) {
    const auto when = shown_args(step.args);
    const auto done = netsh(step.args);
    ASSERT_EQ(done.code, 0) << when << ": " << done.err << logs();
    EXPECT_EQ(done.err, "") << when;
    expect_state(step.expected, when);
    // Where NetworkManager runs, the change is its stored setting: applying the
    // device's settings again keeps it, DNS servers included.
    if (GetParam().nm() && step.args[3] == "address") {
      reapply();
      expect_state(step.expected, when + ", then applied again");
    }
  }
}

// Where NetworkManager runs the network.
class NmLab : public Lab {
 protected:
  // Pulls or plugs lan0's cable (its peer's end) and waits until NetworkManager
  // has seen it: it acts on a lost carrier only after five seconds.
  void set_carrier(bool on) const {
    const auto peer = std::string(trim(read_file(dir_.path() / "peer")));
    const auto done = run_command({find_program("ip", kSystemDirs).value_or("/usr/sbin/ip"), "-n", peer,
                                   "link", "set", "up0", on ? "up" : "down"});
    ASSERT_EQ(done.code, 0) << done.err;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (true) {
      const auto state = in_lab({"nmcli", "-g", "GENERAL.STATE", "device", "show", "lan0"}).out;
      if (on != state.starts_with("20 ")) return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "lan0 stays " << state;
      std::this_thread::sleep_for(50ms);
    }
  }
};

// The case that left desktops without network: a static address on a device whose
// profile takes DHCP, then NetworkManager renewing the device's configuration.
TEST_P(NmLab, StaticAddressOnDhcpDeviceOutlastsRenewal) {
  ASSERT_NO_FATAL_FAILURE(start_lab());
  nmcli({"connection", "add", "type", "ethernet", "ifname", "lan0", "con-name", "Cableada", "ipv4.method",
         "auto", "ipv6.method", "ignore"});
  nmcli({"connection", "up", "Cableada"});
  for (const Command& args : {Command{"interface", "ipv4", "set", "address", "lan0", "static", "10.77.0.10",
                                      "255.255.255.0", "10.77.0.1"},
                              Command{"interface", "ipv4", "set", "dnsservers", "lan0", "source=static",
                                      "address=10.77.0.53", "register=primary", "validate=no"}}) {
    const auto done = netsh(args);
    ASSERT_EQ(done.code, 0) << done.err;
  }
  // A renewal is NetworkManager applying the profile again: forced here, and a
  // second time after NetworkManager itself restarted.
  nmcli({"device", "reapply", "lan0"});
  const Expected kept{
      "10.77.0.10/24", {"10.77.0.1"}, {"10.77.0.53"}, "manual\n10.77.0.10/24\n10.77.0.1\nyes\n"};
  expect_state(kept, "after a renewal");
  nmcli({"networking", "off"});
  nmcli({"networking", "on"});
  expect_state(kept, "after NetworkManager took the network down and up");
}

// A device NetworkManager manages with no profile active gets one of ours; a
// failed change leaves the profile as it was and says why.
TEST_P(NmLab, DeviceWithoutProfileGetsOursAndFailuresChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(start_lab());
  auto done = netsh(
      {"interface", "ipv4", "set", "address", "lan0", "static", "10.77.0.10", "255.255.255.0", "10.77.0.1"});
  ASSERT_EQ(done.code, 0) << done.err << logs();
  const auto name = in_lab({"nmcli", "-g", "GENERAL.CONNECTION", "device", "show", "lan0"});
  EXPECT_EQ(name.out, "torvane-lan0\n");
  expect_state({"10.77.0.10/24", {"10.77.0.1"}, {}, "manual\n10.77.0.10/24\n10.77.0.1\nno\n"}, "our profile");

  // NetworkManager refuses an IPv6 server while the profile's IPv6 is off.
  nmcli({"connection", "modify", "torvane-lan0", "ipv6.method", "disabled"});
  done = netsh({"interface", "ipv4", "set", "dnsservers", "lan0", "source=static", "address=2001:db8::53",
                "register=primary", "validate=no"});
  EXPECT_EQ(done.code, 1);
  EXPECT_TRUE(done.err.starts_with("No se pudo configurar la interfaz mediante NetworkManager: "))
      << done.err;
  expect_state({"10.77.0.10/24", {"10.77.0.1"}, {}, "manual\n10.77.0.10/24\n10.77.0.1\nno\n"},
               "after a refusal");

  // Without a carrier the change is stored, as Windows stores an unplugged
  // adapter's settings, and applied when the cable is back (once: the resolver
  // plays no part in it, and NetworkManager takes five seconds to see the loss).
  if (GetParam().kind != Kind::nm_file) return;
  ASSERT_NO_FATAL_FAILURE(set_carrier(false));
  done = netsh(
      {"interface", "ipv4", "set", "address", "lan0", "static", "10.77.0.30", "255.255.255.0", "10.77.0.1"});
  ASSERT_EQ(done.code, 0) << done.err;
  const auto stored = in_lab(
      {"nmcli", "-g", "ipv4.method,ipv4.addresses,ipv4.gateway", "connection", "show", "torvane-lan0"});
  EXPECT_EQ(stored.out, "manual\n10.77.0.30/24\n10.77.0.1\n");
  ASSERT_NO_FATAL_FAILURE(set_carrier(true));
  expect_state({"10.77.0.30/24", {"10.77.0.1"}, {}, "manual\n10.77.0.30/24\n10.77.0.1\nno\n"},
               "once the cable is back");
}

std::string mode_name(const ::testing::TestParamInfo<Mode>& info) {
  std::string name = info.param.name;
  std::erase(name, '-');
  return name;
}

constexpr Mode kNmFile{Kind::nm_file, "nm-file"};
constexpr Mode kNmResolved{Kind::nm_resolved, "nm-resolved"};
INSTANTIATE_TEST_SUITE_P(Desktops, Lab,
                         ::testing::Values(kNmFile, kNmResolved, Mode{Kind::resolved, "resolved"},
                                           Mode{Kind::none, "none"}),
                         mode_name);
INSTANTIATE_TEST_SUITE_P(Desktops, NmLab, ::testing::Values(kNmFile, kNmResolved), mode_name);

}  // namespace
}  // namespace standins::testing

// Exit code 77 (a skip for CTest) when this machine cannot hold the lab: no root,
// no namespaces, or the packages cannot be downloaded.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto checked = standins::run(standins::testing::kNetlab, {"check"});
  if (!checked || checked->code == 77) {
    std::fprintf(stderr, "lab skipped: %s\n",
                 checked ? std::string(standins::trim(checked->err)).c_str() : "netlab cannot be started");
    return 77;
  }
  if (checked->code != 0) {
    std::fprintf(stderr, "netlab check failed: %s\n", checked->err.c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
