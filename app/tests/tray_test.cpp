/*
 * Tests the tray icon that create_tray sets up and refresh_tray rebuilds, on the headless desktop
 * double. Every menu is the disabled header, a separator, the profile part, then a fixed tail of
 * diagnose, open and quit. The header, the check marks and the tooltip are read from the stored
 * profiles and settings and from the SSID in AppState at each refresh. The tests also cover
 * sanitised names, failures while refreshing, a refresh from a pool thread, clicks on menu ids and
 * on the icon, and a tray-triggered apply against the fake programs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tray_fixture.hpp"

namespace torvane {
namespace {

using desktop::MenuEntry;
using desktop::MouseButton;
using desktop::TrayIconEvent;
using namespace torvane::testing;
using netcore::Profile;

// Adds nothing to TrayFixture; it only gives these tests their suite name.
class TrayTest : public TrayFixture {};

// The expected check entry for profile n: id "profile:" plus the uuid text (for n = 2,
// "profile:00000000-0000-4000-8000-000000000002"), always enabled. value() assumes the accelerator
// text parses.
MenuEntry profile_entry(int n, const std::string& label, bool checked, const char* accelerator = nullptr) {
  std::optional<desktop::Accelerator> keys;
  if (accelerator) keys = desktop::parse_accelerator(accelerator).value();
  return MenuEntry::check("profile:" + uuid(n).to_string(), label, true, checked, keys);
}

// Stands in for all profile entries when there are none or the profile file cannot be read; it
// shares the id "open" with "Abrir Torvane".
const MenuEntry kCreate = MenuEntry::item("open", "Crear un perfil…");

// Profiles 1..count named P1, P2, …, all DHCP with no hotkey; a count of 0 gives an empty list.
std::vector<Profile> numbered(int count) {
  std::vector<Profile> list;
  for (int n = 1; n <= count; ++n) list.push_back(dhcp_profile(n, fmt::format("P{}", n)));
  return list;
}

// The labels numbered() produces, none checked, in the same order.
std::vector<MenuEntry> numbered_entries(int count) {
  std::vector<MenuEntry> entries;
  for (int n = 1; n <= count; ++n)
    entries.push_back(profile_entry(n, fmt::format("\u2068P{}\u2069  ·  DHCP", n), false));
  return entries;
}

// Checks the entries every menu has, around the middle part, and gives that part.
std::vector<MenuEntry> middle_of(const std::vector<MenuEntry>& menu, const std::string& header) {
  // Header and tail as refresh builds them; the false makes the header not sensitive, which the
  // desktop test sees as "(off)".
  const std::vector<MenuEntry> head = {MenuEntry::item("header", header, false), MenuEntry::separator()};
  const std::vector<MenuEntry> tail = {
      MenuEntry::separator(), MenuEntry::item("diagnose", "Diagnóstico rápido"),
      MenuEntry::item("open", "Abrir Torvane"), MenuEntry::separator(), MenuEntry::item("quit", "Salir")};
  // Fewer than the 7 fixed entries: the test fails and the middle is empty, so the slicing below
  // never runs past the ends.
  if (menu.size() < head.size() + tail.size()) {
    ADD_FAILURE() << "menu of " << menu.size() << " entries";
    return {};
  }
  EXPECT_EQ(std::vector<MenuEntry>(menu.begin(), menu.begin() + 2), head);
  EXPECT_EQ(std::vector<MenuEntry>(menu.end() - 5, menu.end()), tail);
  // For a 9-entry menu this gives entries 2 and 3, the profile part.
  return {menu.begin() + 2, menu.end() - 5};
}

// Each case sets what is on disk and in the SSID slot, refreshes once and compares the header, the
// profile part and the tooltip.
TEST_F(TrayTest, MenuAndTooltipFollowTheStoredProfilesSettingsAndSsid) {
  struct Case {
    const char* what;
    std::vector<Profile> profiles;
    bool profiles_unreadable = false;
    std::optional<netcore::Uuid> active;
    bool settings_unreadable = false;
    std::optional<std::string> ssid;
    bool ssid_lock_broken = false;
    std::string header;
    std::vector<MenuEntry> entries;
    std::string tooltip;
  };
  // Points to notice: an unreadable profile file still shows the SSID header; an accelerator that
  // cannot be parsed, or an empty one, gives no accelerator, and CmdOrCtrl shows as Ctrl; with 20
  // profiles only 15 are listed, yet the tooltip names the active 16th; duplicate ids are both
  // checked while the tooltip names the first; control characters in the SSID become spaces, a
  // stray U+2069 is dropped and an unclosed U+2066 gets a closing mark; a broken SSID lock falls
  // back to the plain header.
  const std::vector<Case> cases = {
      {"no profiles", {}, false, {}, false, {}, false, "Torvane", {kCreate}, "Torvane"},
      {"unreadable profiles",
       {},
       true,
       uuid(1),
       false,
       "Casa-WiFi",
       false,
       "Wi-Fi: \u2068Casa-WiFi\u2069",
       {kCreate},
       "Torvane"},
      {"labels, check marks and accelerators",
       {dhcp_profile(1, "Casa", "CmdOrCtrl+Alt+1"),
        static_profile(2, "Oficina", "192.168.1.50", "Ctrl+Alt+Nope"), dhcp_profile(3, "Sin atajo"),
        dhcp_profile(4, "Vacío", "")},
       false,
       uuid(2),
       false,
       " Café «5G» ",
       false,
       "Wi-Fi: \u2068 Café «5G» \u2069",
       {profile_entry(1, "\u2068Casa\u2069  ·  DHCP", false, "Ctrl+Alt+1"),
        profile_entry(2, "\u2068Oficina\u2069  ·  192.168.1.50", true),
        profile_entry(3, "\u2068Sin atajo\u2069  ·  DHCP", false),
        profile_entry(4, "\u2068Vacío\u2069  ·  DHCP", false)},
       "Torvane · \u2068Oficina\u2069"},
      {"20 profiles, the 16th active",
       numbered(20),
       false,
       uuid(16),
       false,
       {},
       false,
       "Torvane",
       numbered_entries(15),
       "Torvane · \u2068P16\u2069"},
      {"active id matching nothing",
       {dhcp_profile(1, "Casa")},
       false,
       uuid(99),
       false,
       {},
       false,
       "Torvane",
       {profile_entry(1, "\u2068Casa\u2069  ·  DHCP", false)},
       "Torvane"},
      {"two profiles with the active id",
       {dhcp_profile(1, "Casa"), dhcp_profile(2, "Otra"), static_profile(1, "Copia", "10.0.0.7")},
       false,
       uuid(1),
       false,
       {},
       false,
       "Torvane",
       {profile_entry(1, "\u2068Casa\u2069  ·  DHCP", true),
        profile_entry(2, "\u2068Otra\u2069  ·  DHCP", false),
        profile_entry(1, "\u2068Copia\u2069  ·  10.0.0.7", true)},
       "Torvane · \u2068Casa\u2069"},
      {"unreadable settings",
       {dhcp_profile(1, "Casa")},
       false,
       {},
       true,
       {},
       false,
       "Torvane",
       {profile_entry(1, "\u2068Casa\u2069  ·  DHCP", false)},
       "Torvane"},
      {"an SSID that would reorder the header and break its line",
       {dhcp_profile(1, "Casa")},
       false,
       {},
       false,
       "\u202eevil\u0085\n\u2069x\u2066",
       false,
       "Wi-Fi: \u2068\u202eevil  x\u2066\u2069\u2069",
       {profile_entry(1, "\u2068Casa\u2069  ·  DHCP", false)},
       "Torvane"},
      {"broken SSID lock",
       {dhcp_profile(1, "Casa")},
       false,
       uuid(1),
       false,
       "Casa-WiFi",
       true,
       "Torvane",
       {profile_entry(1, "\u2068Casa\u2069  ·  DHCP", true)},
       "Torvane · \u2068Casa\u2069"},
  };
  // Each case gets its own folder, state and app, so no case sees stored files or a tray left by
  // another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::ScratchDir folder;
    auto own = std::make_shared<AppState>(folder.path());
    desktop::HeadlessApp one{builder(), app_config::build_app_context(app_config::page_assets())};
    ASSERT_TRUE(one.start());
    one.manage(own);
    ASSERT_TRUE(create_tray(one));

    // The profiles are saved properly first; a case that wants them unreadable then overwrites the
    // file with JSON that does not parse.
    ASSERT_TRUE(netcore::save_profiles(folder.path(), c.profiles));
    if (c.profiles_unreadable) test_support::write_file(folder / "profiles.json", "[{]");
    netcore::Settings settings;
    settings.active_profile = c.active;
    ASSERT_TRUE(netcore::save_settings(folder.path(), settings));
    // A number where the settings expect an id, so the settings load fails rather than reading as
    // empty.
    if (c.settings_unreadable) test_support::write_file(folder / "settings.json", "{\"activeProfile\": 7}");
    **own->current_ssid.lock() = c.ssid;
    // Broken after the SSID is stored: the value is still there, but the lock reports the earlier
    // failure.
    if (c.ssid_lock_broken) break_lock(own->current_ssid);

    refresh_tray(one);
    auto tray = one.tray(kTrayId);
    EXPECT_EQ(middle_of(tray->menu().entries, c.header), c.entries);
    EXPECT_EQ(tray->tooltip(), c.tooltip);
    // The standalone builder gives exactly the menu that refresh installed.
    EXPECT_EQ(build_tray_menu(one).value(), tray->menu());
  }
}

// A name cannot change how the text around it reads: it stands between U+2068
// and U+2069, its own isolate marks stay balanced inside them, and it stays on
// one line. The stored name is not touched.
TEST_F(TrayTest, AProfilesNameIsIsolatedAndKeptOnOneLine) {
  // Expected forms: tab, CR, LF, NUL, C0/C1 controls and the line and paragraph separators each
  // become one space; a closing U+2069 with nothing open is dropped; each unclosed opener (U+2066,
  // U+2067, U+2068) gets a U+2069 before the outer one, so three openers end in four closers. The
  // 5-byte literal keeps its NUL.
  const std::pair<std::string, std::string> cases[] = {
      // name, as the label and the tooltip show it
      {"Oficina\u202e", "\u2068Oficina\u202e\u2069"},
      {"\u202eanicifO", "\u2068\u202eanicifO\u2069"},
      {"Casa\nOficina\tB\r", "\u2068Casa Oficina B \u2069"},
      {std::string("a\0b\x1f\x7f", 5) + "\u0080\u0085\u009f\u2028\u2029z", "\u2068a b       z\u2069"},
      {"x\u2069\u202e10.0.0.1", "\u2068x\u202e10.0.0.1\u2069"},
      {"\u2067\u05d1\u2066y\u2068", "\u2068\u2067\u05d1\u2066y\u2068\u2069\u2069\u2069\u2069"},
      {"a\u2066b\u2069c", "\u2068a\u2066b\u2069c\u2069"},
      {"\u05e2\u05d1\u05e8\u05d9\u05ea", "\u2068\u05e2\u05d1\u05e8\u05d9\u05ea\u2069"},
      {"", "\u2068\u2069"},
      {"Casa_1 & <b>", "\u2068Casa_1 & <b>\u2069"},
  };
  for (const auto& [name, shown] : cases) {
    SCOPED_TRACE(name);
    // The same name is used for a static and a DHCP profile, so both label forms are checked.
    save({static_profile(1, name, "192.168.1.10"), dhcp_profile(2, name)});
    set_active(uuid(1));
    refresh_tray(app);
    EXPECT_EQ(middle_of(menu(), "Torvane"),
              (std::vector<MenuEntry>{profile_entry(1, shown + "  ·  192.168.1.10", true),
                                      profile_entry(2, shown + "  ·  DHCP", false)}));
    EXPECT_EQ(tooltip(), "Torvane · " + shown);
    // Sanitising affects only what is shown; the saved name comes back byte for byte.
    EXPECT_EQ(netcore::load_profiles(dir.path()).value().at(0).name, name);
  }
}

TEST_F(TrayTest, SetupCreatesTheIconWithTheStoredMenuAndTheProductTooltip) {
  save({dhcp_profile(1, "Casa")});
  set_active(uuid(1));
  auto own = std::make_shared<AppState>(dir.path());
  desktop::HeadlessApp one{builder(), app_config::build_app_context(app_config::page_assets())};
  ASSERT_TRUE(one.start());
  one.manage(own);
  ASSERT_TRUE(create_tray(one));
  auto tray = one.tray(kTrayId);
  EXPECT_EQ(middle_of(tray->menu().entries, "Torvane"),
            std::vector<MenuEntry>{profile_entry(1, "\u2068Casa\u2069  ·  DHCP", true)});
  // The active profile is already checked in the first menu, but the tooltip names it only after
  // refresh_tray runs.
  EXPECT_EQ(tray->tooltip(), "Torvane");  // until the first refresh
  EXPECT_TRUE(tray->menu_on_left_click());
  EXPECT_EQ(tray->icon(), one.default_window_icon().value());

  auto context = app_config::build_app_context(app_config::page_assets());
  // Without a default window icon create_tray fails before it makes any icon.
  context.default_window_icon.reset();
  desktop::HeadlessApp iconless{builder(), context};
  ASSERT_TRUE(iconless.start());
  iconless.manage(std::make_shared<AppState>(dir.path()));
  EXPECT_EQ(create_tray(iconless).error().text(), "falta icono");
  EXPECT_EQ(iconless.tray(kTrayId), nullptr);

  desktop::HeadlessApp refused{builder(), app_config::build_app_context(app_config::page_assets())};
  ASSERT_TRUE(refused.start());
  refused.manage(own);
  // The double's injected fault makes tray creation fail, and its text comes back as the error.
  refused.set_fault(desktop::Fault::CreateTray, "no tray");
  EXPECT_EQ(create_tray(refused).error().text(), "no tray");
}

TEST_F(TrayTest, RefreshFailuresAreContained) {
  save({dhcp_profile(1, "Casa")});
  set_active(uuid(1));
  const auto before = menu();
  LogCapture log("torvane_lib::tray");

  // A menu that cannot be set stays as it was; the tooltip still follows.
  app.set_fault(desktop::Fault::SetMenu, "no menu");
  // Menu and tooltip are set separately, so one failing does not stop the other.
  refresh_tray(app);
  EXPECT_EQ(menu(), before);
  EXPECT_EQ(tooltip(), "Torvane · \u2068Casa\u2069");
  app.clear_fault(desktop::Fault::SetMenu);
  app.set_fault(desktop::Fault::SetTooltip, "no tooltip");
  refresh_tray(app);
  EXPECT_EQ(middle_of(menu(), "Torvane"),
            std::vector<MenuEntry>{profile_entry(1, "\u2068Casa\u2069  ·  DHCP", true)});
  // Neither a failed menu set nor a failed tooltip set writes to the tray logger.
  EXPECT_EQ(log.text(), "");

  // A menu that cannot be built: a warning, the old menu stays.
  desktop::HeadlessApp stateless{builder(), app_config::build_app_context(app_config::page_assets())};
  // manage() is never called here, so building the menu finds no registered state.
  ASSERT_TRUE(stateless.start());
  desktop::TrayIconOptions options;
  options.id = "main";
  options.tooltip = "antes";
  options.menu.entries = {MenuEntry::item("quit", "Salir")};
  ASSERT_TRUE(stateless.create_tray_icon(options));
  refresh_tray(stateless);
  EXPECT_EQ(log.text(), "warning no se pudo reconstruir el menú: the application state is not registered\n");
  EXPECT_EQ(stateless.tray(kTrayId)->menu(), options.menu);
  // Even when the menu cannot be built, the tooltip is still reset to the plain product name.
  EXPECT_EQ(stateless.tray(kTrayId)->tooltip(), "Torvane");

  // No icon "main": nothing changes, nothing is said.
  desktop::HeadlessApp other{builder(), app_config::build_app_context(app_config::page_assets())};
  ASSERT_TRUE(other.start());
  other.manage(std::make_shared<AppState>(dir.path()));
  options.id = "other";
  ASSERT_TRUE(other.create_tray_icon(options));
  // refresh_tray looks only for the icon with kTrayId, so an icon with any other id is left alone.
  refresh_tray(other);
  EXPECT_EQ(other.tray("other")->menu(), options.menu);
  EXPECT_EQ(other.tray("other")->tooltip(), "antes");
  // Unchanged since the stateless case: the missing icon logged nothing.
  EXPECT_EQ(log.text(), "warning no se pudo reconstruir el menú: the application state is not registered\n");
}

// The switcher and the watcher refresh from other threads while main-thread
// callbacks read the SSID: the SSID lock must not be held across the menu's wait.
TEST_F(TrayTest, RefreshFromAnotherThreadWhileTheMainThreadReadsTheSsid) {
  save({dhcp_profile(1, "Casa")});
  **state->current_ssid.lock() = "Casa-WiFi";
  // refresh_tray runs on the pool while the main thread keeps taking the SSID lock. If the refresh
  // held that lock while it waited for the main thread to set the menu, the watchdog would end the
  // program.
  run_on_pool_while([this] { refresh_tray(app); },
                    [this] { EXPECT_EQ(**state->current_ssid.lock(), "Casa-WiFi"); });
  // No active profile was saved, so the header shows the SSID and nothing is checked.
  EXPECT_EQ(middle_of(menu(), "Wi-Fi: \u2068Casa-WiFi\u2069"),
            std::vector<MenuEntry>{profile_entry(1, "\u2068Casa\u2069  ·  DHCP", false)});
}

TEST(FindActiveProfile, GivesTheFirstWithTheIdInListOrder) {
  const std::vector<Profile> list = {dhcp_profile(1, "Casa"), dhcp_profile(2, "Otra"),
                                     dhcp_profile(2, "Copia")};
  // Two profiles have id 2; the earlier one in the list wins. Below, an absent id and an empty
  // list both give nullopt.
  EXPECT_EQ(find_active_profile(list, uuid(2))->name, "Otra");
  EXPECT_EQ(find_active_profile(list, uuid(1))->name, "Casa");
  EXPECT_EQ(find_active_profile(list, uuid(3)), std::nullopt);
  EXPECT_EQ(find_active_profile({}, uuid(1)), std::nullopt);
}

TEST_F(TrayTest, MenuEntriesAndIconClicks) {
  struct Case {
    std::string id;
    bool shows_window;
    std::vector<desktop::EmittedEvent> emitted;
  };
  const std::string casa = uuid(1).to_string();
  // Only the exact ids "open" and "diagnose" show the window, and "diagnose" also emits a navigate
  // event to "diagnostics". A malformed or extra-digit uuid, another letter case, a leading space,
  // the disabled header and an empty id do nothing.
  const std::vector<Case> cases = {
      {"open", true, {}},
      {"diagnose", true, {{"navigate", R"("diagnostics")"}}},
      {"profile:", false, {}},
      {"profile:casa", false, {}},
      {"profile:" + casa + "0", false, {}},
      {"Profile:" + casa, false, {}},
      {"PROFILE:" + casa, false, {}},
      {" profile:" + casa, false, {}},
      {"Open", false, {}},
      {"header", false, {}},
      {"", false, {}},
  };
  save({dhcp_profile(1, "Casa")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    desktop::HeadlessApp one{builder(), app_config::build_app_context(app_config::page_assets())};
    ASSERT_TRUE(one.start());
    // Every app shares the fixture's state, so each sees the profile saved in dir.
    one.manage(state);
    ASSERT_TRUE(create_tray(one));
    one.click_menu(kTrayId, c.id);
    one.pump();
    EXPECT_EQ(one.window("main")->visible(), c.shows_window);
    EXPECT_EQ(one.emitted(), c.emitted);
    EXPECT_EQ(one.exit_code(), std::nullopt);
  }
  // None of the ids above started an apply.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(netcore::load_history(dir.path())->size(), 0u);

  struct Click {
    TrayIconEvent event;
    bool shows_window;
  };
  // Only a left double-click shows the window; a single left click is left for the menu
  // (menu_on_left_click), and other buttons do nothing.
  const Click clicks[] = {
      {{TrayIconEvent::Kind::DoubleClick, MouseButton::Left}, true},
      {{TrayIconEvent::Kind::Click, MouseButton::Left}, false},
      {{TrayIconEvent::Kind::Click, MouseButton::Right}, false},
      {{TrayIconEvent::Kind::DoubleClick, MouseButton::Right}, false},
      {{TrayIconEvent::Kind::DoubleClick, MouseButton::Middle}, false},
  };
  for (const Click& c : clicks) {
    desktop::HeadlessApp one{builder(), app_config::build_app_context(app_config::page_assets())};
    ASSERT_TRUE(one.start());
    one.manage(state);
    ASSERT_TRUE(create_tray(one));
    one.click_tray_icon(kTrayId, c.event);
    EXPECT_EQ(one.window("main")->visible(), c.shows_window)
        << static_cast<int>(c.event.kind) << " " << static_cast<int>(c.event.button);
  }
}

TEST_F(TrayTest, QuitEndsWithZeroWhileTheWindowIsOpen) {
  ASSERT_TRUE(app.window("main")->show());
  ASSERT_TRUE(app.window("main")->visible());
  // Quit sets exit code 0 even while the main window is visible.
  app.click_menu(kTrayId, "quit");
  EXPECT_EQ(app.exit_code(), 0);
}

TEST_F(TrayTest, ProfileEntryAppliesWithTrayAndTheCheckMarkMoves) {
  use_fake_programs();
  save({dhcp_profile(1, "Casa"), static_profile(2, "Oficina", "192.168.1.50")});
  set_active(uuid(1));
  // Refreshed first, so the menu and tooltip start from Casa as the active profile.
  refresh_tray(app);

  app.click_menu(kTrayId, "profile:" + uuid(2).to_string());
  // The apply writes its history entry before refreshing the tray, so the tooltip is polled
  // separately below.
  ASSERT_TRUE(wait_for_history(1));
  ASSERT_TRUE(app.pump_until([&] { return tooltip() == "Torvane · \u2068Oficina\u2069"; }));
  auto history = netcore::load_history(dir.path()).value();
  EXPECT_EQ(history.at(0).profile_id, uuid(2));
  EXPECT_EQ(history.at(0).trigger, "tray");
  EXPECT_TRUE(history.at(0).ok) << history.at(0).message.value_or("");
  // The fake netsh records its arguments; the static address shows the Oficina profile was the one
  // applied.
  EXPECT_NE(netsh_calls().find("192.168.1.50"), std::string::npos) << netsh_calls();
  EXPECT_EQ(middle_of(menu(), "Torvane"),
            (std::vector<MenuEntry>{profile_entry(1, "\u2068Casa\u2069  ·  DHCP", false),
                                    profile_entry(2, "\u2068Oficina\u2069  ·  192.168.1.50", true)}));
}

}  // namespace
}  // namespace torvane
