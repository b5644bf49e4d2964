/*
 * Registers each stored profile's global shortcut and records the shortcut's id against the
 * profile's id in the shared hotkeys map. A press then looks its id up there and queues an apply
 * of that profile. Each registration run first unregisters everything and empties the map, so it
 * can be repeated.
 */
#include "torvane/hotkeys.hpp"

#include <fmt/format.h>

#include <netcore/storage.hpp>
#include <optional>
#include <utility>

#include "torvane/state.hpp"
#include "torvane/switcher.hpp"

namespace torvane {

// The hotkeys lock is taken only for the emptying and for each recording: a
// registration waits for the main thread, whose press handler takes that lock.
std::vector<std::string> register_hotkeys(desktop::App& app) {
  std::vector<std::string> warnings;
  (void)app.unregister_all_shortcuts();

  auto state = app_state(app);
  if (!state) return warnings;
  {
    auto map = state->hotkeys.lock();
    // If the map cannot be locked, registration stops with no warnings and every shortcut
    // unregistered.
    if (!map) return warnings;
    (*map)->clear();
  }

  // An unreadable profile file reads as no profiles.
  auto profiles = netcore::load_profiles(state->config_dir).value_or(std::vector<netcore::Profile>{});
  for (const netcore::Profile& profile : profiles) {
    if (!profile.hotkey || profile.hotkey->empty()) continue;
    const std::string& text = *profile.hotkey;
    auto shortcut = desktop::parse_shortcut(text);
    if (!shortcut) {
      warnings.push_back(
          fmt::format("«{}» ({}) no es válido: {}", text, profile.name, shortcut.error().text()));
      continue;
    }
    if (auto registered = app.register_shortcut(*shortcut); !registered) {
      warnings.push_back(
          fmt::format("«{}» ({}) no disponible: {}", text, profile.name, registered.error().text()));
      continue;
    }
    auto map = state->hotkeys.lock();
    // The mapping is recorded only after registration succeeded. If this lock fails, the shortcut
    // stays registered but its presses do nothing.
    if (map) (**map)[shortcut->id] = profile.id;
  }
  return warnings;
}

void on_global_shortcut(desktop::App& app, const desktop::Shortcut& shortcut, desktop::ShortcutState state) {
  // Releases are ignored.
  if (state != desktop::ShortcutState::Pressed) return;
  auto app_st = app_state(app);
  if (!app_st) return;
  std::optional<netcore::Uuid> profile;
  {
    auto map = app_st->hotkeys.lock();
    if (!map) return;
    auto found = (*map)->find(shortcut.id);
    if (found == (*map)->end()) return;
    // The id is copied out so the lock is released before the apply is queued.
    profile = found->second;
  }
  spawn_apply(app, *profile, "hotkey");
}

}  // namespace torvane
