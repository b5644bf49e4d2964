/*
 * Checks the wlan helpers against fixed inputs: parse_iw_link reads `iw link` text into a link
 * record, format_wlan_interfaces prints interface records in a netsh-like layout, and channel_of
 * maps frequencies to channel numbers. wireless_interfaces and describe_interface read a sysfs
 * class/net tree. The FakeSysfs fixture builds that tree in a scratch folder, so these tests never
 * read the machine's own interfaces.
 */
#include "wlan.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "test_support/scratch.hpp"

namespace standins {
namespace {

namespace fs = std::filesystem;

// A connected link as `iw link` prints it. The SSID's non-ASCII bytes are in \xNN form, and a
// trailing block after a blank line holds none of the fields the test checks.
constexpr const char* kConnected =
    "Connected to 11:22:33:44:55:66 (on wlp3s0)\n"
    "\tSSID: Caf\\xc3\\xa9 de la esquina\n"
    "\tfreq: 5180.0\n"
    "\tRX: 123456 bytes (789 packets)\n"
    "\tTX: 2345 bytes (67 packets)\n"
    "\tsignal: -57 dBm\n"
    "\trx bitrate: 433.3 MBit/s VHT-MCS 9 80MHz short GI VHT-NSS 1\n"
    "\ttx bitrate: 390.0 MBit/s VHT-MCS 8 80MHz short GI VHT-NSS 1\n"
    "\n"
    "\tbss flags:\tshort-slot-time\n"
    "\tdtim period:\t1\n"
    "\tbeacon int:\t100\n";

TEST(Wlan, ReadsIwLink) {
  const auto link = parse_iw_link(kConnected);
  EXPECT_TRUE(link.connected);
  EXPECT_EQ(link.bssid, "11:22:33:44:55:66");
  // The two escaped bytes in the SSID come back as one UTF-8 character.
  EXPECT_EQ(link.ssid, "Café de la esquina");
  EXPECT_EQ(link.frequency_mhz, 5180);
  EXPECT_EQ(link.signal_dbm, -57);
  // Rates are kept as text: only the number before "MBit/s", with its decimal place.
  EXPECT_EQ(link.rx_rate, "433.3");
  EXPECT_EQ(link.tx_rate, "390.0");

  // The idle answer gives a default record: not connected, with an empty SSID.
  const auto idle = parse_iw_link("Not connected.\n");
  EXPECT_FALSE(idle.connected);
  EXPECT_EQ(idle.ssid, "");
}

TEST(Wlan, SsidEscapesAreUndoneExceptForControlBytes) {
  struct Case {
    const char* iw_ssid;
    const char* ssid;
  };
  // \x20 and \x5c are decoded, even at the ends of the SSID, and a colon stays literal. The
  // line-break bytes 0a and 0d stay in escaped form, and a malformed or cut-short escape is kept
  // exactly as written.
  const std::vector<Case> cases{
      {"home", "home"},
      {"\\x20lead and trail\\x20", " lead and trail "},
      {"back\\x5cslash", "back\\slash"},
      {"a:b:c", "a:b:c"},
      {"line\\x0abreak", "line\\x0abreak"},
      {"SSID\\x0d\\x0aSSID", "SSID\\x0d\\x0aSSID"},
      {"bad\\xzz", "bad\\xzz"},
      {"cut\\x4", "cut\\x4"},
  };
  for (const auto& c : cases) {
    // Each SSID is wrapped in the same minimal connected reply, so only its unescaping differs
    // between cases.
    const auto text = std::string("Connected to aa:bb:cc:dd:ee:ff (on w0)\n\tSSID: ") + c.iw_ssid + "\n";
    EXPECT_EQ(parse_iw_link(text).ssid, c.ssid) << c.iw_ssid;
  }
}

TEST(Wlan, PrintsNetshLayout) {
  WlanInterface connected{"wlp3s0", "iwlwifi", "aa:bb:cc:dd:ee:ff", parse_iw_link(kConnected)};
  // An interface with a default link prints only its first four lines, with State as disconnected.
  WlanInterface idle{"wlan1", "phy1", "00:11:22:33:44:55", {}};
  // Both blocks end in a blank line. The connected one adds fields taken from the link: 5180 MHz
  // shows as channel 36 and -57 dBm as 86%.
  EXPECT_EQ(format_wlan_interfaces({connected, idle}),
            "\nThere are 2 interfaces on the system:\n\n"
            "    Name                   : wlp3s0\n"
            "    Description            : iwlwifi\n"
            "    Physical address       : aa:bb:cc:dd:ee:ff\n"
            "    State                  : connected\n"
            "    SSID                   : Café de la esquina\n"
            "    BSSID                  : 11:22:33:44:55:66\n"
            "    Network type           : Infrastructure\n"
            "    Channel                : 36\n"
            "    Receive rate (Mbps)    : 433.3\n"
            "    Transmit rate (Mbps)   : 390.0\n"
            "    Signal                 : 86%\n"
            "\n"
            "    Name                   : wlan1\n"
            "    Description            : phy1\n"
            "    Physical address       : 00:11:22:33:44:55\n"
            "    State                  : disconnected\n"
            "\n");
  // The header uses the singular for one interface.
  EXPECT_TRUE(format_wlan_interfaces({idle}).starts_with("\nThere is 1 interface on the system:\n\n"));
}

TEST(Wlan, ChannelsOfTheThreeBands) {
  EXPECT_EQ(channel_of(2412), 1);
  EXPECT_EQ(channel_of(2472), 13);
  EXPECT_EQ(channel_of(2484), 14);
  EXPECT_EQ(channel_of(5180), 36);
  EXPECT_EQ(channel_of(5825), 165);
  // 5955 MHz lies in the third band, whose numbering starts again at 1. 60480 MHz lies in none of
  // the three bands and has no channel.
  EXPECT_EQ(channel_of(5955), 1);
  EXPECT_EQ(channel_of(60480), std::nullopt);
}

// A sysfs class/net folder as the kernel lays it out for two wireless interfaces
// (one with a driver, one with only its phy) and a wired one.
class FakeSysfs : public ::testing::Test {
 protected:
  // wlp3s0 has a phy80211 link and a driver reached through device/driver. wlan1 has only a
  // wireless folder. eth0 has neither, so it must not be listed.
  void SetUp() override {
    make("wlp3s0", "aa:bb:cc:dd:ee:ff");
    fs::create_directories(root_ / "devices/pci/0000:03:00.0");
    fs::create_directories(root_ / "drivers/iwlwifi");
    fs::create_directory_symlink(root_ / "devices/pci/0000:03:00.0", root_ / "class/net/wlp3s0/device");
    fs::create_directory_symlink(root_ / "drivers/iwlwifi", root_ / "devices/pci/0000:03:00.0/driver");
    fs::create_directories(root_ / "phys/phy0");
    fs::create_directory_symlink(root_ / "phys/phy0", root_ / "class/net/wlp3s0/phy80211");
    make("wlan1", "00:11:22:33:44:55");
    fs::create_directories(root_ / "class/net/wlan1/wireless");
    make("eth0", "52:54:00:12:34:56");
  }
  void make(const std::string& name, const std::string& mac) {
    fs::create_directories(root_ / "class/net" / name);
    std::ofstream(root_ / "class/net" / name / "address") << mac << "\n";
  }
  fs::path net() const { return root_ / "class/net"; }
  test_support::ScratchDir scratch_;
  // Declared after scratch_, so the folder already exists when this copies its path.
  const fs::path root_ = scratch_.path();
};

TEST_F(FakeSysfs, FindsWirelessInterfacesAndDescribesThem) {
  // wlan1 comes before wlp3s0 even though wlp3s0 was made first.
  EXPECT_EQ(wireless_interfaces(net()), (std::vector<std::string>{"wlan1", "wlp3s0"}));
  const auto wired_too = describe_interface(net(), "wlp3s0");
  EXPECT_EQ(wired_too.name, "wlp3s0");
  EXPECT_EQ(wired_too.description, "iwlwifi");
  EXPECT_EQ(wired_too.physical_address, "aa:bb:cc:dd:ee:ff");
  // Without a driver link, the description falls back to a generic text.
  EXPECT_EQ(describe_interface(net(), "wlan1").description, "Wireless LAN adapter");
  // A missing folder gives an empty list, not an error.
  EXPECT_EQ(wireless_interfaces(root_ / "missing"), std::vector<std::string>{});
}

}  // namespace
}  // namespace standins
