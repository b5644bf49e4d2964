// The page commands through the headless framework's dispatcher: JSON in, JSON
// or an error text out, against a configuration folder of each test's own.
#include "torvane/commands.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <app_config/app_config.hpp>
#include <atomic>
#include <desktop/headless.hpp>
#include <functional>
#include <future>
#include <memory>
#include <netcore/diag.hpp>
#include <netcore/export.hpp>
#include <netcore/json.hpp>
#include <netcore/storage.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support/env.hpp"
#include "test_support/scratch.hpp"
#include "torvane/hotkeys.hpp"
#include "torvane/state.hpp"
#include "torvane/switcher.hpp"
#include "torvane/tray.hpp"

namespace torvane {
namespace {

namespace json = netcore::json;
using desktop::Reply;
using netcore::Profile;
using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;
using ::testing::ElementsAre;

// Valid UUID texts whose first groups make them easy to tell apart in failure output.
constexpr const char* kA = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kB = "bbbbbbbb-0000-4000-8000-000000000002";
constexpr const char* kC = "cccccccc-0000-4000-8000-000000000003";
// Long enough for the eight-character minimum that export_profiles enforces, as the last case of
// the export test shows.
constexpr const char* kPassword = "contraseña segura";

constexpr const char* kDhcp = R"({"mode":"dhcp"})";

// A profile on "eth0" with automatic DNS; `extra` adds members.
std::string profile_json(std::string_view id, std::string_view name, std::string_view ipv4 = kDhcp,
                         std::string_view extra = "") {
  // Doubled braces are literal in fmt. extra goes just before the closing brace, so it must start
  // with a comma. For example, profile_json(kA, "A") gives
  // {"id":"aaaaaaaa-…","name":"A","adapter":"eth0","ipv4":{"mode":"dhcp"},"dns":{"mode":"auto"}}.
  return fmt::format(R"({{"id":"{}","name":"{}","adapter":"eth0","ipv4":{},"dns":{{"mode":"auto"}}{}}})", id,
                     name, ipv4, extra);
}

std::vector<Profile> profiles_of(std::string_view text) {
  auto list = json::from_text<std::vector<Profile>>(text);
  // A malformed fixture fails the test with the parser's text and the input it was given.
  if (!list) throw std::runtime_error(list.error().text() + " in: " + std::string(text));
  return *list;
}

std::vector<std::string> names(const std::vector<Profile>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.name);
  return out;
}

// A reply as one text, so a failed comparison shows what came back.
std::string shown(const Reply& reply) { return reply ? "ok: " + *reply : "error: " + reply.error(); }
// Built in the same form as shown, so expectations compare whole texts.
std::string ok(const std::string& json) { return "ok: " + json; }
std::string err(const std::string& text) { return "error: " + text; }

std::vector<std::string> names_in(const Reply& reply) {
  // An error reply throws, so the test stops with the command's own error text rather than a parse
  // failure.
  if (!reply) throw std::runtime_error(reply.error());
  return names(profiles_of(*reply));
}

// Registers the command dispatcher, the global shortcut handler and the start-up entry with
// --minimized; the namespace test builds its app from this too.
desktop::Builder command_builder() {
  desktop::Builder builder;
  builder.invoke_handler(invoke_handler)
      .with_global_shortcuts(on_global_shortcut)
      .with_autostart({"--minimized"});
  return builder;
}

class CommandsTest : public ::testing::Test {
 protected:
  // Each test gets a started app with its own state and a tray icon under kTrayId, where the
  // commands' tray rebuilds show up.
  void SetUp() override {
    app.manage(state);
    ASSERT_TRUE(app.start());
    // A tray icon that only a rebuild changes: no menu, a tooltip of its own.
    desktop::TrayIconOptions tray;
    tray.id = std::string(kTrayId);
    // A one-pixel image, enough to create the icon.
    tray.icon = desktop::Image{1, 1, {0, 0, 0, 255}};
    tray.tooltip = kUntouched;
    ASSERT_TRUE(app.create_tray_icon(std::move(tray)));
  }

  static constexpr const char* kUntouched = "sin reconstruir";
  // Reads the tray's current tooltip, which stays kUntouched until some command rebuilds the tray.
  std::string tooltip() const { return app.tray(kTrayId)->tooltip(); }
  // The tray menu's profile entries by name, "*" after the checked ones.
  std::vector<std::string> tray_profiles() const {
    std::vector<std::string> out;
    for (const auto& entry : app.tray(kTrayId)->menu().entries) {
      if (entry.kind != desktop::MenuEntry::Kind::Check) continue;
      // The name stands between isolate marks, before "  ·  " and the address.
      const std::string_view isolated = std::string_view(entry.text).substr(0, entry.text.find("  \u00b7  "));
      out.push_back(std::string(isolated.substr(3, isolated.size() - 6)) + (entry.checked ? "*" : ""));
    }
    return out;
  }
  // The icon was made with no menu, so any non-empty menu means a rebuild happened.
  bool tray_rebuilt() const { return app.tray(kTrayId)->menu() != desktop::Menu{}; }

  Reply call(std::string command, std::string args = "{}") {
    return app.page_invoke_wait(std::move(command), std::move(args));
  }
  std::string said(std::string command, std::string args = "{}") {
    return shown(call(std::move(command), std::move(args)));
  }
  // For the commands that derive a key: seconds on a busy machine.
  Reply call_slow(std::string command, std::string args) {
    // Unlike call, this pumps the main thread while waiting, for up to two minutes, and turns a
    // timeout into an error reply so the test fails instead of hanging.
    auto future = app.page_invoke(std::move(command), std::move(args));
    if (!app.pump_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                        std::chrono::minutes(2)))
      return std::unexpected(std::string("no answer in time"));
    return future.get();
  }

  // Stores these profiles, as names A, B and C map to their ids.
  void store(const std::vector<std::pair<const char*, const char*>>& list) {
    std::string text = "[";
    // A comma goes before every entry but the first, since only then is text longer than "[".
    // Storing replaces the whole list.
    for (const auto& [id, name] : list) text += (text.size() > 1 ? "," : "") + profile_json(id, name);
    ASSERT_TRUE(netcore::save_profiles(dir.path(), profiles_of(text + "]")));
  }

  // The raw bytes, so tests can prove that a refused command left the file exactly as it was.
  std::string profiles_file() const { return read_file(dir / "profiles.json"); }

  // Declared before app and state, so the folder exists before the state is built on its path and
  // is removed only after both are destroyed.
  ScratchDir dir;
  desktop::HeadlessApp app{command_builder(), app_config::build_app_context(app_config::page_assets())};
  std::shared_ptr<AppState> state = std::make_shared<AppState>(dir.path());
};

TEST_F(CommandsTest, CallsThatCannotBeDispatchedRunNothing) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // Command names match exactly, so a different letter case or a trailing space gives not found.
  // Argument errors name the key and the command, with the parser's text after.
  const Case cases[] = {
      {"nope", "{}", "command nope not found"},
      {"List_profiles", "{}", "command List_profiles not found"},
      {"Save_profile", R"({"profile":{}})", "command Save_profile not found"},
      {"list_profiles ", "{}", "command list_profiles  not found"},
      {"save_profile", "{}",
       "invalid args `profile` for command `save_profile`: command save_profile missing required key "
       "profile"},
      {"save_profile", R"({"profile":5})",
       "invalid args `profile` for command `save_profile`: invalid type: integer `5`, expected struct "
       "Profile"},
      {"save_profile", R"({"profile":{"id":"aaaaaaaa-0000-4000-8000-000000000001"}})",
       "invalid args `profile` for command `save_profile`: missing field `name`"},
      {"delete_profile", "{}",
       "invalid args `id` for command `delete_profile`: command delete_profile missing required key id"},
      {"delete_profile", R"({"id":"nope"})",
       "invalid args `id` for command `delete_profile`: UUID parsing failed: invalid length: expected 32, "
       "36, "
       "38 or 45 characters, found 4"},
      {"reorder_profiles", "{}",
       "invalid args `ids` for command `reorder_profiles`: command reorder_profiles missing required key "
       "ids"},
      {"reorder_profiles", R"({"ids":"x"})",
       "invalid args `ids` for command `reorder_profiles`: invalid type: string \"x\", expected a sequence"},
      {"set_settings", "{}",
       "invalid args `settings` for command `set_settings`: command set_settings missing required key "
       "settings"},
      {"set_settings", R"({"settings":{"notify":"no"}})",
       "invalid args `settings` for command `set_settings`: invalid type: string \"no\", expected a boolean"},
      {"set_autostart", "{}",
       "invalid args `on` for command `set_autostart`: command set_autostart missing required key on"},
      {"set_autostart", R"({"on":1})",
       "invalid args `on` for command `set_autostart`: invalid type: integer `1`, expected a boolean"},
      {"apply_profile", "{}",
       "invalid args `id` for command `apply_profile`: command apply_profile missing required key id"},
      {"apply_profile", R"({"id":7})",
       "invalid args `id` for command `apply_profile`: invalid type: integer `7`, expected a formatted UUID "
       "string"},
      {"preview_plan", R"({"profile":[]})",
       "invalid args `profile` for command `preview_plan`: invalid length 0, expected struct Profile with 9 "
       "elements"},
      {"preview_plan", "{}",
       "invalid args `profile` for command `preview_plan`: command preview_plan missing required key "
       "profile"},
      {"run_diagnostics", R"({"gateway":5})",
       "invalid args `gateway` for command `run_diagnostics`: invalid type: integer `5`, expected a string"},
      {"export_profiles", R"({"password":"x"})",
       "invalid args `path` for command `export_profiles`: command export_profiles missing required key "
       "path"},
      {"export_profiles", R"({"path":"/tmp/x"})",
       "invalid args `password` for command `export_profiles`: command export_profiles missing required key "
       "password"},
      {"export_profiles", R"({"path":true,"password":"x"})",
       "invalid args `path` for command `export_profiles`: invalid type: boolean `true`, expected a string"},
      {"export_profiles", R"({"path":"/tmp/x","password":5})",
       "invalid args `password` for command `export_profiles`: invalid type: integer `5`, expected a string"},
      {"import_profiles", R"({"password":"x"})",
       "invalid args `path` for command `import_profiles`: command import_profiles missing required key "
       "path"},
      {"import_profiles", R"({"path":"/tmp/x"})",
       "invalid args `password` for command `import_profiles`: command import_profiles missing required key "
       "password"},
      {"import_profiles", R"({"path":1,"password":"x"})",
       "invalid args `path` for command `import_profiles`: invalid type: integer `1`, expected a string"},
      {"import_profiles", R"({"path":"/tmp/x","password":null})",
       "invalid args `password` for command `import_profiles`: invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(said(c.command, c.args), err(c.error)) << c.command << " " << c.args;
  }
  // Nothing was stored, so no command body ran.
  EXPECT_FALSE(std::filesystem::exists(dir / "profiles.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
}

TEST_F(CommandsTest, ReadCommandsAnswerTheStoredFilesAndTheirDefaults) {
  // With no files, the lists are empty and the status shows the default settings and no SSID.
  EXPECT_EQ(said("list_profiles"), ok("[]"));
  EXPECT_EQ(said("get_history"), ok("[]"));
  EXPECT_EQ(said("get_status"),
            ok(R"({"ssid":null,"settings":{"autoswitch":true,"notify":true,"startMinimized":true,)"
               R"("activeProfile":null},"platform":"linux"})"));

  store({{kA, "A"}, {kB, "B"}});
  // Unknown arguments are ignored.
  EXPECT_THAT(names_in(call("list_profiles", R"({"extra":1})")), ElementsAre("A", "B"));
  write_file(dir / "history.json",
             R"([{"at":"2024-05-01T08:30:00.5+02:00","profileId":")" + std::string(kA) +
                 R"(","profileName":"A","ok":false,"message":"falló","trigger":"tray"}])");
  // The stored entry has no ssid member; the answer fills it with null and keeps the other values
  // as they were written.
  EXPECT_EQ(said("get_history"),
            ok(R"([{"at":"2024-05-01T08:30:00.5+02:00","profileId":")" + std::string(kA) +
               R"(","profileName":"A","ssid":null,"ok":false,"message":"falló","trigger":"tray"}])"));
  write_file(dir / "profiles.json", "[{]");
  // A file that does not parse is an error with its position, not an empty list.
  EXPECT_EQ(said("list_profiles"), err("key must be a string at line 1 column 3"));
}

TEST_F(CommandsTest, GetStatusCopiesTheSsidAndNeverFallsBackToDefaults) {
  **state->current_ssid.lock() = "Casa «5G»";
  // Members absent from the file take their defaults, so autoswitch and startMinimized stay true.
  write_file(dir / "settings.json", R"({"notify": false, "activeProfile": ")" + std::string(kB) + "\"}");
  EXPECT_EQ(said("get_status"),
            ok(R"({"ssid":"Casa «5G»","settings":{"autoswitch":true,"notify":false,"startMinimized":true,)"
               R"("activeProfile":")" +
               std::string(kB) + R"("},"platform":"linux"})"));

  write_file(dir / "settings.json", R"({"notify": 3})");
  // A member of the wrong type fails the whole read, and the status does not fall back to
  // defaults.
  EXPECT_EQ(said("get_status"), err("invalid type: integer `3`, expected a boolean at line 1 column 12"));

  // A holder that failed inside the lock breaks it for good.
  try {
    auto held = state->current_ssid.lock();
    // Throwing while the guard is held is what marks the lock broken.
    throw std::runtime_error("watcher failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(said("get_status"), err(BrokenLock::text()));
}

TEST_F(CommandsTest, SaveProfileValidatesThenAppendsOrReplacesInPlace) {
  store({{kA, "A"}, {kB, "B"}});
  const std::string before = profiles_file();
  auto refused =
      call("save_profile",
           R"({"profile":)" +
               profile_json(kC, "Lo", R"({"mode":"static","address":"127.0.0.1","prefix":8})") + "}");
  EXPECT_EQ(shown(refused), err("configuración inválida: 127.0.0.1 no es una dirección de host válida"));
  EXPECT_EQ(profiles_file(), before);
  EXPECT_FALSE(tray_rebuilt());
  EXPECT_EQ(tooltip(), kUntouched);

  auto added = call(
      "save_profile",
      R"({"profile":)" + profile_json(kC, "C", kDhcp, R"(,"hotkey":"Ctrl+Alt+C","color":"#123456")") + "}");
  ASSERT_TRUE(added) << added.error();
  auto result = json::from_text<SaveResult>(*added);
  ASSERT_TRUE(result) << *added;
  // A new id is appended at the end, and its hotkey is registered as the only shortcut.
  EXPECT_THAT(names(result->profiles), ElementsAre("A", "B", "C"));
  EXPECT_EQ(result->profiles[2].hotkey, "Ctrl+Alt+C");
  EXPECT_EQ(result->profiles[2].color, "#123456");
  EXPECT_THAT(result->warnings, ElementsAre());
  EXPECT_THAT(tray_profiles(), ElementsAre("A", "B", "C"));
  ASSERT_EQ(app.shortcuts().size(), 1u);
  EXPECT_EQ(app.shortcuts()[0].keys.text(), "Ctrl+Alt+C");

  // An existing id is replaced in its own place, and the answer's list equals what is then stored.
  auto replaced = call("save_profile", R"({"profile":)" + profile_json(kA, "A2") + "}");
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_THAT(names(json::from_text<SaveResult>(*replaced)->profiles), ElementsAre("A2", "B", "C"));
  EXPECT_EQ(netcore::load_profiles(dir.path()).value(), json::from_text<SaveResult>(*replaced)->profiles);
  EXPECT_THAT(tray_profiles(), ElementsAre("A2", "B", "C"));
}

TEST_F(CommandsTest, SaveProfileKeepsAtMostAThousandProfiles) {
  std::string list = "[";
  for (int i = 0; i < 1000; ++i)
    list += (i ? "," : "") + profile_json(fmt::format("{:08x}-0000-4000-8000-000000000000", i), "P");
  ASSERT_TRUE(netcore::save_profiles(dir.path(), profiles_of(list + "]")));
  const std::string before = profiles_file();
  // The thousand-and-first profile is refused before anything is written.
  EXPECT_EQ(said("save_profile", R"({"profile":)" + profile_json(kC, "C") + "}"),
            err("configuración inválida: no caben más de 1000 perfiles; borre alguno antes de añadir otro"));
  EXPECT_TRUE(profiles_file() == before);
  EXPECT_FALSE(tray_rebuilt());
}

TEST_F(CommandsTest, SaveProfileStoresRefusedShortcutsWithOneWarningEach) {
  // Ctrl+Alt+T is claimed by another program before the profile using it is stored.
  app.take_shortcut_elsewhere("Ctrl+Alt+T");
  store({{kB, "Oficina"}});
  auto taken = netcore::load_profiles(dir.path()).value();
  taken[0].hotkey = "Ctrl+Alt+T";
  ASSERT_TRUE(netcore::save_profiles(dir.path(), taken));

  auto saved = call("save_profile",
                    R"({"profile":)" + profile_json(kA, "Casa", kDhcp, R"(,"hotkey":"Ctrl+Nada")") + "}");
  ASSERT_TRUE(saved) << saved.error();
  auto result = json::from_text<SaveResult>(*saved);
  ASSERT_TRUE(result) << *saved;
  // One warning per refused shortcut, in stored order: Oficina's taken keys first, then Casa's
  // unparsable ones. Both hotkeys stay stored and none is registered.
  EXPECT_THAT(result->warnings,
              ElementsAre("«Ctrl+Alt+T» (Oficina) no disponible: Ctrl+Alt+T is taken by another program",
                          "«Ctrl+Nada» (Casa) no es válido: unknown key \"Nada\""));
  EXPECT_EQ(netcore::load_profiles(dir.path())->at(1).hotkey, "Ctrl+Nada");
  EXPECT_TRUE(app.shortcuts().empty());
}

TEST_F(CommandsTest, DeleteProfileKeepsTheActiveProfileNamedButUnchecked) {
  store({{kA, "A"}, {kB, "B"}});
  // Settings with A as the active profile, so A is checked and named in the tooltip.
  ASSERT_TRUE(netcore::save_settings(dir.path(), {true, true, true, *netcore::Uuid::parse(kA)}));
  refresh_tray(app);
  ASSERT_THAT(tray_profiles(), ElementsAre("A*", "B"));
  ASSERT_EQ(tooltip(), "Torvane · \u2068A\u2069");

  EXPECT_THAT(names_in(call("delete_profile", fmt::format(R"({{"id":"{}"}})", kA))), ElementsAre("B"));
  EXPECT_THAT(names(netcore::load_profiles(dir.path()).value()), ElementsAre("B"));
  // Deleting the active profile leaves the settings naming it, but the tray has nothing to check
  // and the tooltip drops the name.
  EXPECT_EQ(netcore::load_settings(dir.path())->active_profile, netcore::Uuid::parse(kA));
  EXPECT_THAT(tray_profiles(), ElementsAre("B"));
  EXPECT_EQ(tooltip(), "Torvane");

  // An id that no profile has: the list is written back, in the file's own layout.
  const std::string stored = profiles_file();
  // The hand-written compact file is rewritten by the delete and ends byte for byte equal to the
  // stored file from before.
  write_file(dir / "profiles.json", "[" + profile_json(kB, "B") + "]");
  EXPECT_THAT(names_in(call("delete_profile", fmt::format(R"({{"id":"{}"}})", kC))), ElementsAre("B"));
  EXPECT_EQ(profiles_file(), stored);
}

TEST_F(CommandsTest, ReorderProfilesPutsTheNamedFirstAndKeepsTheRest) {
  constexpr const char* kGone = "dddddddd-0000-4000-8000-000000000004";
  constexpr const char* kNever = "eeeeeeee-0000-4000-8000-000000000005";
  using Stored = std::vector<std::pair<const char*, const char*>>;
  const Stored abc = {{kA, "A"}, {kB, "B"}, {kC, "C"}};
  // A second profile with A's id, as an edited file may hold.
  const Stored twins = {{kA, "A"}, {kB, "B"}, {kA, "A2"}, {kC, "C"}};
  struct Case {
    const char* what;
    Stored stored;
    std::vector<const char*> ids;
    std::vector<std::string> order;
  };
  // Named ids come first, each at its first mention. Ids that no profile has are skipped, and the
  // rest follow in stored order. Profiles sharing an id move together and keep their relative
  // order.
  const Case cases[] = {
      {"two named first, the rest after", abc, {kC, kA}, {"C", "A", "B"}},
      {"an empty list keeps the order", abc, {}, {"A", "B", "C"}},
      {"every id, reversed", abc, {kC, kB, kA}, {"C", "B", "A"}},
      {"an id twice: its first place", abc, {kB, kA, kB}, {"B", "A", "C"}},
      {"an id twice in a row", abc, {kB, kB, kA}, {"B", "A", "C"}},
      {"the unnamed keep their order", abc, {kB}, {"B", "A", "C"}},
      {"ids of no profile change nothing", abc, {kGone, kC, kNever, kGone}, {"C", "A", "B"}},
      {"only ids of no profile", abc, {kNever, kGone}, {"A", "B", "C"}},
      {"profiles sharing an id keep their order", twins, {kC, kA}, {"C", "A", "A2", "B"}},
      {"profiles sharing an id, both unnamed", twins, {kB}, {"B", "A", "A2", "C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store(c.stored);
    std::string ids = "[";
    // Builds a JSON array of quoted ids, with a comma before each but the first.
    for (const char* id : c.ids) ids += (ids.size() > 1 ? ",\"" : "\"") + std::string(id) + "\"";
    const Reply reply = call("reorder_profiles", R"({"ids":)" + ids + "]}");
    // The answer, the stored file and the tray menu must all show the same order.
    EXPECT_EQ(names_in(reply), c.order);
    EXPECT_EQ(names(netcore::load_profiles(dir.path()).value()), c.order);
    EXPECT_EQ(tray_profiles(), c.order);
  }
  write_file(dir / "profiles.json", "{}");
  // An object in place of a list fails the read, and the reorder answers with that error.
  EXPECT_EQ(said("reorder_profiles", R"({"ids":[]})"),
            err("invalid type: map, expected a sequence at line 1 column 0"));
}

TEST_F(CommandsTest, SetSettingsStoresTheDefaultsOfAbsentMembersAndDropsUnknownOnes) {
  struct Case {
    const char* settings;
    const char* stored;
  };
  store({{kB, "B"}});
  // The active profile is the switcher's record: whatever the page sends, it stays.
  netcore::Settings stored;
  stored.active_profile = *netcore::Uuid::parse(kB);
  ASSERT_TRUE(netcore::save_settings(dir.path(), stored));
  // The first case changes one member. The second sends every member, a different activeProfile
  // and an unknown theme. Both store with two-space indentation, keep B as active and drop theme.
  const Case cases[] = {
      {R"({"notify":false})",
       "{\n  \"autoswitch\": true,\n  \"notify\": false,\n  \"startMinimized\": true,\n  \"activeProfile\": "
       "\"bbbbbbbb-0000-4000-8000-000000000002\"\n}"},
      {R"({"autoswitch":false,"notify":true,"startMinimized":false,"activeProfile":"aaaaaaaa-0000-4000-8000-000000000001","theme":"dark"})",
       "{\n  \"autoswitch\": false,\n  \"notify\": true,\n  \"startMinimized\": false,\n  \"activeProfile\": "
       "\"bbbbbbbb-0000-4000-8000-000000000002\"\n}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(said("set_settings", std::string(R"({"settings":)") + c.settings + "}"), ok("null"))
        << c.settings;
    EXPECT_EQ(read_file(dir / "settings.json"), c.stored);
  }
  // The tray was rebuilt from the stored settings, which name B.
  EXPECT_EQ(tooltip(), "Torvane · \u2068B\u2069");
  // A settings file that does not read is replaced: this is how the page repairs it.
  write_file(dir / "settings.json", "{oops");
  EXPECT_EQ(said("set_settings", R"({"settings":{}})"), ok("null"));
  // With the old file unreadable there is no active profile to keep, so the stored settings equal
  // the defaults.
  EXPECT_EQ(netcore::load_settings(dir.path()).value(), netcore::Settings{});
  // One that cannot be read now is not: replacing it would drop the active
  // profile it may name. The failure is answered and the file left as it is.
  const auto path = dir / "settings.json";
  struct Unreadable {
    const char* what;
    std::function<bool()> make;
    std::string text;
  };
  const Unreadable unreadable[] = {
      {"FIFO", [&] { return ::mkfifo(path.c_str(), 0600) == 0; },
       "«" + path.string() + "» no es un archivo regular; quítelo de la carpeta de configuración"},
      {"4 GiB",
       [&] {
         write_file(path, "");
         // truncate grows the empty file to 4 << 30 = 4294967296 bytes without writing data, which
         // is over the 64 MiB read limit.
         return ::truncate(path.c_str(), off_t{4} << 30) == 0;
       },
       "«" + path.string() +
           "» ocupa más de 64 MiB, el máximo que se lee; muévalo fuera de la carpeta de configuración"},
  };
  for (const auto& u : unreadable) {
    SCOPED_TRACE(u.what);
    // Clears the previous case's file so that mkfifo and write_file start from nothing.
    std::filesystem::remove(path);
    ASSERT_TRUE(u.make());
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    EXPECT_EQ(said("set_settings", R"({"settings":{}})"), err(u.text));
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The same inode and size show that the file was neither replaced nor written.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
  }
}

TEST_F(CommandsTest, PreviewPlanRendersTheStepsWithoutRunningThem) {
  // A DHCP profile renders two netsh steps, one for the address and one for DNS, and nothing runs.
  EXPECT_EQ(
      said("preview_plan", R"({"profile":)" + profile_json(kA, "A") + "}"),
      ok(R"(["netsh interface ipv4 set address eth0 dhcp","netsh interface ipv4 set dnsservers eth0 source=dhcp"])"));
  const std::string manual =
      R"({"id":"aaaaaaaa-0000-4000-8000-000000000001","name":"X","adapter":"Wi-Fi 2",)"
      R"("ipv4":{"mode":"static","address":"10.0.0.5","prefix":24,"gateway":"10.0.0.1"},)"
      R"("dns":{"mode":"manual","servers":["1.1.1.1","2606:4700:4700::1111"]}})";
  EXPECT_EQ(
      said("preview_plan", R"({"profile":)" + manual + "}"),
      ok(R"(["netsh interface ipv4 set address \"Wi-Fi 2\" static 10.0.0.5 255.255.255.0 10.0.0.1",)"
         R"("netsh interface ipv4 set dnsservers \"Wi-Fi 2\" source=static address=1.1.1.1 register=primary validate=no",)"
         R"("netsh interface ipv4 add dnsservers \"Wi-Fi 2\" address=2606:4700:4700::1111 index=2 validate=no"])"));
  const std::string no_servers =
      R"({"id":"aaaaaaaa-0000-4000-8000-000000000001","name":"X","adapter":"eth0",)"
      R"("ipv4":{"mode":"dhcp"},"dns":{"mode":"manual","servers":[]}})";
  // Manual DNS with an empty server list is refused as invalid.
  EXPECT_EQ(said("preview_plan", R"({"profile":)" + no_servers + "}"),
            err("configuración inválida: DNS manual sin servidores"));
}

TEST_F(CommandsTest, ExportAndImportMergeByIdAndAWrongPasswordChangesNothing) {
  write_file(dir / "profiles.json", "[" + profile_json(kA, "A", kDhcp, R"(,"hotkey":"Ctrl+Alt+A")") + "," +
                                        profile_json(kB, "B") + "]");
  const auto file = (dir / "perfiles.torvane").string();
  EXPECT_EQ(
      shown(call_slow("export_profiles", fmt::format(R"({{"path":"{}","password":"{}"}})", file, kPassword))),
      ok("null"));

  // Replaces the stored list with B under a new name and a new C.
  store({{kB, "B2"}, {kC, "C"}});
  const std::string before = profiles_file();
  EXPECT_EQ(shown(call_slow("import_profiles", fmt::format(R"({{"path":"{}","password":"otra"}})", file))),
            err("contraseña incorrecta o archivo dañado"));
  // A wrong password fails as a whole, leaving the file, tray and shortcuts untouched.
  EXPECT_EQ(profiles_file(), before);
  EXPECT_FALSE(tray_rebuilt());
  EXPECT_TRUE(app.shortcuts().empty());

  // Imported profiles merge by id: B takes the imported version in its own place, C stays, and A,
  // new here, goes to the end with its hotkey registered.
  EXPECT_THAT(names_in(call_slow("import_profiles",
                                 fmt::format(R"({{"path":"{}","password":"{}"}})", file, kPassword))),
              ElementsAre("B", "C", "A"));
  EXPECT_THAT(names(netcore::load_profiles(dir.path()).value()), ElementsAre("B", "C", "A"));
  EXPECT_THAT(tray_profiles(), ElementsAre("B", "C", "A"));
  ASSERT_EQ(app.shortcuts().size(), 1u);
  EXPECT_EQ(app.shortcuts()[0].keys.text(), "Ctrl+Alt+A");

  // corta has five characters, under the eight-character minimum.
  EXPECT_EQ(shown(call_slow("export_profiles", fmt::format(R"({{"path":"{}","password":"corta"}})", file))),
            err("configuración inválida: la contraseña debe tener al menos 8 caracteres"));
}

// A configuration folder that another user came to own (here one that anyone may
// write to) is used by no command: each says so, naming the folder, and nothing
// is written there.
TEST_F(CommandsTest, AFolderOfAnotherUserIsRefusedByEveryCommand) {
  // Changing a folder's owner to another user needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root to make";
  store({{kA, "A"}});
  ScratchDir outside;
  const auto file = (outside / "perfiles.torvane").string();
  // The export goes to a separate folder, so it is not among the files listed at the end.
  ASSERT_EQ(shown(call_slow("export_profiles", fmt::format(R"({{"path":"{}","password":"{}"}})", file, kPassword))),
            ok("null"));
  const std::string before = profiles_file();
  ASSERT_EQ(::chown(dir.path().c_str(), 12345, 12345), 0);
  // The folder becomes owned by uid 12345 and writable by anyone.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string refused = err("la carpeta de configuración «" + dir.path().string() +
                                  "» es de otro usuario; quítela (o quite el enlace a ella) y vuelva a abrir Torvane");
  const std::string transfer = fmt::format(R"({{"path":"{}","password":"{}"}})", file, kPassword);
  struct Case {
    const char* command;
    std::string args;
  };
  const Case cases[] = {
      {"list_profiles", "{}"},
      {"save_profile", fmt::format(R"({{"profile":{}}})", profile_json(kB, "B"))},
      {"delete_profile", fmt::format(R"({{"id":"{}"}})", kA)},
      {"reorder_profiles", fmt::format(R"({{"ids":["{}"]}})", kA)},
      {"get_status", "{}"},
      {"set_settings", R"({"settings":{}})"},
      {"get_history", "{}"},
      {"apply_profile", fmt::format(R"({{"id":"{}"}})", kA)},
      {"export_profiles", transfer},
      {"import_profiles", transfer},
  };
  // Every command, reads included, gets the same refusal.
  for (const Case& c : cases) EXPECT_EQ(shown(call_slow(c.command, c.args)), refused) << c.command;
  EXPECT_EQ(profiles_file(), before);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    left.push_back(entry.path().filename().string());
  // Only the profiles file is left, so no command created any other file there.
  EXPECT_THAT(left, ElementsAre("profiles.json"));
  EXPECT_FALSE(tray_rebuilt());
}

TEST_F(CommandsTest, AutostartCommandsAnswerTheResultingState) {
  struct Case {
    const char* command;
    const char* args;
    std::string answer;
  };
  const Case cases[] = {
      {"get_autostart", "{}", ok("false")},
      {"set_autostart", R"({"on":true})", ok("true")},
      {"get_autostart", "{}", ok("true")},
      {"set_autostart", R"({"on":true})", ok("true")},
      {"set_autostart", R"({"on":false})", ok("false")},
      {"get_autostart", "{}", ok("false")},
  };
  // Each answer is the state after the call, and enabling twice stays true.
  for (const Case& c : cases) EXPECT_EQ(said(c.command, c.args), c.answer) << c.command << " " << c.args;
  app.set_fault(desktop::Fault::Autostart, "sin acceso al inicio automático");
  // A fault in the start-up entry comes back as its text for both commands.
  EXPECT_EQ(said("set_autostart", R"({"on":true})"), err("sin acceso al inicio automático"));
  EXPECT_EQ(said("get_autostart"), err("sin acceso al inicio automático"));
}

// An elevated process whose netsh records its calls; `netsh` replaces the fake's body.
struct ElevatedFakes {
  explicit ElevatedFakes(const char* netsh = nullptr) {
    // A fake whoami whose output the program takes as elevated, so the plan runs here.
    test_support::write_script(fakes / "whoami", "echo 'Nivel obligatorio alto  S-1-16-12288'\n");
    if (netsh != nullptr) {
      test_support::write_script(fakes / "netsh", netsh);
    } else {
      // Without a body, the support library's fake netsh is written instead.
      test_support::write_fake_netsh(fakes.path());
    }
    // Put first on PATH, so these fakes are found before any real tool.
    path.prepend_path(fakes.path());
  }
  test_support::EnvGuard path;
  ScratchDir fakes;
};

// An elevated process: the plan runs here, through a fake netsh that records its calls.
TEST_F(CommandsTest, ApplyProfileRunsTheSwitcherInItsTurn) {
  ElevatedFakes elevated;
  const auto& fakes = elevated.fakes;
  store({{kA, "A"}});

  // An unknown id fails before netsh runs: the calls file below holds only the second apply's two
  // steps.
  EXPECT_EQ(shown(call_slow("apply_profile", fmt::format(R"({{"id":"{}"}})", kB))),
            err("perfil no encontrado"));
  EXPECT_EQ(shown(call_slow("apply_profile", fmt::format(R"({{"id":"{}"}})", kA))), ok("null"));
  // Each call is its arguments joined by |, one line per call.
  EXPECT_EQ(read_file(fakes / "calls"),
            "interface|ipv4|set|address|eth0|dhcp|\ninterface|ipv4|set|dnsservers|eth0|source=dhcp|\n");
  auto history = netcore::load_history(dir.path()).value();
  ASSERT_EQ(history.size(), 1u);
  // One history entry, triggered manually and successful; afterwards the settings name A as
  // active.
  EXPECT_EQ(history[0].trigger, "manual");
  EXPECT_TRUE(history[0].ok);
  EXPECT_EQ(netcore::load_settings(dir.path())->active_profile, netcore::Uuid::parse(kA));
}

// The page read the settings, an apply then ended, and the page sends its copy
// back with one switch changed: the apply's active profile stays, in the file,
// the tooltip and the check mark.
TEST_F(CommandsTest, SetSettingsKeepsTheActiveProfileOfAnApplyInBetween) {
  ElevatedFakes fakes;
  store({{kA, "A"}, {kB, "B"}});
  netcore::Settings before;
  before.active_profile = *netcore::Uuid::parse(kA);
  ASSERT_TRUE(netcore::save_settings(dir.path(), before));
  // The page's copy of the settings, with A active, taken before the apply.
  auto status = json::from_text<Status>(call("get_status").value()).value();

  EXPECT_EQ(shown(call_slow("apply_profile", fmt::format(R"({{"id":"{}"}})", kB))), ok("null"));
  status.settings.notify = false;
  EXPECT_EQ(said("set_settings", R"({"settings":)" + json::to_text(status.settings).value() + "}"),
            ok("null"));

  auto stored = netcore::load_settings(dir.path()).value();
  // The page's stale A is dropped and the apply's B stays, while notify takes the page's change.
  EXPECT_EQ(stored.active_profile, netcore::Uuid::parse(kB));
  EXPECT_FALSE(stored.notify);
  EXPECT_EQ(tooltip(), "Torvane · \u2068B\u2069");
  EXPECT_THAT(tray_profiles(), ElementsAre("A", "B*"));
}

// A hundred tray applies wait behind one held up (as by an elevation prompt):
// the page's commands on the pool still answer at once, and afterwards every
// apply has run, none refused, the page's own among them.
TEST_F(CommandsTest, WaitingAppliesLeaveThePoolToThePage) {
  // The first netsh call waits until "go" exists; the others return at once.
  ElevatedFakes fakes(R"(d=${0%/*}
if [ -f "$d/hold" ]; then
  rm -f "$d/hold"
  while [ ! -f "$d/go" ]; do sleep 0.02; done
fi
exit 0
)");
  // Only the first netsh call finds hold, removes it and waits for go.
  write_file(fakes.fakes / "hold", "");
  store({{kA, "A"}});
  constexpr std::size_t kWaiting = 100;
  // i runs from 0 through kWaiting, so 101 tray applies are queued, then one from the page, 102 in
  // all.
  for (std::size_t i = 0; i <= kWaiting; ++i) spawn_apply(app, *netcore::Uuid::parse(kA), "tray");
  auto page_apply = app.page_invoke("apply_profile", fmt::format(R"({{"id":"{}"}})", kA));

  EXPECT_EQ(
      said("preview_plan", R"({"profile":)" + profile_json(kA, "A") + "}"),
      ok(R"(["netsh interface ipv4 set address eth0 dhcp","netsh interface ipv4 set dnsservers eth0 source=dhcp"])"));
  // list_profiles also answers while the applies wait.
  EXPECT_EQ(said("list_profiles").substr(0, 6), "ok: [{");
  // The page's apply is still waiting behind the held one.
  EXPECT_EQ(page_apply.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  write_file(fakes.fakes / "go", "");
  auto history_size = [&] {
    return netcore::load_history(dir.path()).value_or(std::vector<netcore::HistoryEntry>{}).size();
  };
  ASSERT_TRUE(app.pump_until(
      [&] {
        // Every apply is recorded: 101 from the tray and one from the page.
        return history_size() == kWaiting + 2 &&
               page_apply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      },
      std::chrono::minutes(3)))
      << history_size() << " applies recorded";
  EXPECT_EQ(shown(page_apply.get()), ok("null"));
  const auto history = netcore::load_history(dir.path()).value();
  EXPECT_TRUE(std::ranges::all_of(history, &netcore::HistoryEntry::ok));
  // In the order asked for: the page's apply came after the hundred and one.
  EXPECT_EQ(history.front().trigger, "manual");
}

// Saves on the main thread and imports on the pool, all at once: every
// completed change is in the file at the end.
TEST_F(CommandsTest, ConcurrentSavesAndImportsLoseNothing) {
  // Four sealed files of three profiles each, written straight into the configuration folder.
  constexpr int kImports = 4;
  std::vector<std::string> files;
  std::set<std::string> expected;
  for (int i = 0; i < kImports; ++i) {
    std::vector<Profile> list;
    for (int k = 0; k < 3; ++k) {
      // Each profile is parsed from the fixture and then given a new random id, so no import
      // replaces another.
      Profile p = profiles_of("[" + profile_json(kA, fmt::format("import {}-{}", i, k)) + "]")[0];
      p.id = netcore::Uuid::new_v4();
      list.push_back(p);
      expected.insert(p.name);
    }
    files.push_back((dir / fmt::format("export-{}", i)).string());
    // Sealed with the same password that the imports below send.
    write_file(files.back(), netcore::seal_profiles(list, kPassword).value());
  }
  std::vector<std::future<Reply>> imports;
  for (const auto& file : files)
    imports.push_back(app.page_invoke("import_profiles",
                                      fmt::format(R"({{"path":"{}","password":"{}"}})", file, kPassword)));
  auto all_done = [&] {
    for (auto& f : imports)
      if (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    return true;
  };
  // Keep saving until every import has answered, and a few more after.
  int saves = 0;
  // after grows only on rounds that end with every import answered, so three saves are made past
  // that point.
  for (int after = 0; after < 3; after += all_done() ? 1 : 0) {
    const std::string name = fmt::format("save {}", saves++);
    auto saved = call("save_profile",
                      R"({"profile":)" + profile_json(netcore::Uuid::new_v4().to_string(), name) + "}");
    ASSERT_TRUE(saved) << saved.error();
    expected.insert(name);
    // Lets the main thread serve pending work between saves.
    app.pump();
  }
  for (auto& f : imports) {
    auto reply = f.get();
    ASSERT_TRUE(reply) << reply.error();
  }
  const auto stored = names(netcore::load_profiles(dir.path()).value());
  // The set shows that no change was lost, and equal sizes show that none was stored twice.
  EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), expected) << saves << " saves";
  EXPECT_EQ(stored.size(), expected.size());
}

// A whole settings save beside a stream of settings updates (as the switcher
// makes them) is not written over by an update that loaded before it.
TEST_F(CommandsTest, SetSettingsIsNotLostBesideSettingsUpdates) {
  // Five rounds, each starting from default settings, with an updater rewriting the active profile
  // nonstop.
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(netcore::save_settings(dir.path(), netcore::Settings{}));
    std::atomic<bool> stop{false};
    std::thread updater([&] {
      while (!stop) {
        (void)netcore::update_settings(dir.path(), [](netcore::Settings& s) -> netcore::Result<void> {
          s.active_profile = netcore::Uuid::new_v4();
          return {};
        });
      }
    });
    // The sleeps place the save inside the stream of updates, with updates both before and after
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(said("set_settings", R"({"settings":{"notify":false}})"), ok("null"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    updater.join();
    // notify false must survive every later update, each of which changes only the active profile.
    EXPECT_FALSE(netcore::load_settings(dir.path())->notify) << "round " << round;
  }
}

// A fresh network namespace with nothing but a loopback that is down: no
// traffic can leave it. The app and its pool threads are made inside it.
template <class F>
bool in_empty_netns(F body) {
  bool entered = false;
  // unshare acts on the calling thread only, so a new thread takes the namespace and the test's
  // own thread stays outside; threads started from it are created inside.
  std::thread inside([&] {
    // Fails without the right to create namespaces; entered then stays false and the caller skips.
    if (::unshare(CLONE_NEWNET) != 0) return;
    entered = true;
    body();
  });
  // entered is read only after join, so no other synchronization is needed.
  inside.join();
  return entered;
}

TEST(CommandsNetnsTest, DiagnosticsWithoutAGatewayHaveNoGatewayCheck) {
  // A failing ASSERT inside the body ends only the body and is reported as a failure of this test.
  const bool entered = in_empty_netns([] {
    ScratchDir dir;
    desktop::HeadlessApp app{command_builder(), app_config::build_app_context(app_config::page_assets())};
    app.manage(std::make_shared<AppState>(dir.path()));
    ASSERT_TRUE(app.start());
    // A null gateway and an absent one must give the same two checks, with no gateway check.
    for (const char* args : {R"({"gateway":null})", "{}"}) {
      auto reply = app.page_invoke_wait("run_diagnostics", args);
      ASSERT_TRUE(reply) << reply.error();
      auto checks = json::from_text<std::vector<netcore::Check>>(*reply);
      ASSERT_TRUE(checks) << *reply;
      ASSERT_EQ(checks->size(), 2u) << *reply;
      EXPECT_EQ((*checks)[0].name, "TCP 1.1.1.1:443");
      EXPECT_EQ((*checks)[1].name, "DNS www.cloudflare.com");
      EXPECT_FALSE((*checks)[0].ok);
      EXPECT_FALSE((*checks)[1].ok);
      // No route at all: proof that the probe stayed in the namespace.
      EXPECT_EQ((*checks)[0].detail, "Network is unreachable (os error 101)");
    }
    // Loopback is left out of the listing, and nothing else is here.
    EXPECT_EQ(shown(app.page_invoke_wait("list_adapters")), ok("[]"));
  });
  // The skip comes after the body, which runs only when the namespace was made.
  if (!entered) GTEST_SKIP() << "needs the right to make a network namespace";
}

// The shared step of the pool's commands answers a throwing body with the task's text.
bool throwing_commands(desktop::App& app, desktop::Invocation call) {
  // Every other command goes to the real dispatcher.
  if (call.command() != "boom") return invoke_handler(app, std::move(call));
  // The body's exception is caught in the pool task and answered as the task failure text.
  run_blocking(app, call, []() -> Reply { throw std::runtime_error("sin memoria"); });
  return true;
}

TEST(RunBlockingTest, ABodyThatThrowsAnswersTheTaskFailureText) {
  desktop::Builder builder;
  builder.invoke_handler(throwing_commands);
  desktop::HeadlessApp app{std::move(builder), app_config::build_app_context(app_config::page_assets())};
  ASSERT_TRUE(app.start());
  auto reply = app.page_invoke_wait("boom");
  ASSERT_FALSE(reply);
  // The task number varies, so only its digits are matched.
  EXPECT_THAT(reply.error(), ::testing::MatchesRegex(R"(task [0-9]+ panicked with message "sin memoria")"));
}

}  // namespace
}  // namespace torvane
