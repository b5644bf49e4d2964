/*
 * Checks how stored profiles' shortcuts become global hotkeys. Each test saves a profile list,
 * calls register_hotkeys, and compares the warnings it returns with two views: what the framework
 * holds (app.shortcuts()) and the state's map from shortcut id to profile id. Presses go through
 * app.press_shortcut or straight into on_global_shortcut. Their effect is read back from the
 * history file, so a press that applies nothing leaves the history's size unchanged.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "tray_fixture.hpp"

namespace torvane {
namespace {

using desktop::ShortcutState;
using namespace torvane::testing;
using ::testing::ElementsAre;

class HotkeysTest : public TrayFixture {
 protected:
  // Returns a copy of the map taken under its lock, so a test can compare it after the lock is
  // released.
  std::map<std::uint32_t, netcore::Uuid> recorded() { return **state->hotkeys.lock(); }
  // value() throws on a text that does not parse, so only valid combinations go through here. The
  // id is the key of the state's map.
  static std::uint32_t id_of(std::string_view text) { return desktop::parse_shortcut(text).value().id; }
  // Texts come back in the framework's own form: "Shift+Alt+F5" reads "Alt+Shift+F5" and
  // "CmdOrCtrl+Alt+1" reads "Ctrl+Alt+1".
  std::vector<std::string> registered() const {
    std::vector<std::string> texts;
    for (const auto& s : app.shortcuts()) texts.push_back(s.keys.text());
    return texts;
  }
};

TEST_F(HotkeysTest, RegistersEachUsableShortcutAndWarnsForTheOthers) {
  // Ctrl+Alt+9 is held elsewhere, so profile 6's registration is refused.
  app.take_shortcut_elsewhere("Ctrl+Alt+9");
  // "Alt+CmdOrCtrl+1" is the same combination as profile 1's, so the earlier profile keeps it.
  // Profiles 4 and 5 (no shortcut, empty text) give no warning.
  save({dhcp_profile(1, "Casa", "CmdOrCtrl+Alt+1"), dhcp_profile(2, "Copia", "Alt+CmdOrCtrl+1"),
        dhcp_profile(3, "Rota", "Ctrl+Alt+Nope"), dhcp_profile(4, "Sin atajo"), dhcp_profile(5, "Vacío", ""),
        dhcp_profile(6, "Ajena", "Ctrl+Alt+9"),
        static_profile(7, "Oficina", "192.168.1.50", "Shift+Alt+F5")});

  // One warning per refused shortcut, in profile order, quoting the text as stored.
  EXPECT_THAT(register_hotkeys(app),
              ElementsAre("«Alt+CmdOrCtrl+1» (Copia) no disponible: Ctrl+Alt+1 is already registered",
                          "«Ctrl+Alt+Nope» (Rota) no es válido: unknown key \"Nope\"",
                          "«Ctrl+Alt+9» (Ajena) no disponible: Ctrl+Alt+9 is taken by another program"));
  EXPECT_THAT(registered(), ElementsAre("Ctrl+Alt+1", "Alt+Shift+F5"));
  EXPECT_EQ(recorded(), (std::map<std::uint32_t, netcore::Uuid>{{id_of("Ctrl+Alt+1"), uuid(1)},
                                                                {id_of("Shift+Alt+F5"), uuid(7)}}));
}

TEST_F(HotkeysTest, ReRegistrationFollowsTheStoredList) {
  use_fake_programs();
  save({dhcp_profile(1, "Casa", "Ctrl+Alt+1"), dhcp_profile(2, "Oficina", "Ctrl+Alt+2")});
  ASSERT_TRUE(register_hotkeys(app).empty());

  // The profile that owned Ctrl+Alt+1 is deleted.
  save({dhcp_profile(2, "Oficina", "Ctrl+Alt+2")});
  // Registering again replaces the earlier set rather than adding to it.
  EXPECT_TRUE(register_hotkeys(app).empty());
  EXPECT_THAT(registered(), ElementsAre("Ctrl+Alt+2"));
  EXPECT_EQ(recorded(), (std::map<std::uint32_t, netcore::Uuid>{{id_of("Ctrl+Alt+2"), uuid(2)}}));
  // Even a press that reached the handler: the old combination applies nothing.
  {
    LogCapture switcher_log("torvane_lib::switcher");
    // Calling the handler directly with the dropped combination acts like a press already on its
    // way. It must find no entry and log nothing on the switcher target.
    on_global_shortcut(app, desktop::parse_shortcut("Ctrl+Alt+1").value(), ShortcutState::Pressed);
    app.press_shortcut("Ctrl+Alt+2", ShortcutState::Pressed);
    ASSERT_TRUE(wait_for_history(1));
    // After the Ctrl+Alt+2 apply, pumping 200 ms more gives a stale apply time to show up as a
    // second history entry.
    app.pump_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(netcore::load_history(dir.path())->size(), 1u);
    EXPECT_EQ(netcore::load_history(dir.path())->at(0).profile_id, uuid(2));
    EXPECT_EQ(switcher_log.text(), "");
  }

  // An unreadable list leaves nothing registered and says nothing.
  test_support::write_file(dir / "profiles.json", "nope");
  // An unparsable list gives no warnings and empties both the framework's shortcuts and the map.
  EXPECT_TRUE(register_hotkeys(app).empty());
  EXPECT_TRUE(registered().empty());
  EXPECT_TRUE(recorded().empty());
}

TEST_F(HotkeysTest, BrokenMapLockRegistersNothingAndPressesDoNothing) {
  use_fake_programs();
  save({dhcp_profile(1, "Casa", "Ctrl+Alt+1")});
  ASSERT_TRUE(register_hotkeys(app).empty());
  // With the lock broken, registration and the press handler both give up instead of using the
  // map.
  break_lock(state->hotkeys);

  app.press_shortcut("Ctrl+Alt+1", ShortcutState::Pressed);  // would apply with a sound lock
  EXPECT_TRUE(register_hotkeys(app).empty());
  EXPECT_TRUE(registered().empty());
  // Leaves an apply time to reach the history, so the zero count means nothing ran.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(netcore::load_history(dir.path())->size(), 0u);
}

// An import re-registers from the pool; every registration waits for the main
// thread, which meanwhile handles presses that take the map's lock.
TEST_F(HotkeysTest, ReRegistrationFromThePoolDoesNotBlockPresses) {
  std::vector<netcore::Profile> list;
  for (int n = 1; n <= 9; ++n)
    list.push_back(dhcp_profile(n, fmt::format("P{}", n), fmt::format("Ctrl+Alt+{}", n)));
  save(list);
  const auto unknown = desktop::parse_shortcut("Ctrl+Shift+F12").value();

  // Registration runs on a pool thread while the main thread keeps handling presses of an
  // unregistered combination, each of which takes the map's lock. All nine shortcuts must still
  // end up registered.
  auto warnings = run_on_pool_while([this] { return register_hotkeys(app); },
                                    [&] { on_global_shortcut(app, unknown, ShortcutState::Pressed); });
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(registered().size(), 9u);
  EXPECT_EQ(recorded().size(), 9u);
}

TEST_F(HotkeysTest, APressAppliesOnceWithHotkeyAndAReleaseDoesNothing) {
  use_fake_programs();
  save({dhcp_profile(1, "Casa", "Ctrl+Alt+1"), static_profile(2, "Oficina", "192.168.1.50", "Ctrl+Alt+2")});
  ASSERT_TRUE(register_hotkeys(app).empty());

  // A release applies nothing, and neither does a press of the unregistered Ctrl+Alt+3. Only the
  // press of Ctrl+Alt+2 applies, so the history holds exactly one entry.
  app.press_shortcut("Ctrl+Alt+2", ShortcutState::Released);
  app.press_shortcut("Ctrl+Alt+3", ShortcutState::Pressed);  // not registered
  app.press_shortcut("Ctrl+Alt+2", ShortcutState::Pressed);
  app.press_shortcut("Ctrl+Alt+2", ShortcutState::Released);
  ASSERT_TRUE(wait_for_history(1));
  app.pump_until([] { return false; }, std::chrono::milliseconds(200));

  auto history = netcore::load_history(dir.path()).value();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].profile_id, uuid(2));
  EXPECT_EQ(history[0].trigger, "hotkey");
  EXPECT_TRUE(history[0].ok) << history[0].message.value_or("");
  // The settings' active profile follows a successful hotkey apply.
  EXPECT_EQ(netcore::load_settings(dir.path())->active_profile, uuid(2));
}

}  // namespace
}  // namespace torvane
