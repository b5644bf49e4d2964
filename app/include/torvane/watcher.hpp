// The Wi-Fi watcher: follows the current SSID and switches or suggests a profile.
#pragma once

#include <desktop/app.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace torvane {

// The SSID in the output of "netsh wlan show interfaces", or none.
std::optional<std::string> parse_wlan_ssid(std::string_view netsh_output);

// Starts the "ssid-watcher" thread running ssid_watcher_loop; false when it
// cannot be started.
bool start_ssid_watcher(desktop::App& app);

// The thread's body: a pass at once, then 5 s after the end of each pass; never returns.
[[noreturn]] void ssid_watcher_loop(desktop::App& app);

// One pass of the loop, without the pause. `last_handled_ssid` is the loop's own
// memory: the network for which automatic switching last looked for a profile.
void ssid_watcher_pass(desktop::App& app, std::optional<std::string>& last_handled_ssid);

}  // namespace torvane
