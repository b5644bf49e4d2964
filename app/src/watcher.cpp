/*
 * Polls the Wi-Fi network name on a detached thread, one pass every five seconds, and acts when
 * the machine arrives on a network. Each pass runs netsh, parses the SSID and stores it in the
 * shared state's locked current_ssid. When the SSID changes, the pass emits ssid-changed and
 * refreshes the tray. If switching is allowed, the pass finds the first stored profile with a rule
 * naming that SSID and either applies it or suggests it. The loop keeps the last handled SSID, so
 * each network is searched once per arrival.
 */
#include "torvane/watcher.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <netcore/exec.hpp>
#include <netcore/json.hpp>
#include <netcore/storage.hpp>
#include <system_error>
#include <thread>

#include "torvane/shown_name.hpp"
#include "torvane/state.hpp"
#include "torvane/switcher.hpp"
#include "torvane/tray.hpp"

namespace torvane {

namespace {

// The sleep after each pass; a slow netsh run adds to it, so passes are at least this far apart.
constexpr auto kPause = std::chrono::seconds(5);
// Twelve characters, within the 15 characters Linux allows in a thread name.
constexpr const char* kThreadName = "ssid-watcher";

// True when any rule of the profile is a WifiSsid rule with exactly this name; the comparison is
// byte for byte, so letter case matters.
bool names_ssid(const netcore::Profile& profile, const std::string& ssid) {
  return std::ranges::any_of(profile.rules, [&](const netcore::AutoRule& rule) {
    const auto* wifi = rule.kind.get<netcore::AutoRule::WifiSsid>();
    return wifi != nullptr && wifi->ssid == ssid;
  });
}

// JSON text for the event payloads, falling back to the literal null when serialization fails.
std::string json_text(const std::optional<std::string>& text) {
  return netcore::json::to_text(text).value_or("null");
}

}  // namespace

// Takes the first line whose trimmed text starts with SSID and has a non-empty value after its
// first colon: "    SSID : Casa:5G\r" gives "Casa:5G". A BSSID line does not start with SSID, and
// an SSID line with an empty value is passed over for a later one.
std::optional<std::string> parse_wlan_ssid(std::string_view netsh_output) {
  std::string_view rest = netsh_output;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Without a newline this is the last line, and the loop ends after it.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    const auto trimmed = netcore::trim_white_space(line);
    if (!trimmed.starts_with("SSID")) continue;
    const auto colon = trimmed.find(':');
    if (colon == std::string::npos) continue;
    auto value = netcore::trim_white_space(std::string_view(trimmed).substr(colon + 1));
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

void ssid_watcher_pass(desktop::App& app, std::optional<std::string>& last_handled_ssid) {
  const auto state = app_state(app);
  if (!state) return;

  // A failed run counts the same as no network, since ssid is then empty.
  auto output = netcore::run_command({"netsh", {"wlan", "show", "interfaces"}});
  const std::optional<std::string> ssid = output ? parse_wlan_ssid(*output) : std::nullopt;

  bool changed = false;
  {
    auto current = state->current_ssid.lock();
    // A lock broken by an earlier holder ends the pass without touching anything.
    if (!current) return;
    changed = **current != ssid;
    **current = ssid;
  }
  // Runs after the block, so the lock is released before the event and the tray refresh.
  if (changed) {
    (void)app.emit("ssid-changed", json_text(ssid));
    refresh_tray(app);
  }

  netcore::Settings settings;  // unreadable: switching and notifications on, nothing active
  if (auto loaded = netcore::load_settings(state->config_dir)) {
    // Returning here leaves last_handled_ssid as it was, so turning switching on later while on
    // the same network still gets a search.
    if (!loaded->autoswitch) return;
    settings = std::move(*loaded);
  }

  // Once per arrival on a network, whatever the search below finds.
  if (!ssid) {
    // Leaving every network clears the record, so coming back to the same one counts as a new
    // arrival.
    last_handled_ssid.reset();
    return;
  }
  if (ssid == last_handled_ssid) return;
  last_handled_ssid = ssid;

  // Read only when a search is due: most passes find the same network again.
  const auto profiles = netcore::load_profiles(state->config_dir).value_or(std::vector<netcore::Profile>{});
  const auto match =
      std::ranges::find_if(profiles, [&](const netcore::Profile& p) { return names_ssid(p, *ssid); });
  // The first profile in stored order wins; no match, or a match that is already active, ends the
  // pass with the arrival still counted as handled.
  if (match == profiles.end() || settings.active_profile == match->id) return;

  if (match->auto_apply) {
    spawn_apply(app, match->id, "auto");
    return;
  }
  (void)app.emit("profile-suggested", json_text(match->id.to_string()));
  if (settings.notify) {
    (void)app.notify({"Red conocida detectada",
                      fmt::format("¿Aplicar «{}»? Está en el menú de la bandeja.", shown_name(match->name))});
  }
}

void ssid_watcher_loop(desktop::App& app) {
  std::optional<std::string> last_handled_ssid;
  for (;;) {
    ssid_watcher_pass(app, last_handled_ssid);
    std::this_thread::sleep_for(kPause);
  }
}

bool start_ssid_watcher(desktop::App& app) {
  try {
    std::thread watcher([&app] {
      try {
        ssid_watcher_loop(app);
      } catch (...) {
        // A pass that fails this way ends the watcher, not the program; a lock it
        // held stays marked broken.
      }
    });
    // Named from here, so the name is there as soon as this returns.
    (void)::pthread_setname_np(watcher.native_handle(), kThreadName);
    // The lambda holds app by reference, so app must outlive this thread, which only an exception
    // ends.
    watcher.detach();
    return true;
  } catch (const std::system_error&) {
    // Thrown by std::thread when no thread could be started; nothing runs then.
    return false;
  }
}

}  // namespace torvane
