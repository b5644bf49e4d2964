// The Wi-Fi part of netsh: the wireless interfaces and their connection, read from
// sysfs and nl80211 (through `iw`), printed in netsh's "wlan show interfaces" layout.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standins {

// What `iw dev IF link` tells of one interface.
struct WlanLink {
  bool connected = false;
  std::string bssid;
  std::string ssid;  // raw bytes, iw's \xNN escapes undone
  std::optional<int> frequency_mhz;
  std::optional<int> signal_dbm;
  std::string rx_rate;  // Mbit/s as iw prints it, e.g. "72.2"
  std::string tx_rate;
};

struct WlanInterface {
  std::string name;
  std::string description;
  std::string physical_address;
  WlanLink link;
};

WlanLink parse_iw_link(std::string_view text);

// The wireless interfaces under a sysfs class/net folder, by name.
std::vector<std::string> wireless_interfaces(const std::filesystem::path& class_net);

// Name, description and address of one interface from sysfs (link left empty).
WlanInterface describe_interface(const std::filesystem::path& class_net, const std::string& name);

// The report of "netsh wlan show interfaces" for these interfaces.
std::string format_wlan_interfaces(const std::vector<WlanInterface>& interfaces);

// The 802.11 channel of a frequency, none when it is in no band we know.
std::optional<int> channel_of(int frequency_mhz);

}  // namespace standins
