// The Wi-Fi watcher: the parsing of netsh's report, and passes driven one by one
// against a fake netsh that prints a scripted Wi-Fi state.
#include "torvane/watcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <netcore/storage.hpp>
#include <thread>

#include "app_fixture.hpp"
#include "process_support.hpp"
#include "test_support/env.hpp"
#include "torvane/switcher.hpp"
#include "torvane/tray.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using desktop::EmittedEvent;
using desktop::Notification;
using test_support::write_file;
using test_support::write_script;
using namespace testing;  // NOLINT(google-build-using-namespace): the fixture's builders

TEST(ParseWlanSsidTest, FirstSsidLineWithAValue) {
  struct Case {
    const char* what;
    std::string output;
    std::optional<std::string> ssid;
  };
  const Case cases[] = {
      {"BSSID line first",
       "    BSSID                  : 3c:58:c2:11:22:33\n    SSID                   : Casa-5G\n", "Casa-5G"},
      {"colon inside the value", "    SSID : Sala: planta 2 \n", "Sala: planta 2"},
      {"blanks around label, colon and value", "\t SSID\t :\t  mi red  \t\n", "mi red"},
      {"no-break spaces count as blanks",
       "\xC2\xA0SSID :\xE2\x80\x83"
       "Caf\xC3\xA9\xC2\xA0\n",
       "Caf\xC3\xA9"},
      {"label with a number", "    SSID 1                 : Primera\n", "Primera"},
      {"empty value, then a later one", "    SSID :   \n    SSID 2 : Segunda\n", "Segunda"},
      {"two interfaces: the first wins",
       "    Name : wlan0\n    SSID : Uno\n\n    Name : wlan1\n    SSID : Dos\n", "Uno"},
      {"CRLF line ends",
       "\r\nThere is 1 interface on the system:\r\n\r\n    SSID                   : Oficina\r\n", "Oficina"},
      {"final line without a line feed", "    State : connected\n    SSID : Final", "Final"},
      {"no SSID line", "\nThere is 1 interface on the system:\n\n    State                  : disconnected\n",
       std::nullopt},
      {"SSID without a colon", "    SSID Casa\n", std::nullopt},
      {"label in other letter case", "    ssid : Casa\n", std::nullopt},
      {"label not at the start", "    Red SSID : Casa\n", std::nullopt},
      {"empty text", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_wlan_ssid(c.output), c.ssid) << c.what;
}

const netcore::Uuid kHome = uuid("0b3c5a8e-2f1d-4e6a-9c7b-1d2e3f405162");
const netcore::Uuid kOffice = uuid("7f6e5d4c-3b2a-4190-8f7e-6d5c4b3a2918");
const netcore::Uuid kWorkshop = uuid("5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d");

netcore::Profile with_rule(netcore::Profile profile, std::string ssid, bool auto_apply) {
  profile.rules.push_back({netcore::AutoRule::WifiSsid{std::move(ssid)}});
  profile.auto_apply = auto_apply;
  return profile;
}

// Casa applies itself on "Casa-5G"; Oficina is only suggested on "Oficina".
const std::vector<netcore::Profile> kProfiles = {
    with_rule(make_profile(kHome, "Casa", "Wi Fi", dhcp(), auto_dns()), "Casa-5G", true),
    with_rule(make_profile(kOffice, "Oficina", "Wi Fi", dhcp(), auto_dns()), "Oficina", false),
};

// netsh: "wlan show interfaces" prints "wlan" (or fails when "wlan-fails" exists)
// and counts its calls in "wlan-calls"; interface commands succeed. whoami says
// elevated, so an automatic apply runs in process against this netsh.
constexpr const char* kFakeNetsh = R"(d=${0%/*}
if [ "$1" = wlan ]; then
  echo >> "$d/wlan-calls"
  if [ -f "$d/wlan-fails" ]; then echo "El servicio de configuración automática de WLAN no se está ejecutando." >&2; exit 1; fi
  [ -f "$d/wlan" ] && while IFS= read -r line; do printf '%s\n' "$line"; done < "$d/wlan"
  exit 0
fi
exit 0
)";

std::string netsh_report(const std::optional<std::string>& ssid) {
  std::string out =
      "\nThere is 1 interface on the system:\n\n"
      "    Name                   : wlan0\n"
      "    Description            : iwlwifi\n"
      "    Physical address       : 3c:58:c2:aa:bb:cc\n";
  if (!ssid) return out + "    State                  : disconnected\n\n";
  return out + "    State                  : connected\n    SSID                   : " + *ssid +
         "\n    BSSID                  : 3c:58:c2:11:22:33\n    Network type           : Infrastructure\n\n";
}

// What a step of a scenario arranges and what its pass must do.
struct Step {
  const char* what;
  std::optional<std::string> network;  // none: disconnected
  std::function<void()> arrange;
  std::vector<EmittedEvent> events;      // "ssid-changed" and "profile-suggested"
  bool tray_refreshed;                   // the menu was rebuilt
  std::optional<netcore::Uuid> applied;  // an apply with "auto"
  std::vector<Notification> notices;     // suggestions
  std::optional<std::string> memory;     // last_handled_ssid afterwards
};

class WatcherTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_TRUE(create_tray(app));
    write_script(fakes / "netsh", kFakeNetsh);
    write_script(fakes / "whoami", "echo 'Nivel obligatorio alto S-1-16-12288'\n");
    path_guard.prepend_path(fakes.path());
    ASSERT_TRUE(netcore::save_profiles(config.path(), kProfiles));
  }

  void on_network(const std::optional<std::string>& ssid) { write_file(fakes / "wlan", netsh_report(ssid)); }
  void set_settings(bool autoswitch, bool notify, std::optional<netcore::Uuid> active = std::nullopt) {
    netcore::Settings settings;
    settings.autoswitch = autoswitch;
    settings.notify = notify;
    settings.active_profile = active;
    ASSERT_TRUE(netcore::save_settings(config.path(), settings));
  }
  std::size_t history_size() {
    return netcore::load_history(config.path()).value_or(std::vector<netcore::HistoryEntry>{}).size();
  }

  // One pass on the pool; gives how many tasks it started (applies), after they ended.
  std::uint64_t pass() {
    const auto before = app.spawn_blocking([] {}).value();
    const auto entries = history_size();
    on_pool([this] { ssid_watcher_pass(app, memory); });
    const auto started = app.spawn_blocking([] {}).value() - before - 2;
    if (started > 0) {
      // The apply holds its lock from before its history entry to after its tray
      // refresh: one more apply, of no profile, can take the lock only after that.
      EXPECT_TRUE(
          app.pump_until([&] { return history_size() == entries + started; }, std::chrono::seconds(20)));
      on_pool([this] { return switcher_apply(app, uuid("11111111-2222-4333-8444-555555555555"), "manual"); });
    }
    return started;
  }

  std::vector<Notification> suggestions() {
    std::vector<Notification> shown;
    for (const auto& n : app.notifications()) {
      if (n.title == "Red conocida detectada") shown.push_back(n);
    }
    return shown;
  }

  static EmittedEvent changed(const std::optional<std::string>& ssid) {
    return {"ssid-changed", netcore::json::to_text(ssid).value()};
  }
  static EmittedEvent suggested(const netcore::Uuid& id) {
    return {"profile-suggested", "\"" + id.to_string() + "\""};
  }
  static Notification suggestion(const std::string& name) {
    return {"Red conocida detectada", "¿Aplicar «\u2068" + name + "\u2069»? Está en el menú de la bandeja."};
  }

  // Runs the steps in order, each one pass.
  void run(const std::vector<Step>& steps) {
    for (const auto& step : steps) {
      SCOPED_TRACE(step.what);
      on_network(step.network);
      if (step.arrange) step.arrange();
      const auto events_before = app.emitted().size();
      const auto suggestions_before = suggestions().size();
      // A marker menu: a pass that refreshes the tray replaces it.
      ASSERT_TRUE(app.tray(kTrayId)->set_menu({{desktop::MenuEntry::item("marker", "marker")}}));

      const auto started = pass();

      const auto emitted = app.emitted();
      std::vector<EmittedEvent> events;
      for (auto it = emitted.begin() + static_cast<std::ptrdiff_t>(events_before); it != emitted.end();
           ++it) {
        if (it->event == "ssid-changed" || it->event == "profile-suggested") events.push_back(*it);
      }
      EXPECT_EQ(events, step.events);
      const auto menu = app.tray(kTrayId)->menu().entries;
      ASSERT_FALSE(menu.empty());
      EXPECT_EQ(menu.front().id, step.tray_refreshed ? "header" : "marker");
      if (step.tray_refreshed) {
        EXPECT_EQ(menu.front().text,
                  step.network ? "Wi-Fi: \u2068" + *step.network + "\u2069" : std::string("Torvane"));
      }
      EXPECT_EQ(started, step.applied ? 1u : 0u);
      if (step.applied) {
        const auto history =
            netcore::load_history(config.path()).value_or(std::vector<netcore::HistoryEntry>{});
        ASSERT_FALSE(history.empty());
        EXPECT_EQ(history.front().profile_id, *step.applied);
        EXPECT_EQ(history.front().trigger, "auto");
        EXPECT_EQ(history.front().ssid, step.network);
      }
      const auto shown = suggestions();
      EXPECT_EQ(std::vector(shown.begin() + static_cast<std::ptrdiff_t>(suggestions_before), shown.end()),
                step.notices);
      EXPECT_EQ(memory, step.memory);
      EXPECT_EQ(*state->current_ssid.lock().value(), step.network);
    }
  }

  test_support::EnvGuard path_guard;
  test_support::ScratchDir fakes;
  std::optional<std::string> memory;
};

// Each row: what, network, arrangement, events, tray refreshed, applied, suggestion
// notices, memory afterwards.
// clang-format off
TEST_F(WatcherTest, FollowsTheNetworkAndHandlesEachArrivalOnce) {
  const auto none = std::nullopt;
  const auto netsh_fails = [&] {
    on_network("Oficina");
    write_file(fakes / "wlan-fails", "");
  };
  run({
      {"first pass on a network: applied", "Casa-5G", {}, {changed("Casa-5G")}, true, kHome, {}, "Casa-5G"},
      {"same network again", "Casa-5G", {}, {}, false, none, {}, "Casa-5G"},
      {"a network whose profile is suggested", "Oficina", {},
       {changed("Oficina"), suggested(kOffice)}, true, none, {suggestion("Oficina")}, "Oficina"},
      {"same network again", "Oficina", {}, {}, false, none, {}, "Oficina"},
      {"disconnected: the memory is cleared", none, {}, {changed(none)}, true, none, {}, none},
      {"back on it: suggested again", "Oficina", {},
       {changed("Oficina"), suggested(kOffice)}, true, none, {suggestion("Oficina")}, "Oficina"},
      {"netsh failing reads as no network", none, netsh_fails, {changed(none)}, true, none, {}, none},
      {"the matching profile is the active one", "Casa-5G", [&] { fs::remove(fakes / "wlan-fails"); },
       {changed("Casa-5G")}, true, none, {}, "Casa-5G"},
      {"no longer active, but this arrival was handled", "Casa-5G", [&] { set_settings(true, true); },
       {}, false, none, {}, "Casa-5G"},
  });
}

TEST_F(WatcherTest, SwitchingOffFollowsTheNetworkOnly) {
  const auto none = std::nullopt;
  run({
      {"handled while on", "Oficina", {},
       {changed("Oficina"), suggested(kOffice)}, true, none, {suggestion("Oficina")}, "Oficina"},
      {"off: a new network is only told", "Casa-5G", [&] { set_settings(false, true); },
       {changed("Casa-5G")}, true, none, {}, "Oficina"},
      {"off: disconnected leaves the memory", none, {}, {changed(none)}, true, none, {}, "Oficina"},
      {"off: back on the handled network", "Oficina", {}, {changed("Oficina")}, true, none, {}, "Oficina"},
      {"on again on that network: nothing", "Oficina", [&] { set_settings(true, true); },
       {}, false, none, {}, "Oficina"},
      {"the next network is handled", "Casa-5G", {}, {changed("Casa-5G")}, true, kHome, {}, "Casa-5G"},
  });
}

TEST_F(WatcherTest, TheFirstProfileNamingTheNetworkExactly) {
  const auto none = std::nullopt;
  auto save = [&](std::vector<netcore::Profile> profiles) {
    ASSERT_TRUE(netcore::save_profiles(config.path(), profiles));
  };
  const auto workshop = make_profile(kWorkshop, "Taller", "Ethernet", dhcp(), auto_dns());
  const auto lower_case_rule = with_rule(make_profile(kHome, "Casa", "Wi Fi", dhcp(), auto_dns()), "casa-5g", true);
  run({
      {"two profiles name it: the first in the list", "Taller",
       [&] { save({kProfiles[1], with_rule(workshop, "Taller", false), with_rule(kProfiles[0], "Taller", true)}); },
       {changed("Taller"), suggested(kWorkshop)}, true, none, {suggestion("Taller")}, "Taller"},
      {"another letter case does not match", "Casa-5G", [&] { save({lower_case_rule}); },
       {changed("Casa-5G")}, true, none, {}, "Casa-5G"},
      {"a suggestion with notifications off", "Oficina", [&] { save(kProfiles); set_settings(true, false); },
       {changed("Oficina"), suggested(kOffice)}, true, none, {}, "Oficina"},
  });
}

TEST_F(WatcherTest, UnreadableFilesStandInAsDefaultsAndAnEmptyList) {
  const auto none = std::nullopt;
  run({
      {"unreadable settings: switching and notifications on", "Oficina",
       [&] { write_file(config / "settings.json", R"({"autoswitch": false, "notify": false)"); },
       {changed("Oficina"), suggested(kOffice)}, true, none, {suggestion("Oficina")}, "Oficina"},
      {"unreadable profiles: nothing matches", "Casa-5G", [&] { write_file(config / "profiles.json", "[{"); },
       {changed("Casa-5G")}, true, none, {}, "Casa-5G"},
  });
}
// clang-format on

// A network's name is chosen by whoever runs a nearby access point, a profile's
// by whoever wrote it. Where our own texts show one (the tray's header, the
// notifications), it stands in an isolate of its own and on one line, so that it
// cannot reorder the words around it; the page and the history get it as it came.
TEST_F(WatcherTest, HostileNamesAreIsolatedWhereShownAndKeptWhereStored) {
  struct Case {
    const char* what;
    std::string ssid;  // as netsh reports it
    std::string name;  // the profile's
    std::string shown_ssid;
    std::string shown_name;
  };
  const Case cases[] = {
      {"right-to-left override", "Casa\u202e5G", "\u202eanicifO", "\u2068Casa\u202e5G\u2069",
       "\u2068\u202eanicifO\u2069"},
      {"C1 controls", "Red\u0085\u009b0m", "Ofi\u0080\u009fcina", "\u2068Red  0m\u2069",
       "\u2068Ofi  cina\u2069"},
      {"tab, line and paragraph ends", "Sala\tB\u2028C", "Casa\nOficina\r\u2029", "\u2068Sala B C\u2069",
       "\u2068Casa Oficina  \u2069"},
      {"a stray closing isolate", "x\u2069\u202e10.0.0.1", "Taller\u2069\u202e aplicado",
       "\u2068x\u202e10.0.0.1\u2069", "\u2068Taller\u202e aplicado\u2069"},
      {"an isolate left open", "\u2067\u05d1\u05d9\u05ea", "Casa\u2066",
       "\u2068\u2067\u05d1\u05d9\u05ea\u2069\u2069", "\u2068Casa\u2066\u2069\u2069"},
  };
  // What a list gained since it held `before` entries.
  const auto added = [](auto all, std::size_t before) {
    return decltype(all)(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto profile = with_rule(make_profile(kOffice, c.name, "Wi Fi", dhcp(), auto_dns()), c.ssid, false);
    ASSERT_TRUE(netcore::save_profiles(config.path(), {profile}));
    set_settings(true, true);
    on_network(std::nullopt);
    pass();

    // Suggested: the event names the profile by id, the notice by its shown name.
    on_network(c.ssid);
    auto events = app.emitted().size();
    auto notices = app.notifications().size();
    EXPECT_EQ(pass(), 0u);
    const std::vector<EmittedEvent> told = {changed(c.ssid), suggested(kOffice)};
    EXPECT_EQ(added(app.emitted(), events), told);
    EXPECT_EQ(app.tray(kTrayId)->menu().entries.front().text, "Wi-Fi: " + c.shown_ssid);
    const std::vector<Notification> suggesting = {
        {"Red conocida detectada", "¿Aplicar «" + c.shown_name + "»? Está en el menú de la bandeja."}};
    EXPECT_EQ(added(app.notifications(), notices), suggesting);

    // Applied by itself on the next arrival: the notice shows the name, the history keeps both.
    profile.auto_apply = true;
    ASSERT_TRUE(netcore::save_profiles(config.path(), {profile}));
    on_network(std::nullopt);
    pass();
    on_network(c.ssid);
    notices = app.notifications().size();
    EXPECT_EQ(pass(), 1u);
    const std::vector<Notification> applied = {{"Torvane", "Perfil «" + c.shown_name + "» aplicado"}};
    EXPECT_EQ(added(app.notifications(), notices), applied);
    const auto history = netcore::load_history(config.path()).value();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.front().profile_name, c.name);
    EXPECT_EQ(history.front().ssid, c.ssid);
    EXPECT_EQ(netcore::load_profiles(config.path()).value().at(0).name, c.name);
  }
}

TEST_F(WatcherTest, ABrokenSsidLockEndsThePassAfterNetsh) {
  on_network("Casa-5G");
  memory = "Oficina";
  try {
    auto held = state->current_ssid.lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(pass(), 0u);
  EXPECT_EQ(test_support::read_file(fakes / "wlan-calls"), "\n");
  EXPECT_EQ(app.emitted(), std::vector<EmittedEvent>{});
  EXPECT_EQ(memory, "Oficina");
}

// The thread, with its name, in a process of its own (it never ends): its first
// pass comes at once.
// A minimised start makes no page until the window is first shown, and the
// watcher suggests once per network: the suggestion waits for the page, as an
// apply under way does, while what get_status gives again does not.
TEST_F(WatcherTest, ASuggestionWaitsForThePageMadeLater) {
  on_network("Oficina");
  EXPECT_EQ(pass(), 0u);
  ASSERT_TRUE(app.emit("apply-started", "\"" + kHome.to_string() + "\""));
  app.pump();
  for (const char* event : {"ssid-changed", "profile-suggested", "apply-started", "apply-finished"})
    ASSERT_TRUE(app.page_listen(event));
  EXPECT_THAT(app.page_events(), ::testing::UnorderedElementsAre(
                                     EmittedEvent{"profile-suggested", "\"" + kOffice.to_string() + "\""},
                                     EmittedEvent{"apply-started", "\"" + kHome.to_string() + "\""}));
}

// An apply that ended before the page was made takes the suggestion with it,
// as it would have taken the page's banner.
TEST_F(WatcherTest, ASuggestionEndsWithAnApplyBeforeThePageIsMade) {
  on_network("Oficina");
  EXPECT_EQ(pass(), 0u);
  on_pool([this] { return switcher_apply(app, kHome, "tray"); });
  app.pump();
  for (const char* event : {"ssid-changed", "profile-suggested", "apply-started", "apply-finished"})
    ASSERT_TRUE(app.page_listen(event));
  EXPECT_THAT(app.page_events(), ::testing::IsEmpty());
}

TEST_F(WatcherTest, StartsTheNamedThreadThatPassesAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  on_network("Casa-5G");
  EXPECT_EXIT(
      {
        const bool started = start_ssid_watcher(app);
        const bool named = std::ranges::count(thread_names(), "ssid-watcher") != 0;
        bool passed = false;
        for (int i = 0; i < 500 && !passed; ++i) {
          app.pump();
          passed = *state->current_ssid.lock().value() == "Casa-5G";
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        test_support::end_child(started && named && passed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace torvane
