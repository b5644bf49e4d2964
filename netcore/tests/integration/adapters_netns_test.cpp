// The real interface enumeration, run inside network namespaces made for the test:
// veth pairs whose far ends live in a second namespace that plays the gateways.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "test_support/netns_lab.hpp"
#include "test_support/scratch.hpp"

namespace netcore {
namespace {

using test_support::NetnsLab;

const std::string kResolvConf =
    "# made by the adapter listing test\n"
    "nameserver 192.0.2.53\n"
    "nameserver 2001:DB8:0:0::53\n"
    "; a comment\n"
    "nameserver fe80::1%eth-gw\n"
    "search example.test\n";

const std::string kDns = R"(["192.0.2.53","2001:db8::53","fe80::1"])";

class AdaptersNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NetnsLab::available()) GTEST_SKIP() << "needs root and iproute2 to make network namespaces";
  }

  // A veth pair: `name` in `ns`, its peer in `far`, both up.
  void veth(const std::string& ns, const std::string& name, const std::string& mac, const std::string& far,
            const std::string& peer) {
    lab.ip(ns, {"link", "add", name, "address", mac, "type", "veth", "peer", "name", peer, "netns", far});
    lab.ip(far, {"link", "set", peer, "up"});
    lab.ip(ns, {"link", "set", name, "up"});
  }

  // Link state changes reach operstate asynchronously; wait for the one expected.
  void wait_state(const std::string& ns, const std::string& name, const std::string& state) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string last;
    while (std::chrono::steady_clock::now() < give_up) {
      auto out = NetnsLab::exec_in(ns, {"cat", "/sys/class/net/" + name + "/operstate"});
      last = out ? *out : out.error();
      if (last == state + "\n") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << name << " never reached " << state << ", last: " << last;
  }

  std::string listing(const std::string& ns, std::vector<std::string> prefix = {}) {
    prefix.push_back(ADAPTERS_LIST);
    auto out = NetnsLab::exec_in(ns, prefix);
    if (!out) return "failed: " + out.error();
    return *out;
  }

  // eth-gw reaches a gateway that answers ARP, eth-silent one that does not.
  void two_gateways(const std::string& ns, const std::string& far) {
    lab.ip(ns, {"link", "set", "lo", "up"});
    veth(ns, "eth-gw", "0a:1b:2c:3d:4e:5f", far, "p-gw");
    lab.ip(ns, {"addr", "add", "192.168.1.10/24", "dev", "eth-gw"});
    lab.ip(ns, {"addr", "add", "10.0.0.5/8", "dev", "eth-gw"});
    lab.ip(far, {"addr", "add", "192.168.1.1/24", "dev", "p-gw"});
    lab.ip(ns, {"route", "add", "default", "via", "192.168.1.1", "dev", "eth-gw", "metric", "100"});
    veth(ns, "eth-silent", "02:00:00:00:00:02", far, "p-silent");
    lab.ip(ns, {"addr", "add", "172.20.0.2/24", "dev", "eth-silent"});
    lab.ip(ns, {"route", "add", "default", "via", "172.20.0.1", "dev", "eth-silent", "metric", "200"});
    wait_state(ns, "eth-gw", "up");
    wait_state(ns, "eth-silent", "up");
  }

  // The listing run as nobody, from a copy that nobody can reach.
  std::string listing_as_nobody(const std::string& ns) {
    test_support::ScratchDir scratch;
    std::filesystem::permissions(scratch.path(), std::filesystem::perms(0755));
    const auto helper = scratch / "adapters_list";
    std::filesystem::copy_file(ADAPTERS_LIST, helper);
    auto out = NetnsLab::exec_in(
        ns, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", helper.string()});
    return out ? *out : "failed: " + out.error();
  }

  // What two_gateways lists, with eth-gw's gateway as given.
  static std::string user_listing(const std::string& gateway) {
    return R"([{"name":"eth-gw","displayName":"eth-gw","mac":"0a:1b:2c:3d:4e:5f","kind":"other","up":true,)"
           R"("ipv4":["192.168.1.10/24","10.0.0.5/8"],"gateway":)" +
           gateway + R"(,"dns":)" + kDns +
           R"(},{"name":"eth-silent","displayName":"eth-silent","mac":"02:00:00:00:00:02","kind":"other",)"
           R"("up":true,"ipv4":["172.20.0.2/24"],"gateway":null,"dns":)" +
           kDns + "}]\n";
  }

  NetnsLab lab;
};

TEST_F(AdaptersNetnsTest, ListsEveryKindOfLinkMappedAndSorted) {
  const std::string ns = lab.add("list", kResolvConf);
  const std::string far = lab.add("far");
  two_gateways(ns, far);

  // Configured with a gateway that answers, then the far end goes away.
  veth(ns, "Cable", "02:00:00:00:00:03", far, "p-cable");
  lab.ip(ns, {"addr", "add", "192.168.2.2/24", "dev", "Cable"});
  lab.ip(far, {"addr", "add", "192.168.2.1/24", "dev", "p-cable"});
  lab.ip(ns, {"route", "add", "default", "via", "192.168.2.1", "dev", "Cable", "metric", "300"});
  lab.ip(far, {"link", "set", "p-cable", "down"});
  wait_state(ns, "Cable", "down");

  veth(ns, "v6only", "02:00:00:00:00:04", far, "p-v6");
  lab.ip(ns, {"addr", "add", "192.168.3.2/24", "dev", "v6only"});
  lab.ip(ns, {"-6", "route", "add", "default", "via", "fe80::1", "dev", "v6only"});
  wait_state(ns, "v6only", "up");

  // A default route straight onto the link, without a gateway.
  veth(ns, "direct", "02:00:00:00:00:06", far, "p-direct");
  lab.ip(ns, {"addr", "add", "192.168.4.2/24", "dev", "direct"});
  lab.ip(ns, {"route", "add", "default", "dev", "direct", "metric", "400"});
  wait_state(ns, "direct", "up");

  lab.ip(ns, {"link", "add", "br0", "address", "02:00:00:00:00:05", "type", "bridge"});
  lab.ip(ns, {"tuntap", "add", "mode", "tun", "name", "tun0"});

  const std::string expected =
      R"([{"name":"direct","displayName":"direct","mac":"02:00:00:00:00:06","kind":"other","up":true,)"
      R"("ipv4":["192.168.4.2/24"],"gateway":null,"dns":)" +
      kDns +
      R"(},{"name":"eth-gw","displayName":"eth-gw","mac":"0a:1b:2c:3d:4e:5f","kind":"other","up":true,)"
      R"("ipv4":["192.168.1.10/24","10.0.0.5/8"],"gateway":"192.168.1.1","dns":)" +
      kDns +
      R"(},{"name":"eth-silent","displayName":"eth-silent","mac":"02:00:00:00:00:02","kind":"other","up":true,)"
      R"("ipv4":["172.20.0.2/24"],"gateway":null,"dns":)" +
      kDns +
      R"(},{"name":"v6only","displayName":"v6only","mac":"02:00:00:00:00:04","kind":"other","up":true,)"
      R"("ipv4":["192.168.3.2/24"],"gateway":null,"dns":[]},)"
      R"({"name":"br0","displayName":"br0","mac":"02:00:00:00:00:05","kind":"other","up":false,)"
      R"("ipv4":[],"gateway":null,"dns":[]},)"
      R"({"name":"Cable","displayName":"Cable","mac":"02:00:00:00:00:03","kind":"other","up":false,)"
      R"("ipv4":["192.168.2.2/24"],"gateway":null,"dns":)" +
      kDns +
      R"(},{"name":"tun0","displayName":"tun0","mac":null,"kind":"virtual","up":false,)"
      R"("ipv4":[],"gateway":null,"dns":[]}])"
      "\n";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(listing(ns), expected);
  // The silent gateway bounds the whole listing.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// Without the right to send ARP itself, the listing reads the kernel's neighbour
// table after making the kernel resolve the gateways.
TEST_F(AdaptersNetnsTest, UnprivilegedListingAsksTheNeighbourTable) {
  const std::string ns = lab.add("user", kResolvConf);
  const std::string far = lab.add("far");
  two_gateways(ns, far);

  EXPECT_EQ(listing_as_nobody(ns), user_listing("\"192.168.1.1\""));
}

// A gateway whose address is gone but whose neighbour entry is still cached is no
// gateway: a stale entry does not count, unless the gateway answers an echo, where
// the system lets an ordinary user send one.
TEST_F(AdaptersNetnsTest, UnprivilegedListingTakesNoStaleEntry) {
  const std::string ns = lab.add("stale", kResolvConf);
  const std::string far = lab.add("far");
  two_gateways(ns, far);
  auto mac = NetnsLab::exec_in(far, {"cat", "/sys/class/net/p-gw/address"});
  ASSERT_TRUE(mac.has_value()) << mac.error();
  mac->pop_back();
  const auto cached = [&] {
    lab.ip(ns, {"neigh", "replace", "192.168.1.1", "lladdr", *mac, "dev", "eth-gw", "nud", "stale"});
  };

  lab.ip(far, {"addr", "del", "192.168.1.1/24", "dev", "p-gw"});
  cached();
  EXPECT_EQ(listing_as_nobody(ns), user_listing("null"));

  auto allowed = NetnsLab::exec_in(ns, {"sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"});
  ASSERT_TRUE(allowed.has_value()) << allowed.error();
  cached();
  EXPECT_EQ(listing_as_nobody(ns), user_listing("null"));

  lab.ip(far, {"addr", "add", "192.168.1.1/24", "dev", "p-gw"});
  cached();
  EXPECT_EQ(listing_as_nobody(ns), user_listing("\"192.168.1.1\""));
}

TEST_F(AdaptersNetnsTest, OnlyLoopbackGivesAnEmptyList) {
  const std::string ns = lab.add("lo");
  lab.ip(ns, {"link", "set", "lo", "up"});
  EXPECT_EQ(listing(ns), "[]\n");
}

}  // namespace
}  // namespace netcore
