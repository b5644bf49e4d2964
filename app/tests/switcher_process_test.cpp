// The switcher as a real process: its elevated relaunch through the powershell.exe
// stand-in, and an apply inside a network namespace through the netsh stand-in.
// Each runs this test program again as a child (under `ip netns exec` for the
// namespace), which applies one profile through switcher_apply and writes what
// happened to a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <netcore/exec.hpp>
#include <netcore/storage.hpp>
#include <regex>
#include <thread>

#include "app_fixture.hpp"
#include "process_support.hpp"
#include "test_support/env.hpp"
#include "test_support/netns_lab.hpp"
#include "torvane/entry.hpp"
#include "torvane/switcher.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using namespace testing;  // NOLINT(google-build-using-namespace): the fixture's builders

std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

// Started with "--apply" by the elevated relaunch below, this program stands for
// the executable: it runs the process entry and ends.
[[maybe_unused]] const bool kWorkerMode = [] {
  const auto args = own_command_line();
  if (std::ranges::find(args, "--apply") != args.end()) std::exit(process_main(args));
  return false;
}();

constexpr const char* kChildFilter =
    "--gtest_filter=SwitcherChild.DISABLED_AppliesTheProfileOfItsEnvironment";

// The child: applies TORVANE_TEST_PROFILE from the configuration folder
// TORVANE_TEST_CONFIG and writes "ok" or "error: TEXT", then one line per event,
// to "outcome" there.
TEST(SwitcherChild, DISABLED_AppliesTheProfileOfItsEnvironment) {
  const char* config = std::getenv("TORVANE_TEST_CONFIG");    // NOLINT(concurrency-mt-unsafe)
  const char* profile = std::getenv("TORVANE_TEST_PROFILE");  // NOLINT(concurrency-mt-unsafe)
  ASSERT_TRUE(config && profile);
  desktop::HeadlessApp app{desktop::Builder{}, desktop::Context{}};
  ASSERT_TRUE(app.start());
  app.manage(std::make_shared<AppState>(config));
  auto done = app.spawn_blocking_task([&] { return switcher_apply(app, uuid(profile), "manual"); });
  ASSERT_TRUE(
      app.pump_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                     std::chrono::seconds(60)));
  const auto result = done.get().value();
  std::string outcome = result ? std::string("ok") : "error: " + result.error();
  for (const auto& event : app.emitted()) outcome += "\n" + event.event + " " + event.payload_json;
  write_file(fs::path(config) / "outcome", outcome + "\n");
}

class SwitcherProcessTest : public ::testing::Test {
 protected:
  // Runs `exe` (this program or a copy) as the child, behind `launcher` when one
  // is given; gives the child's outcome file.
  std::string apply_in_child(std::vector<std::string> launcher, const fs::path& exe,
                             const netcore::Uuid& id) {
    env.set("TORVANE_TEST_CONFIG", config.path().string());
    env.set("TORVANE_TEST_PROFILE", id.to_string());
    fs::remove(config / "outcome");
    launcher.insert(launcher.end(), {exe.string(), kChildFilter, "--gtest_also_run_disabled_tests"});
    const std::string program = launcher.front();
    launcher.erase(launcher.begin());
    auto ran = netcore::run_command({program, launcher});
    if (!ran) return "child failed: " + ran.error().text();
    return read_file(config / "outcome");
  }

  static std::string started(const netcore::Uuid& id) { return "apply-started \"" + id.to_string() + "\""; }
  static std::string finished(const netcore::Uuid& id, const std::string& message_json) {
    return "apply-finished {\"id\":\"" + id.to_string() + "\",\"message\":" + message_json +
           ",\"ok\":" + (message_json == "null" ? "true" : "false") + "}";
  }

  test_support::EnvGuard env;
  test_support::ScratchDir scratch;
  test_support::ScratchDir config;
};

const netcore::Uuid kHome = uuid("0b3c5a8e-2f1d-4e6a-9c7b-1d2e3f405162");
const netcore::Uuid kLab = uuid("5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d");

// Not elevated (a fake whoami says the medium level), so the switcher goes through
// the real powershell.exe stand-in, which as root starts the copy directly; the
// copy's worker mode runs the fake netsh beside it and, on failure, writes the
// result file. The copy and the temporary folder both lie under names with an
// apostrophe, and the temporary folder is reached through a symbolic link, which
// the copy does not follow on its way to the result file.
TEST_F(SwitcherProcessTest, RelaunchThroughThePowerShellStandIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "the stand-in starts the copy without pkexec only for root";
  const fs::path bin = scratch / "it's bin";
  const fs::path fakes = scratch / "fakes";
  const fs::path temp = scratch / "l'temp";
  for (const auto& dir : {bin, fakes, temp}) fs::create_directory(dir);
  fs::copy_file("/proc/self/exe", bin / "torvane");
  test_support::write_fake_netsh(bin);
  test_support::write_script(fakes / "whoami",
                             "echo 'Etiqueta obligatoria  Nivel obligatorio medio  S-1-16-8192'\n");
  // The stand-in starts only the torvane beside it.
  fs::copy_file(fs::path(TORVANE_BIN_DIR) / "powershell.exe", bin / "powershell.exe");
  env.prepend_path(fakes);
  fs::create_directory_symlink(temp, scratch / "l'temp-link");
  env.set("TMPDIR", (scratch / "l'temp-link").string());

  ASSERT_TRUE(netcore::save_profiles(
      config.path(), {make_profile(kHome, "Casa", "Wi Fi", dhcp(), manual_dns({"1.1.1.1"}))}));

  EXPECT_EQ(apply_in_child({}, bin / "torvane", kHome),
            "ok\n" + started(kHome) + "\n" + finished(kHome, "null") + "\n");
  const std::string calls =
      "interface|ipv4|set|address|Wi Fi|dhcp|\n"
      "interface|ipv4|set|dnsservers|Wi Fi|source=static|address=1.1.1.1|register=primary|validate=no|\n";
  EXPECT_EQ(read_file(bin / "calls"), calls);
  EXPECT_TRUE(fs::is_empty(temp));

  fs::remove(bin / "count");
  write_file(bin / "fail-at", "2\n");
  const std::string message =
      "el comando `netsh` falló (código None): el comando `netsh interface ipv4 set dnsservers \"Wi Fi\" "
      "source=static address=1.1.1.1 register=primary validate=no` falló (código Some(1)): "
      "El par\xC3\xA1metro es incorrecto.";
  EXPECT_EQ(apply_in_child({}, bin / "torvane", kHome),
            "error: " + message + "\n" + started(kHome) + "\n" +
                finished(kHome, netcore::json::to_text(message).value()) + "\n");
  EXPECT_EQ(read_file(bin / "calls"), calls + calls);
  EXPECT_TRUE(fs::is_empty(temp));
  const auto history = netcore::load_history(config.path()).value();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].message, message);
  EXPECT_TRUE(history[1].ok);
}

// dnsmasq in a namespace, ended with the test.
class DhcpServer {
 public:
  DhcpServer(const std::string& ns, const fs::path& log)
      : dnsmasq_(
            {"ip", "netns", "exec", ns, "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
             "--no-ping", "--port=0", "--bind-interfaces", "--interface=up0", "--user=root",
             "--dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0,1h", "--dhcp-option=option:router,10.77.0.1",
             "--dhcp-leasefile=" + (log.parent_path() / "leases").string(),
             "--pid-file=", "--log-facility=" + log.string()},
            {}, "/dev/null") {
    ready_ = dnsmasq_.pid() > 0 &&
             eventually(
                 [&] {
                   return read_file(log).find("sockets bound exclusively") != std::string::npos ||
                          !dnsmasq_.running();
                 },
                 std::chrono::seconds(5)) &&
             dnsmasq_.running();
  }
  bool ready() const { return ready_; }

 private:
  Process dnsmasq_;
  bool ready_ = false;
};

// A static profile and then a DHCP one applied to a veth interface for real: in
// process (root is elevated for the whoami stand-in), through the netsh stand-in.
TEST_F(SwitcherProcessTest, AppliesForRealInANetworkNamespace) {
  if (!test_support::NetnsLab::available()) GTEST_SKIP() << "network namespaces need root";
  test_support::NetnsLab lab;
  const auto lan = lab.add("lan", "# resolver of the test namespace\n");
  const auto peer = lab.add("peer");
  lab.ip(lan, {"link", "add", "lan0", "type", "veth", "peer", "name", "up0", "netns", peer});
  lab.ip(lan, {"link", "set", "lo", "up"});
  lab.ip(lan, {"link", "set", "lan0", "up"});
  lab.ip(peer, {"link", "set", "up0", "up"});
  lab.ip(peer, {"addr", "add", "10.77.0.1/24", "dev", "up0"});
  env.prepend_path(TORVANE_BIN_DIR);

  const auto lab_profile = make_profile(kLab, "Laboratorio", "lan0", fixed("10.77.0.10", 24, "10.77.0.1"),
                                        manual_dns({"10.77.0.53"}));
  const auto home = make_profile(kHome, "Casa", "lan0", dhcp(), auto_dns());
  ASSERT_TRUE(netcore::save_profiles(config.path(), {lab_profile, home}));
  const auto self = fs::read_symlink("/proc/self/exe");
  auto addresses = [&] {
    return test_support::NetnsLab::must_exec_in(lan, {"ip", "-4", "-br", "addr", "show", "dev", "lan0"});
  };
  auto default_route = [&] {
    return test_support::NetnsLab::must_exec_in(lan, {"ip", "-4", "route", "show", "default"});
  };

  EXPECT_EQ(apply_in_child({"ip", "netns", "exec", lan}, self, kLab),
            "ok\n" + started(kLab) + "\n" + finished(kLab, "null") + "\n");
  EXPECT_NE(addresses().find(" 10.77.0.10/24 "), std::string::npos) << addresses();
  EXPECT_TRUE(default_route().starts_with("default via 10.77.0.1 dev lan0 ")) << default_route();
  EXPECT_NE(read_file("/etc/netns/" + lan + "/resolv.conf").find("nameserver 10.77.0.53"), std::string::npos);

  DhcpServer server(peer, scratch / "dnsmasq.log");
  ASSERT_TRUE(server.ready()) << read_file(scratch / "dnsmasq.log");
  EXPECT_EQ(apply_in_child({"ip", "netns", "exec", lan}, self, kHome),
            "ok\n" + started(kHome) + "\n" + finished(kHome, "null") + "\n");
  EXPECT_EQ(addresses().find(" 10.77.0.10/"), std::string::npos) << addresses();
  EXPECT_TRUE(std::regex_search(addresses(), std::regex(R"( 10\.77\.0\.(5\d|60)/24 )"))) << addresses();
  EXPECT_TRUE(default_route().starts_with("default via 10.77.0.1 dev lan0 ")) << default_route();
  EXPECT_EQ(read_file("/etc/netns/" + lan + "/resolv.conf").find("nameserver 10.77.0.53"), std::string::npos);

  const auto history = netcore::load_history(config.path()).value();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].profile_id, kHome);
  EXPECT_TRUE(history[0].ok);
  EXPECT_EQ(netcore::load_settings(config.path()).value().active_profile, kHome);
}

}  // namespace
}  // namespace torvane
