// netsh's commands with their real effect, inside the test's own namespaces.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "harness.hpp"

namespace standins::testing {
namespace {

using Lines = std::vector<std::string>;

bool runs_udhcpc(const Lines& processes) {
  return std::any_of(processes.begin(), processes.end(),
                     [](const std::string& p) { return p.find("udhcpc -i lan0") != std::string::npos; });
}

class Netsh : public NetnsTest {};

TEST_F(Netsh, StaticAddressWithAndWithoutGateway) {
  auto done = netsh(
      {"interface", "ipv4", "set", "address", "lan0", "static", "10.77.0.10", "255.255.255.0", "10.77.0.1"});
  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(done.err, "");
  EXPECT_EQ(lan_addresses(), Lines{"10.77.0.10/24"});
  EXPECT_EQ(lan_default_routes(), Lines{"via 10.77.0.1 dev lan0"});
  EXPECT_EQ(in_lan({program("ping"), "-n", "1", "-w", "2000", "10.77.0.1"}).code, 0);

  // "none" removes the gateway; the new address replaces the old one.
  done = netsh(
      {"interface", "ipv4", "set", "address", "lan0", "static", "10.77.0.20", "255.255.255.252", "none"});
  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(lan_addresses(), Lines{"10.77.0.20/30"});
  EXPECT_EQ(lan_default_routes(), Lines{});

  // A /32 has no broadcast address and needs none.
  done = netsh(
      {"interface", "ipv4", "set", "address", "lan0", "static", "10.77.0.30", "255.255.255.255", "none"});
  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(lan_addresses(), Lines{"10.77.0.30/32"});
  EXPECT_EQ(resolver(), kResolverStart);
}

TEST_F(Netsh, DhcpTakesTheLeaseAndItsDnsOnlyWhenAsked) {
  start_dhcp_server();
  auto done = netsh({"interface", "ipv4", "set", "address", "lan0", "dhcp"});
  ASSERT_EQ(done.code, 0) << done.err;
  const auto addresses = lan_addresses();
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_TRUE(addresses.front().starts_with("10.77.0.5") || addresses.front().starts_with("10.77.0.60"))
      << addresses.front();
  EXPECT_TRUE(addresses.front().ends_with("/24"));
  EXPECT_EQ(lan_default_routes(), Lines{"via 10.77.0.1 dev lan0"});
  EXPECT_TRUE(runs_udhcpc(lan_processes()));
  // The lease's DNS servers are not ours to write until netsh is told to use them.
  EXPECT_EQ(resolver(), kResolverStart);

  done = netsh({"interface", "ipv4", "set", "dnsservers", "lan0", "source=dhcp"});
  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(resolver(), std::string(kResolverStart) +
                            "nameserver 10.77.0.53 # netsh:lan0\nnameserver 10.77.0.54 # netsh:lan0\n");

  // A static address ends the DHCP client, and with the lease its servers go.
  done = netsh(
      {"interface", "ipv4", "set", "address", "lan0", "static", "10.77.0.10", "255.255.255.0", "10.77.0.1"});
  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_FALSE(runs_udhcpc(lan_processes()));
  EXPECT_EQ(lan_addresses(), Lines{"10.77.0.10/24"});
  EXPECT_EQ(resolver(), kResolverStart);
}

TEST_F(Netsh, DhcpWithoutServerLeavesTheClientTrying) {
  auto done = netsh(
      {"interface", "ipv4", "set", "address", "lan0", "static", "10.77.0.10", "255.255.255.0", "10.77.0.1"});
  ASSERT_EQ(done.code, 0) << done.err;
  done = netsh({"interface", "ipv4", "set", "address", "lan0", "dhcp"});
  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(lan_addresses(), Lines{});
  EXPECT_EQ(lan_default_routes(), Lines{});
  EXPECT_TRUE(runs_udhcpc(lan_processes()));
  // Asking again replaces the client instead of adding a second one.
  done = netsh({"interface", "ipv4", "set", "address", "lan0", "dhcp"});
  ASSERT_EQ(done.code, 0) << done.err;
  const auto processes = lan_processes();
  EXPECT_EQ(std::count_if(processes.begin(), processes.end(),
                          [](const std::string& p) { return p.find("udhcpc -i lan0") != std::string::npos; }),
            1);
}

TEST_F(Netsh, StaticDnsServersInTheirPositions) {
  const Lines steps[] = {
      {"interface", "ipv4", "set", "dnsservers", "lan0", "source=static", "address=9.9.9.9",
       "register=primary", "validate=no"},
      {"interface", "ipv4", "add", "dnsservers", "lan0", "address=149.112.112.112", "index=2", "validate=no"},
      {"interface", "ipv4", "add", "dnsservers", "lan0", "address=2606:4700:4700:0:0:0:0:1111", "index=2",
       "validate=no"},
      {"interface", "ipv4", "add", "dnsservers", "lan0", "address=1.1.1.1", "index=9", "validate=no"},
  };
  for (const auto& step : steps) {
    const auto done = netsh(step);
    ASSERT_EQ(done.code, 0) << done.err;
  }
  EXPECT_EQ(resolver(), std::string(kResolverStart) +
                            "nameserver 9.9.9.9 # netsh:lan0\n"
                            "nameserver 2606:4700:4700::1111 # netsh:lan0\n"
                            "nameserver 149.112.112.112 # netsh:lan0\n"
                            "nameserver 1.1.1.1 # netsh:lan0\n");

  // A new "set" starts the list again.
  auto done = netsh({"interface", "ipv4", "set", "dnsservers", "lan0", "source=static", "address=8.8.8.8",
                     "register=primary", "validate=no"});
  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(resolver(), std::string(kResolverStart) + "nameserver 8.8.8.8 # netsh:lan0\n");

  // From DHCP without a lease: no servers of ours; the file's own lines stay.
  done = netsh({"interface", "ipv4", "set", "dnsservers", "lan0", "source=dhcp"});
  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(resolver(), kResolverStart);
}

// The kernel soon gives a gone namespace's inode number to a new one. What netsh
// kept for a namespace that went without anyone clearing it (a test that was
// killed, a lab that knows nothing of netsh) is not the new namespace's: its
// interface of the same name and index starts with no DNS servers. Nor can the
// clean-up after the gone one take what netsh keeps for the new one.
TEST_F(Netsh, NamespaceOnAGoneOnesInodeStartsAfresh) {
  const Command show_index{"cat", "/sys/class/net/lan0/ifindex"};
  bool same_inode = false;
  // Another test's namespace may keep the number: then again with the next one.
  for (int round = 0; round < 3 && !same_inode; ++round) {
    const auto done = netsh({"interface", "ipv4", "set", "dnsservers", "lan0", "source=static",
                             "address=9.9.9.9", "register=primary", "validate=no"});
    ASSERT_EQ(done.code, 0) << done.err;
    const auto index = in_lan(show_index).out;
    same_inode = remake_lan_on_its_inode();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(in_lan(show_index).out, index);
  }
  if (!same_inode) GTEST_SKIP() << "other namespaces kept the inode numbers";

  const auto done =
      netsh({"interface", "ipv4", "add", "dnsservers", "lan0", "address=1.1.1.1", "index=2", "validate=no"});
  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(resolver(), std::string(kResolverStart) + "nameserver 1.1.1.1 # netsh:lan0\n");
}

TEST_F(Netsh, UnknownOrInvalidInterfaceChangesNothing) {
  auto done = netsh(
      {"interface", "ipv4", "set", "address", "lan0", "static", "10.77.0.10", "255.255.255.0", "10.77.0.1"});
  ASSERT_EQ(done.code, 0) << done.err;
  struct Case {
    Lines args;
    const char* err;
  };
  const char* unknown = "No hay ninguna interfaz llamada \"nope0\".\n";
  const std::vector<Case> cases{
      {{"interface", "ipv4", "set", "address", "nope0", "dhcp"}, unknown},
      {{"interface", "ipv4", "set", "address", "nope0", "static", "10.0.0.2", "255.0.0.0", "10.0.0.1"},
       unknown},
      {{"interface", "ipv4", "set", "dnsservers", "nope0", "source=dhcp"}, unknown},
      {{"interface", "ipv4", "set", "dnsservers", "nope0", "source=static", "address=1.1.1.1",
        "register=primary", "validate=no"},
       unknown},
      {{"interface", "ipv4", "add", "dnsservers", "nope0", "address=1.1.1.1", "index=2", "validate=no"},
       unknown},
      {{"interface", "ipv4", "set", "address", "lan0;reboot", "dhcp"},
       "No hay ninguna interfaz llamada \"lan0;reboot\".\n"},
      {{"interface", "ipv4", "set", "address", "lan0:1", "dhcp"}, "Nombre de interfaz no válido: \"lan0:1\"\n"},
      {{"interface", "ipv4", "set", "address", "lan0", "static", "10.77.0.11", "255.255.255.0", "10.77.0.1 "},
       "Puerta de enlace no válida: 10.77.0.1 \n"},
      {{"interface", "ipv4", "reset"}, "Orden no admitida: interface ipv4 reset\n"},
  };
  for (const auto& c : cases) {
    const auto result = netsh(c.args);
    EXPECT_EQ(result.code, 1) << c.err;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(lan_addresses(), Lines{"10.77.0.10/24"});
  EXPECT_EQ(lan_default_routes(), Lines{"via 10.77.0.1 dev lan0"});
  EXPECT_EQ(resolver(), kResolverStart);
}

// Every name the kernel takes is one netsh can configure: interfaces named "Ñu" and
// "-x" (not an option to `ip` after "dev").
TEST_F(Netsh, NamesBeyondAsciiLettersAreConfigured) {
  for (const std::string name : {"Ñu", "-x"}) {
    const auto added = in_lan({"ip", "link", "add", "dev", name, "type", "veth", "peer", "name", "peer0"});
    ASSERT_EQ(added.code, 0) << added.err;
    ASSERT_EQ(in_lan({"ip", "link", "set", "dev", name, "up"}).code, 0);
    auto done = netsh({"interface", "ipv4", "set", "address", name, "static", "10.88.0.2", "255.255.255.0",
                       "10.88.0.1"});
    EXPECT_EQ(done.code, 0) << name << ": " << done.err;
    done = netsh({"interface", "ipv4", "set", "dnsservers", name, "source=static", "address=10.88.0.53",
                  "register=primary", "validate=no"});
    EXPECT_EQ(done.code, 0) << name << ": " << done.err;
    const auto shown = in_lan({"ip", "-4", "-o", "addr", "show", "dev", name});
    EXPECT_NE(shown.out.find("inet 10.88.0.2/24 "), std::string::npos) << name << ": " << shown.out;
    EXPECT_EQ(resolver(), std::string(kResolverStart) + "nameserver 10.88.0.53 # netsh:" + name + "\n");
    // The line goes with the interface, when the file is next written.
    ASSERT_EQ(in_lan({"ip", "link", "del", "dev", name}).code, 0);
    done = netsh({"interface", "ipv4", "set", "dnsservers", "lan0", "source=dhcp"});
    EXPECT_EQ(done.code, 0) << done.err;
    EXPECT_EQ(resolver(), kResolverStart);
  }
}

// A command that fails half-way puts back the addresses and default route: a gateway
// that the kernel refuses, on a link that is down or outside the subnet.
TEST_F(Netsh, FailedStaticChangeLeavesTheInterfaceAsItWas) {
  auto done = netsh(
      {"interface", "ipv4", "set", "address", "lan0", "static", "10.77.0.10", "255.255.255.0", "10.77.0.1"});
  ASSERT_EQ(done.code, 0) << done.err;

  done = netsh(
      {"interface", "ipv4", "set", "address", "lan0", "static", "10.77.0.20", "255.255.255.0", "10.66.0.1"});
  EXPECT_EQ(done.code, 1);
  EXPECT_TRUE(done.err.starts_with("No se pudo establecer la puerta de enlace: ")) << done.err;
  EXPECT_EQ(lan_addresses(), Lines{"10.77.0.10/24"});
  EXPECT_EQ(lan_default_routes(), Lines{"via 10.77.0.1 dev lan0"});

  ASSERT_EQ(in_lan({"ip", "link", "set", "dev", "lan0", "down"}).code, 0);
  done = netsh(
      {"interface", "ipv4", "set", "address", "lan0", "static", "10.77.0.20", "255.255.255.0", "10.77.0.1"});
  EXPECT_EQ(done.code, 1);
  EXPECT_TRUE(done.err.starts_with("No se pudo establecer la puerta de enlace: ")) << done.err;
  EXPECT_EQ(lan_addresses(), Lines{"10.77.0.10/24"});
  EXPECT_EQ(resolver(), kResolverStart);
}

// The namespace's resolver file is a bind mount, rewritten in place: a reader never
// sees it empty, cut short or mixed with anything but the two texts, and a netsh
// killed at any instant leaves the old or the new text (blank lines at its end
// aside), which the next change starts from.
TEST_F(Netsh, ResolverFileIsAlwaysWhole) {
  const Command with_server{"interface", "ipv4", "set", "dnsservers", "lan0", "source=static",
                            "address=10.200.200.200", "register=primary", "validate=no"};
  const Command without{"interface", "ipv4", "set", "dnsservers", "lan0", "source=dhcp"};
  const std::string with_text = std::string(kResolverStart) + "nameserver 10.200.200.200 # netsh:lan0\n";
  const auto whole = [&](std::string text) {
    while (text.ends_with("\n\n")) text.pop_back();
    return text == with_text || text == kResolverStart;
  };
  // Linux lets a read copy a page while a write copies into it or extends it, so
  // a read that meets a write may see that one write half done: some bytes new,
  // some old, past the old end zeros (each seen about once in 100,000 reads under
  // load). Even then the file has its full length, the start is there and every
  // later byte is the new line's, a padding newline or such a zero.
  const std::string_view head = kResolverStart;
  const auto half_written = [&](const std::string& text) {
    if (text.size() != with_text.size() || !text.starts_with(head)) return false;
    for (size_t i = head.size(); i < text.size(); ++i) {
      if (text[i] != '\n' && text[i] != '\0' && text[i] != with_text[i]) return false;
    }
    return true;
  };

  std::atomic<bool> stop = false;
  std::atomic<int> reads = 0;
  std::vector<std::string> torn;
  std::thread reader([&] {
    const auto path = std::filesystem::path("/etc/netns") / lan_ / "resolv.conf";
    while (!stop) {
      auto text = read_file(path);
      if (!whole(text) && !half_written(text) && torn.size() < 5) torn.push_back(std::move(text));
      ++reads;
    }
  });
  for (int i = 0; i < 40; ++i) {
    const auto done = netsh(i % 2 == 0 ? with_server : without);
    EXPECT_EQ(done.code, 0) << done.err;
  }
  stop = true;
  reader.join();
  EXPECT_EQ(torn, Lines{}) << "after " << reads << " reads";

  // Killed at 200 instants spread over the time that a whole run takes here.
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) (void)netsh(i % 2 == 0 ? with_server : without);
  const auto run_time = (std::chrono::steady_clock::now() - began) / 3;
  constexpr int kKills = 200;
  for (int i = 0; i < kKills; ++i) {
    Command command{"netns", "exec", lan_, program("netsh")};
    const Command& args = i % 2 == 0 ? with_server : without;
    command.insert(command.end(), args.begin(), args.end());
    const auto pid = start(find_program("ip", kSystemDirs).value_or("/usr/sbin/ip"), command);
    ASSERT_TRUE(pid);
    const auto delay = run_time * i / kKills;
    std::this_thread::sleep_for(delay);
    ::kill(*pid, SIGKILL);
    wait_for(*pid);
    const auto text = resolver();
    EXPECT_TRUE(whole(text)) << "killed after "
                             << std::chrono::duration_cast<std::chrono::microseconds>(delay).count() << " µs: \""
                             << text << "\"";
  }
  const auto done = netsh(with_server);
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(resolver(), with_text);
}

TEST_F(Netsh, InterfaceCommandsNeedRoot) {
  const auto result = in_lan(as_nobody({program("netsh"), "interface", "ipv4", "set", "address", "lan0",
                                        "static", "10.77.0.10", "255.255.255.0", "none"}));
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.err, "La operación solicitada requiere elevación (Ejecutar como administrador).\n");
  EXPECT_EQ(lan_addresses(), Lines{});
}

// No Wi-Fi exists here; the report itself is tested on recorded iw output.
TEST_F(Netsh, WlanWithoutWirelessInterfaceFails) {
  for (const bool nobody : {false, true}) {
    const Command command{program("netsh"), "wlan", "show", "interfaces"};
    const auto result = in_lan(nobody ? as_nobody(command) : command);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "No hay ninguna interfaz inalámbrica en el sistema.\n");
  }
}

// The hook acts only for the client netsh started; run by anything else it does nothing.
TEST_F(Netsh, DhcpHookIgnoresEveryoneButItsClient) {
  const auto result = in_lan({"/usr/bin/env", "interface=lan0", "ip=10.77.0.99", "mask=24",
                              "router=10.77.0.1", "dns=10.77.0.53", program("torvane-dhcp-hook"), "bound"});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(lan_addresses(), Lines{});
  EXPECT_EQ(lan_default_routes(), Lines{});
  EXPECT_EQ(resolver(), kResolverStart);
}

}  // namespace
}  // namespace standins::testing
