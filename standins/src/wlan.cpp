/*
 * Builds the text of a "wlan show interfaces" report from Linux sources. wireless_interfaces lists
 * the wireless names under a sysfs class/net folder. describe_interface fills each entry's name,
 * address and description from sysfs. parse_iw_link turns the output of `iw dev IF link` into a
 * WlanLink. format_wlan_interfaces prints the entries, deriving the channel through channel_of and
 * a signal percentage from the dBm value. The link is parsed separately from the sysfs details, so
 * whoever builds a WlanInterface sets its link field from parse_iw_link's result.
 */
#include "wlan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "text.hpp"

namespace standins {

namespace fs = std::filesystem;

namespace {

// Returns the value 0 to 15 of one hex digit in either case, or -1 so the caller can tell a
// non-digit apart.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// iw writes every byte that is not printable ASCII (and a backslash) as \xNN.
// Control bytes stay escaped: one SSID must stay on one line of the report.
std::string unescape_ssid(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Decodes only a complete four-character escape (backslash, 'x', two hex digits); a short or
    // malformed one falls through and is copied byte by byte.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      const int high = hex_digit(text[i + 2]);
      const int low = hex_digit(text[i + 3]);
      if (high >= 0 && low >= 0) {
        const auto byte = static_cast<unsigned char>(high * 16 + low);
        // For example "\x41" becomes 'A'. "\x0a" or "\x7f" is kept as its four characters, so a
        // newline or DEL never reaches the report.
        if (byte >= 0x20 && byte != 0x7f) {
          out += static_cast<char>(byte);
        } else {
          out.append(text.substr(i, 4));
        }
        // Skips the two digits and the 'x'; the loop's own increment then passes the last digit.
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Reads an optional minus and at most 9 digits after trimming, so atoi cannot overflow an int. For
// example " -52 dBm" gives -52 and " 2412 MHz" gives 2412; text with no digit, or only "-", gives
// none.
std::optional<int> leading_int(std::string_view text) {
  text = trim(text);
  std::string digits;
  size_t i = 0;
  if (i < text.size() && text[i] == '-') digits += text[i++];
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits.size() < 9) digits += text[i++];
  if (digits.empty() || digits == "-") return std::nullopt;
  return std::atoi(digits.c_str());
}

// The first whitespace-separated field, or an empty string when there is none.
std::string first_field(std::string_view text) {
  const auto fields = split_fields(text);
  return fields.empty() ? std::string() : std::string(fields.front());
}

// A missing or unreadable file leaves getline with nothing, so the result is an empty string
// rather than an error.
std::string read_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return std::string(trim(line));
}

// Four spaces, then the label left-aligned in 23 columns, so all values line up after the colon.
void add_line(std::string& out, std::string_view label, std::string_view value) {
  out += fmt::format("    {:<23}: {}\n", label, value);
}

}  // namespace

// Each line is matched by its label prefix; lines with other labels are ignored, and a label that
// appears twice keeps its last value.
WlanLink parse_iw_link(std::string_view text) {
  WlanLink link;
  for (const auto raw : split_lines(text)) {
    // The SSID keeps its own blanks: only the label's indentation goes.
    std::string_view line = raw;
    while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
    if (line.starts_with("Connected to ")) {
      link.connected = true;
      // From "Connected to 00:11:22:33:44:55 (on wlan0)" the first field after the label is the
      // BSSID.
      link.bssid = first_field(line.substr(13));
    } else if (line.starts_with("SSID: ")) {
      link.ssid = unescape_ssid(line.substr(6));
    } else if (line.starts_with("freq:")) {
      link.frequency_mhz = leading_int(line.substr(5));
    } else if (line.starts_with("signal:")) {
      link.signal_dbm = leading_int(line.substr(7));
    } else if (line.starts_with("rx bitrate:")) {
      link.rx_rate = first_field(line.substr(11));
    } else if (line.starts_with("tx bitrate:")) {
      link.tx_rate = first_field(line.substr(11));
    }
  }
  // Any value picked up without a "Connected to" line is dropped, so a disconnected result always
  // equals a default WlanLink.
  if (!link.connected) link = WlanLink{};
  return link;
}

// A missing or unreadable folder sets the error and ends the loop, giving an empty list. An entry
// counts as wireless when it has a phy80211 or a wireless entry.
std::vector<std::string> wireless_interfaces(const fs::path& class_net) {
  std::vector<std::string> names;
  std::error_code error;
  // Advanced with an error code: an interface that vanishes meanwhile must not throw.
  for (fs::directory_iterator it(class_net, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    const auto& dir = it->path();
    if (fs::exists(dir / "phy80211", ignored) || fs::exists(dir / "wireless", ignored))
      names.push_back(dir.filename().string());
  }
  // Sorted, so the report's order does not depend on the directory's listing order.
  std::sort(names.begin(), names.end());
  return names;
}

// The description falls back in order: the driver's name, then the phy name, then a fixed text.
// The link stays default.
WlanInterface describe_interface(const fs::path& class_net, const std::string& name) {
  WlanInterface interface;
  interface.name = name;
  interface.physical_address = read_line(class_net / name / "address");
  std::error_code error;
  const auto driver = fs::read_symlink(class_net / name / "device" / "driver", error);
  if (!error) {
    interface.description = driver.filename().string();
  } else if (const auto phy = fs::read_symlink(class_net / name / "phy80211", error); !error) {
    interface.description = phy.filename().string();
  } else {
    interface.description = "Wireless LAN adapter";
  }
  return interface;
}

// For example 2437 MHz gives (2437-2407)/5 = 6, 5180 gives 36, and 5955 gives 1. 2484 lies off the
// 5 MHz step and is mapped on its own to 14.
std::optional<int> channel_of(int frequency_mhz) {
  if (frequency_mhz == 2484) return 14;
  if (frequency_mhz >= 2412 && frequency_mhz <= 2472) return (frequency_mhz - 2407) / 5;
  if (frequency_mhz >= 5160 && frequency_mhz <= 5885) return (frequency_mhz - 5000) / 5;
  if (frequency_mhz >= 5955 && frequency_mhz <= 7115) return (frequency_mhz - 5950) / 5;
  return std::nullopt;
}

std::string format_wlan_interfaces(const std::vector<WlanInterface>& interfaces) {
  // One interface gets the singular wording; zero interfaces read "There are 0 interfaces".
  std::string out = interfaces.size() == 1
                        ? std::string("\nThere is 1 interface on the system:\n\n")
                        : fmt::format("\nThere are {} interfaces on the system:\n\n", interfaces.size());
  for (const auto& interface : interfaces) {
    add_line(out, "Name", interface.name);
    add_line(out, "Description", shown(interface.description));
    add_line(out, "Physical address", interface.physical_address);
    const auto& link = interface.link;
    add_line(out, "State", link.connected ? "connected" : "disconnected");
    if (link.connected) {
      add_line(out, "SSID", link.ssid);
      add_line(out, "BSSID", link.bssid);
      add_line(out, "Network type", "Infrastructure");
      // A Channel line appears only when the frequency is known and channel_of places it in a
      // band.
      if (link.frequency_mhz) {
        if (const auto channel = channel_of(*link.frequency_mhz))
          add_line(out, "Channel", fmt::format("{}", *channel));
      }
      if (!link.rx_rate.empty()) add_line(out, "Receive rate (Mbps)", link.rx_rate);
      if (!link.tx_rate.empty()) add_line(out, "Transmit rate (Mbps)", link.tx_rate);
      // For example -52 dBm gives 2*(48) = 96 %, -40 gives 120, clamped to 100, and -110 gives
      // -20, clamped to 0.
      if (link.signal_dbm) {
        // The usual mapping of dBm to a quality: -100 dBm is 0 %, -50 dBm and above 100 %.
        add_line(out, "Signal", fmt::format("{}%", std::clamp(2 * (*link.signal_dbm + 100), 0, 100)));
      }
    }
    out += "\n";
  }
  return out;
}

}  // namespace standins
