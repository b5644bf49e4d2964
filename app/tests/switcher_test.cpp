// The switcher against fakes of whoami, powershell.exe and netsh on PATH (the test
// program's own folder holds none of them).
#include "torvane/switcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <netcore/exec.hpp>
#include <netcore/storage.hpp>
#include <netcore/worker.hpp>
#include <regex>

#include "app_fixture.hpp"
#include "test_support/env.hpp"
#include "torvane/logging.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using desktop::EmittedEvent;
using test_support::read_file;
using test_support::write_file;
using test_support::write_script;
using namespace testing;  // NOLINT(google-build-using-namespace): the fixture's builders

// Only kHome and kOffice are saved by SetUp, so kNobody is the id that no profile has and takes
// the "perfil no encontrado" path.
const netcore::Uuid kHome = uuid("0b3c5a8e-2f1d-4e6a-9c7b-1d2e3f405162");
const netcore::Uuid kOffice = uuid("7f6e5d4c-3b2a-4190-8f7e-6d5c4b3a2918");
const netcore::Uuid kNobody = uuid("11111111-2222-4333-8444-555555555555");

// "Wi Fi": 192.168.1.20/24 through 192.168.1.1, DNS 1.1.1.1.
netcore::Profile home_profile() {
  return make_profile(kHome, "Casa", "Wi Fi", fixed("192.168.1.20", 24, "192.168.1.1"),
                      manual_dns({"1.1.1.1"}));
}

// DHCP with automatic DNS, so its plan sets the address to dhcp and the DNS source to dhcp, as
// FirstOfTwoProfilesWithOneIdIsApplied checks.
netcore::Profile office_profile() { return make_profile(kOffice, "Oficina", "Ethernet", dhcp(), auto_dns()); }

// Only notify and the active profile are set; every other field keeps the default of a freshly
// built Settings.
netcore::Settings settings_with(bool notify, std::optional<netcore::Uuid> active) {
  netcore::Settings settings;
  settings.notify = notify;
  settings.active_profile = active;
  return settings;
}

// What the fake netsh leaves in "calls" after applying home_profile: one line per run, each
// argument followed by "|", the address step first and the DNS step second.
constexpr const char* kHomePlanCalls =
    "interface|ipv4|set|address|Wi Fi|static|192.168.1.20|255.255.255.0|192.168.1.1|\n"
    "interface|ipv4|set|dnsservers|Wi Fi|source=static|address=1.1.1.1|register=primary|validate=no|\n";

// whoami: the level named in "whoami-mode" (medium when absent), or a failure.
constexpr const char* kFakeWhoami = R"(d=${0%/*}
echo "$*" >> "$d/whoami-calls"
mode=medium; [ -f "$d/whoami-mode" ] && read -r mode < "$d/whoami-mode"
case $mode in
  fails) echo "whoami: no se pudo leer el token" >&2; exit 1;;
  elevated) echo "Etiqueta obligatoria  Nivel obligatorio alto  S-1-16-12288";;
  *) echo "Etiqueta obligatoria  Nivel obligatorio medio  S-1-16-8192";;
esac
)";

// powershell.exe: keeps its arguments, reads the result file's path back out of
// the script (undoing the doubled apostrophes), notes the mode and owner of the
// folder that holds it, writes "result-text" there when that file exists, prints
// "ps-stderr" and exits with the code in "ps-exit".
constexpr const char* kFakePowershell = R"(d=${0%/*}
printf '%s\n' "$@" > "$d/powershell-args"
s=$6
s=${s#*"'--result','"}
s=${s%"' -Verb RunAs -WindowStyle Hidden -PassThru -Wait; exit \$p.ExitCode"}
out=
while :; do
  case $s in
    *"''"*) out=$out${s%%"''"*}"'"; s=${s#*"''"};;
    *) out=$out$s; break;;
  esac
done
printf '%s' "$out" > "$d/result-path"
stat -c '%a' "${out%/*}" > "$d/result-folder-mode"
[ -f "$d/result-text" ] && cat "$d/result-text" > "$out"
[ -f "$d/ps-stderr" ] && cat "$d/ps-stderr" >&2
code=0; [ -f "$d/ps-exit" ] && read -r code < "$d/ps-exit"
exit "$code"
)";

// Each test gets a fresh folder of fake programs placed first on PATH and an empty TMPDIR, so
// which programs ran and whether any result file was left behind can both be read from disk
// afterwards.
class SwitcherTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    // The base fixture runs first because app, state and config must exist before profiles are
    // saved into config.
    AppFixture::SetUp();
    write_script(fakes / "whoami", kFakeWhoami);
    write_script(fakes / "powershell.exe", kFakePowershell);
    test_support::write_fake_netsh(fakes.path());
    // Prepending makes these fakes shadow any real whoami, powershell.exe or netsh found later on
    // PATH.
    env.prepend_path(fakes.path());
    // The switcher's result folder is created under TMPDIR, so temp_is_empty can prove it was
    // removed again.
    env.set("TMPDIR", temp.path().string());
    // An ASSERT in SetUp stops the test before its body when the profiles cannot be saved.
    ASSERT_TRUE(netcore::save_profiles(config.path(), {home_profile(), office_profile()}));
  }

  // The failure's text, or none when the apply succeeded.
  std::optional<std::string> apply(const netcore::Uuid& id, std::string trigger = "manual") {
    // The apply runs through on_pool rather than on the test thread; id and trigger are captured
    // by copy. A success becomes nullopt so tests can compare against an optional message.
    auto result = on_pool([this, id, trigger] { return switcher_apply(app, id, trigger); });
    if (result) return std::nullopt;
    return result.error();
  }

  // Returning nullopt for a missing file tells "the program never ran" apart from "it ran and
  // wrote nothing".
  std::optional<std::string> fake_file(const std::string& name) {
    if (!fs::exists(fakes / name)) return std::nullopt;
    return read_file(fakes / name);
  }
  void set_fake(const std::string& name, const std::string& text) { write_file(fakes / name, text); }

  // .value() throws when the file does not load, which fails the test at the point of reading.
  std::vector<netcore::HistoryEntry> history() { return netcore::load_history(config.path()).value(); }
  netcore::Settings settings() { return netcore::load_settings(config.path()).value(); }
  bool temp_is_empty() { return fs::is_empty(temp.path()); }

  // The payload is the id as a JSON string, quotes included.
  static EmittedEvent started(const netcore::Uuid& id) {
    return {"apply-started", "\"" + id.to_string() + "\""};
  }
  static EmittedEvent finished(const netcore::Uuid& id, const std::optional<std::string>& message) {
    // A missing message serialises as null and ok is its negation, so a success reads
    // {"id":"…","message":null,"ok":true}.
    auto text = netcore::json::to_text(message).value();
    return {"apply-finished", R"({"id":")" + id.to_string() + R"(","message":)" + text + R"(,"ok":)" +
                                  (message ? "false" : "true") + "}"};
  }

  // The script that the switcher gave PowerShell, the last of its six arguments.
  std::string script() {
    // powershell-args holds one argument per line and ends with a newline. Dropping that newline
    // lets rfind land on the separator before the last argument. Without any newline rfind gives
    // npos, and npos + 1 wraps to 0, so the whole text is returned.
    auto args = fake_file("powershell-args").value_or("");
    if (!args.empty()) args.pop_back();
    return args.substr(args.rfind('\n') + 1);
  }

  // env restores the variables it changed when the fixture is destroyed.
  test_support::EnvGuard env;
  test_support::ScratchDir fakes;
  test_support::ScratchDir temp;
};

TEST_F(SwitcherTest, FailuresBeforeTheStartLeaveNoTrace) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    netcore::Uuid id;
    std::string text;
  };
  // The cases share one fixture and their arrangements build up: profiles.json is still unreadable
  // during the lock case, so the expected "estado bloqueado" shows the broken lock is reported
  // first.
  const Case cases[] = {
      {"unknown id", [] {}, kNobody, "perfil no encontrado"},
      {"unreadable profiles", [&] { write_file(config / "profiles.json", "[{\"id\": 3}]"); }, kHome,
       "invalid type: integer `3`, expected a formatted UUID string at line 1 column 9"},
      {"broken apply lock",
       [&] {
         try {
           // The exception leaves the scope while the guard is held, leaving the lock in the
           // broken state the case's expected text describes.
           auto held = state->apply_lock.lock();
           throw std::runtime_error("a task died holding the lock");
         } catch (const std::runtime_error&) {
         }
       },
       kHome, "estado bloqueado"},
  };
  for (const auto& c : cases) {
    c.arrange();
    // "tray" would notify under the default settings, so the empty notification list below shows
    // these early failures announce nothing.
    EXPECT_EQ(apply(c.id, "tray"), c.text) << c.what;
    EXPECT_EQ(app.emitted(), std::vector<EmittedEvent>{}) << c.what;
    EXPECT_EQ(app.notifications(), std::vector<desktop::Notification>{}) << c.what;
    EXPECT_FALSE(fs::exists(config / "history.json")) << c.what;
    EXPECT_FALSE(fs::exists(config / "settings.json")) << c.what;
    // whoami never ran: elevation is checked only after the profile and lock have been obtained.
    EXPECT_EQ(fake_file("whoami-calls"), std::nullopt) << c.what;
  }
}

// Each way an apply can end, through the whole switcher: the result, the events,
// the history entry, the active profile, which programs ran, and no result file
// or folder left behind.
TEST_F(SwitcherTest, EveryOutcomeIsRecordedAndTold) {
  // The text the fake netsh produces when its second call, the DNS step, fails with code 1.
  const std::string dns_step_failed =
      "el comando `netsh interface ipv4 set dnsservers \"Wi Fi\" source=static address=1.1.1.1 "
      "register=primary validate=no` falló (código Some(1)): El par\xC3\xA1metro es incorrecto.";
  // kInvalidRequest puts an out-of-range prefix into the profile; kNoPowershell deletes the fake
  // so starting PowerShell fails.
  enum Arrangement { kNone, kInvalidRequest, kNoPowershell };
  struct Case {
    const char* what;
    std::map<std::string, std::string> fake_files;
    Arrangement arrangement;
    std::optional<std::string> message;  // none: success
    std::string ran;                     // the programs that ran
  };
  const std::optional<std::string> ok;
  // Exit code 126, stderr containing "CANCELADA" in any case, and "error -128" all map to this one
  // text in the cases below.
  const std::string cancelled = "permiso denegado o elevación cancelada";
  // When the copy exits 0, a result file's text is ignored. When it exits non-zero and a result
  // file exists, that file's text, trailing newline kept, wins over PowerShell's stderr.
  const Case cases[] = {
      {"elevated: netsh runs here", {{"whoami-mode", "elevated"}}, kNone, ok, "whoami netsh"},
      {"elevated: a netsh step fails",
       {{"whoami-mode", "elevated"}, {"fail-at", "2"}},
       kNone,
       dns_step_failed,
       "whoami netsh"},
      {"whoami fails: the copy is started", {{"whoami-mode", "fails"}}, kNone, ok, "whoami powershell"},
      {"the copy succeeds although a result file was written",
       {{"result-text", "texto viejo"}},
       kNone,
       ok,
       "whoami powershell"},
      {"prompt dismissed", {{"ps-exit", "126"}}, kNone, cancelled, "whoami powershell"},
      {"cancelled, in PowerShell's words",
       {{"ps-exit", "1"}, {"ps-stderr", "Start-Process : La operación fue CANCELADA por el usuario."}},
       kNone,
       cancelled,
       "whoami powershell"},
      {"error -128", {{"ps-exit", "1"}, {"ps-stderr", "error -128"}}, kNone, cancelled, "whoami powershell"},
      {"the copy fails: its text, untrimmed",
       {{"ps-exit", "1"}, {"ps-stderr", "ignorado"}, {"result-text", dns_step_failed + "\n"}},
       kNone,
       "el comando `netsh` falló (código None): " + dns_step_failed + "\n",
       "whoami powershell"},
      {"PowerShell cannot be started", {}, kNoPowershell, "program not found", "whoami"},
      {"invalid request: nothing runs",
       {},
       kInvalidRequest,
       "configuración inválida: prefijo /33 fuera de rango (1-32)",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every control and trace file is cleared so that each case starts as if no fake had run yet.
    for (const auto& name :
         {"whoami-mode", "fail-at", "count", "calls", "whoami-calls", "result-text", "ps-exit", "ps-stderr",
          "powershell-args", "result-path", "result-folder-mode"}) {
      fs::remove(fakes / name);
    }
    for (const auto& [name, text] : c.fake_files) set_fake(name, text);
    if (c.arrangement == kNoPowershell) fs::remove(fakes / "powershell.exe");
    auto profile = home_profile();
    // std::get assumes the static mode that home_profile has; prefix 33 is outside 1-32, so the
    // request is rejected before whoami runs.
    if (c.arrangement == kInvalidRequest)
      std::get<netcore::Ipv4Config::Static>(profile.ipv4.mode).prefix = 33;
    ASSERT_TRUE(netcore::save_profiles(config.path(), {profile}));
    // Removing the history makes "exactly one entry" below hold in every case.
    fs::remove(config / "history.json");
    // The active profile starts as kOffice, so a failing case can be seen to leave it unchanged.
    ASSERT_TRUE(netcore::save_settings(config.path(), settings_with(true, kOffice)));
    *state->current_ssid.lock().value() = "Casa-5G";
    // Earlier cases' events remain in app.emitted(), so only the events appended after this index
    // are compared.
    const auto events_before = app.emitted().size();

    const auto result = apply(kHome);

    EXPECT_EQ(result, c.message);
    const auto events = app.emitted();
    // Unlike the pre-start failures, every outcome here, the invalid request included, emits
    // exactly one started and one finished event.
    EXPECT_THAT(std::vector(events.begin() + static_cast<std::ptrdiff_t>(events_before), events.end()),
                ::testing::ElementsAre(started(kHome), finished(kHome, c.message)));
    const auto entries = history();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].profile_id, kHome);
    EXPECT_EQ(entries[0].profile_name, "Casa");
    EXPECT_EQ(entries[0].ssid, "Casa-5G");
    EXPECT_EQ(entries[0].ok, !c.message);
    EXPECT_EQ(entries[0].message, c.message);
    EXPECT_EQ(entries[0].trigger, "manual");
    // The active profile changes only on success.
    EXPECT_EQ(settings().active_profile, c.message ? kOffice : kHome);
    // No case notifies because every apply here uses the "manual" trigger.
    EXPECT_EQ(app.notifications(), std::vector<desktop::Notification>{});
    std::string ran;
    // The order is fixed, so ran reads, for example, "whoami powershell" when netsh left no trace.
    for (const auto& [program, trace] :
         {std::pair{"whoami", "whoami-calls"}, {"powershell", "powershell-args"}, {"netsh", "calls"}}) {
      if (fs::exists(fakes / trace)) ran += (ran.empty() ? "" : " ") + std::string(program);
    }
    EXPECT_EQ(ran, c.ran);
    if (c.ran.starts_with("whoami")) {
      // whoami runs once per apply with the single argument /groups.
      EXPECT_EQ(fake_file("whoami-calls"), "/groups\n");
    }
    if (c.ran == "whoami netsh") {
      EXPECT_EQ(fake_file("calls"), kHomePlanCalls);
    }
    if (c.ran == "whoami powershell") {
      // The result file lay alone in a fresh folder of ours under TMPDIR.
      const auto result_path = fake_file("result-path").value_or("");
      // The path is one folder named torvane- plus six letters or digits under TMPDIR, then a file
      // named after a version-4 UUID, where the fixed 4 and the [89ab] digit mark that form.
      EXPECT_TRUE(std::regex_match(
          result_path,
          std::regex(temp.path().string() + "/torvane-[A-Za-z0-9]{6}/torvane-[0-9a-f]{8}-[0-9a-f]{4}-"
                                            "4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.json")))
          << result_path;
      // Mode 700 means only the owner can enter the result folder.
      EXPECT_EQ(fake_file("result-folder-mode"), "700\n");
    }
    // In every case, failures included, both the result file and its folder are gone afterwards.
    EXPECT_TRUE(temp_is_empty());
    // The fake is restored so that later cases, which expect PowerShell to start, can run it.
    if (c.arrangement == kNoPowershell) write_script(fakes / "powershell.exe", kFakePowershell);
  }
}

TEST_F(SwitcherTest, PowerShellsOwnFailureKeepsItsCommand) {
  // Exit 1 with no result file makes the failure PowerShell's own rather than the copy's.
  set_fake("ps-exit", "1");
  set_fake("ps-stderr", "Start-Process : el archivo no existe\n");
  const auto result = apply(kHome);
  // The whole command is quoted back with the script in double quotes, and stderr loses its
  // trailing newline, unlike the copy's result-file text.
  EXPECT_EQ(result,
            "el comando `powershell.exe -NoProfile -NonInteractive -WindowStyle Hidden "
            "-Command \"" +
                script() + "\"` falló (código Some(1)): Start-Process : el archivo no existe");
}

// The six arguments exactly, with both paths quoted for PowerShell and a payload
// in the URL-safe alphabet without padding, whatever the request holds.
TEST_F(SwitcherTest, RelaunchCommandAndPayload) {
  // An apostrophe in TMPDIR forces the result path through PowerShell single-quote escaping.
  const fs::path quoted_temp = temp / "it's here";
  fs::create_directory(quoted_temp);
  env.set("TMPDIR", quoted_temp.string());
  // The relaunch names the resolved executable path, so the expectation uses the symlink's target.
  const auto self = fs::read_symlink("/proc/self/exe").string();
  auto with_adapter = [](std::string adapter, netcore::DnsConfig dns) {
    auto p = home_profile();
    p.adapter = std::move(adapter);
    p.dns = std::move(dns);
    return p;
  };
  const netcore::DnsConfig six_servers{netcore::DnsConfig::Manual{
      {*netcore::parse_ip_addr("2606:4700:4700::1111"), *netcore::parse_ip_addr("9.9.9.9")}}};
  // Their standard Base64 holds "+", "/" and "=".
  const netcore::Profile profiles[] = {with_adapter("Wi-Fi ÿÿþ", {netcore::DnsConfig::Auto{}}),
                                       with_adapter("Conexión de área local #3", six_servers),
                                       home_profile()};
  // whoami reports medium level here, so every apply goes through the fake PowerShell, which exits
  // 0.
  for (const auto& profile : profiles) {
    SCOPED_TRACE(profile.adapter);
    ASSERT_TRUE(netcore::save_profiles(config.path(), {profile}));
    ASSERT_EQ(apply(kHome), std::nullopt);
    const auto request = netcore::request_from_profile(profile);
    // The payload is re-derived from the profile independently and must round-trip back to the
    // same request.
    const auto payload = netcore::encode_apply_payload(request).value();
    EXPECT_EQ(payload.find_first_of("+/="), std::string::npos) << payload;
    EXPECT_EQ(netcore::decode_apply_payload(payload), request);
    const auto result_path = fake_file("result-path").value_or("");
    EXPECT_TRUE(result_path.starts_with(quoted_temp.string() + "/torvane-")) << result_path;
    // Both paths go through ps_quote and the payload sits unquoted inside single quotes, which
    // only works because it avoids "+", "/" and "=".
    EXPECT_EQ(fake_file("powershell-args"),
              "-NoProfile\n-NonInteractive\n-WindowStyle\nHidden\n-Command\n"
              "$p = Start-Process -FilePath '" +
                  netcore::ps_quote(self) + "' -ArgumentList '--apply','" + payload + "','--result','" +
                  netcore::ps_quote(result_path) +
                  "' -Verb RunAs -WindowStyle Hidden -PassThru -Wait; exit $p.ExitCode\n");
    EXPECT_TRUE(fs::is_empty(quoted_temp));
  }
  // The first adapter needs what the URL-safe alphabet leaves out.
  const auto json = netcore::json::to_text(netcore::request_from_profile(profiles[0])).value();
  // The encoded length counts the NUL terminator that libsodium writes, so standard ends in one
  // '\0' that the searches below ignore.
  std::string standard(sodium_base64_ENCODED_LEN(json.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(standard.data(), standard.size(), reinterpret_cast<const unsigned char*>(json.data()),
                    json.size(), sodium_base64_VARIANT_ORIGINAL);
  EXPECT_NE(standard.find('+'), std::string::npos);
  EXPECT_NE(standard.find('/'), std::string::npos);
  EXPECT_NE(standard.find('='), std::string::npos);
}

// The copy's failure comes back through a result file whose folder's name holds
// an apostrophe: the path survives the quoting both ways.
TEST_F(SwitcherTest, ResultFileUnderATemporaryFolderWithAnApostrophe) {
  const fs::path quoted_temp = temp / "d'Artagnan";
  fs::create_directory(quoted_temp);
  env.set("TMPDIR", quoted_temp.string());
  set_fake("ps-exit", "1");
  set_fake("result-text", "la copia falló");
  // A result file after a non-zero exit is reported as netsh's failure with no exit code, "código
  // None".
  EXPECT_EQ(apply(kHome), "el comando `netsh` falló (código None): la copia falló");
  // Cleanup still removes the folder whose name holds the apostrophe.
  EXPECT_TRUE(fs::is_empty(quoted_temp));
}

TEST_F(SwitcherTest, NotificationsByTriggerAndSetting) {
  // Elevated, so netsh runs in process and fail-at decides the outcome.
  set_fake("whoami-mode", "elevated");
  struct Case {
    const char* trigger;
    bool notify;
    bool fails;
    std::vector<desktop::Notification> shown;
  };
  // U+2068 and U+2069 are Unicode isolate marks around the profile name; fail-at 1 makes the first
  // step, the address, fail.
  const std::string failure =
      "No se pudo aplicar «\u2068Casa\u2069»: el comando `netsh interface ipv4 set address \"Wi Fi\" static "
      "192.168.1.20 255.255.255.0 192.168.1.1` falló (código Some(1)): El par\xC3\xA1metro es incorrecto.";
  // "manual" never notifies, notify off silences every trigger, and the other triggers notify on
  // both success and failure.
  const Case cases[] = {
      {"manual", true, false, {}},
      {"manual", true, true, {}},
      {"tray", true, false, {{"Torvane", "Perfil «\u2068Casa\u2069» aplicado"}}},
      {"hotkey", true, true, {{"Torvane", failure}}},
      {"auto", true, false, {{"Torvane", "Perfil «\u2068Casa\u2069» aplicado"}}},
      {"tray", false, false, {}},
      {"auto", false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.trigger) + (c.notify ? " on" : " off") + (c.fails ? " failing" : ""));
    // The counter is cleared before each case so that fail-at picks a step of this apply only.
    fs::remove(fakes / "count");
    if (c.fails) {
      set_fake("fail-at", "1");
    } else {
      fs::remove(fakes / "fail-at");
    }
    ASSERT_TRUE(netcore::save_settings(config.path(), settings_with(c.notify, std::nullopt)));
    const auto before = app.notifications().size();
    // A value means failure, matching c.fails.
    EXPECT_EQ(apply(kHome, c.trigger).has_value(), c.fails);
    const auto shown = app.notifications();
    EXPECT_EQ(std::vector(shown.begin() + static_cast<std::ptrdiff_t>(before), shown.end()), c.shown);
    // The newest history entry comes first.
    EXPECT_EQ(history().front().trigger, c.trigger);
  }
}

TEST_F(SwitcherTest, FullHistoryDropsTheOldest) {
  set_fake("whoami-mode", "elevated");
  std::vector<netcore::HistoryEntry> old;
  // 500 entries, one second apart and newest first, fill the history to the size at which it
  // stays.
  for (int i = 0; i < 500; ++i) {
    old.push_back(
        {netcore::DateTime::from_utc(netcore::DateTime::SysTime(std::chrono::seconds(1'700'000'000 - i))),
         kOffice, "entrada " + std::to_string(i), std::nullopt, true, std::nullopt, "tray"});
  }
  ASSERT_TRUE(netcore::save_history(config.path(), old));
  const auto before = std::chrono::system_clock::now();
  ASSERT_EQ(apply(kHome, "hotkey"), std::nullopt);
  const auto after = std::chrono::system_clock::now();

  const auto entries = history();
  // The new entry goes in front and the oldest, old[499], is dropped, so entries[1] is old[0] and
  // entries[499] is old[498].
  ASSERT_EQ(entries.size(), 500u);
  EXPECT_EQ(entries[0].profile_name, "Casa");
  // No SSID was set in this test, so the entry has none.
  EXPECT_EQ(entries[0].ssid, std::nullopt);
  EXPECT_EQ(entries[0].trigger, "hotkey");
  EXPECT_EQ(entries[1], old[0]);
  EXPECT_EQ(entries[499], old[498]);
  // UTC, to the nanosecond, taken during the apply.
  EXPECT_EQ(entries[0].at.offset_minutes, 0);
  const auto at = entries[0].at.to_utc().value();
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);
  // The file layout is checked too: four-space indent, keys at, profileId and profileName in that
  // order, and a fraction that is either absent or has no trailing zeros.
  EXPECT_TRUE(
      std::regex_search(read_file(config / "history.json"),
                        std::regex(R"(\{\n    "at": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?Z",\n)"
                                   R"(    "profileId": ")" +
                                   kHome.to_string() + R"(",\n    "profileName": "Casa",\n)")));
}

// Files that do not read are kept as they are: the user's data stays for them to mend.
TEST_F(SwitcherTest, UnreadableHistoryAndSettingsAreLeftAlone) {
  set_fake("whoami-mode", "elevated");
  // Truncated JSON: the apply must still succeed, and the file must stay exactly as written.
  write_file(config / "history.json", "[{\"at\": ");
  ASSERT_EQ(apply(kHome), std::nullopt);
  EXPECT_EQ(read_file(config / "history.json"), "[{\"at\": ");
  // Settings are still updated even though the history could not be read.
  EXPECT_EQ(settings().active_profile, kHome);

  write_file(config / "settings.json", "{\"autoswitch\": false, \"notify\": tru");
  // The defaults stand in: a "tray" apply notifies.
  ASSERT_EQ(apply(kOffice, "tray"), std::nullopt);
  EXPECT_EQ(read_file(config / "settings.json"), "{\"autoswitch\": false, \"notify\": tru");
  const std::vector<desktop::Notification> shown = {{"Torvane", "Perfil «\u2068Oficina\u2069» aplicado"}};
  EXPECT_EQ(app.notifications(), shown);
}

// A history or settings file far larger than any the program writes is not read
// inside the apply, nor replaced: the apply goes on, records what it can, and the
// file stays as it was.
TEST_F(SwitcherTest, OversizedHistoryAndSettingsAreNeitherReadNorReplaced) {
  set_fake("whoami-mode", "elevated");
  struct Case {
    const char* file;
    std::function<void()> recorded;
  };
  const Case cases[] = {
      {"history.json", [&] { EXPECT_EQ(settings().active_profile, kHome); }},
      {"settings.json", [&] { EXPECT_EQ(history().front().profile_name, "Casa"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto path = config / c.file;
    write_file(path, "");
    // off_t{4} << 30 is 4,294,967,296 bytes, a 4 GiB file of zeros created without writing any
    // data.
    ASSERT_EQ(::truncate(path.c_str(), off_t{4} << 30), 0);
    std::optional<std::string> failure = "not run";
    // Growth below 256 MiB shows the file was not loaded into memory during the apply.
    const unsigned long grew = test_support::peak_growth_mib([&] { failure = apply(kHome); });
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_LT(grew, 256U);
    EXPECT_EQ(fs::file_size(path), std::uintmax_t{4} << 30);
    // The file is removed first so that the check of the other file can load its own data.
    fs::remove(path);
    c.recorded();
  }
}

TEST_F(SwitcherTest, FirstOfTwoProfilesWithOneIdIsApplied) {
  set_fake("whoami-mode", "elevated");
  auto twin = office_profile();
  twin.id = kHome;
  // The twin comes first with kHome's id, so its Ethernet DHCP plan and the name Oficina are used.
  ASSERT_TRUE(netcore::save_profiles(config.path(), {twin, home_profile()}));
  ASSERT_EQ(apply(kHome), std::nullopt);
  EXPECT_EQ(fake_file("calls"),
            "interface|ipv4|set|address|Ethernet|dhcp|\n"
            "interface|ipv4|set|dnsservers|Ethernet|source=dhcp|\n");
  EXPECT_EQ(history().front().profile_name, "Oficina");
}

TEST_F(SwitcherTest, BrokenSsidLockLeavesTheSsidOut) {
  set_fake("whoami-mode", "elevated");
  try {
    // The thrown exception leaves the SSID lock broken; the apply must still succeed and simply
    // record no SSID.
    auto held = state->current_ssid.lock();
    throw std::runtime_error("the watcher died holding the lock");
  } catch (const std::runtime_error&) {
  }
  ASSERT_EQ(apply(kHome), std::nullopt);
  EXPECT_EQ(history().front().ssid, std::nullopt);
}

// The lock is held from before the first event to after the last: the second
// apply starts only when the first has finished, and both are in the history.
TEST_F(SwitcherTest, TwoAppliesRunOneAfterTheOther) {
  set_fake("whoami-mode", "elevated");
  // Each netsh step now sleeps 0.2 s, which widens the window in which the two applies would
  // overlap without the lock.
  write_script(fakes / "netsh", "sleep 0.2\n");
  auto first = app.spawn_blocking_task([this] { return apply_profile_task(app, kHome); });
  auto second = app.spawn_blocking_task([this] { return apply_profile_task(app, kOffice); });
  ASSERT_TRUE(app.pump_until(
      [&] {
        return first.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
               second.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      },
      std::chrono::seconds(30)));
  EXPECT_TRUE(first.get().value());
  EXPECT_TRUE(second.get().value());
  const auto events = app.emitted();
  ASSERT_EQ(events.size(), 4u);
  // Either task may take the lock first, so the order is read from the first event and both orders
  // are accepted.
  const bool home_first = events[0] == started(kHome);
  const auto a = home_first ? kHome : kOffice;
  const auto b = home_first ? kOffice : kHome;
  // The events never interleave: b starts only after a has finished.
  EXPECT_EQ(events, (std::vector<EmittedEvent>{started(a), finished(a, std::nullopt), started(b),
                                               finished(b, std::nullopt)}));
  const auto entries = history();
  ASSERT_EQ(entries.size(), 2u);
  // The newest entry comes first, so the second apply, b, sits at index 0 and is also the active
  // profile.
  EXPECT_EQ(entries[0].profile_id, b);
  EXPECT_EQ(entries[1].profile_id, a);
  EXPECT_EQ(settings().active_profile, b);
}

// The switcher's log lines, as "level target text", while it lives.
struct SwitcherLog {
  SwitcherLog() {
    // Level, logger name and message, which gives lines such as "warning torvane_lib::switcher …".
    sink->set_pattern("%l %n %v");
    logger->sinks().push_back(sink);
  }
  // The sink is detached so that later tests do not log into it.
  ~SwitcherLog() { std::erase(logger->sinks(), sink); }
  SwitcherLog(const SwitcherLog&) = delete;
  SwitcherLog& operator=(const SwitcherLog&) = delete;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink =
      std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  std::shared_ptr<spdlog::logger> logger = target_logger("torvane_lib::switcher");
};

// spawn_apply returns at once; a failure ends as one warning of the switcher's target.
TEST_F(SwitcherTest, BackgroundApplyLogsItsFailure) {
  SwitcherLog log;
  auto& sink = log.sink;

  set_fake("whoami-mode", "elevated");
  // kHome succeeds without logging a warning, so the one expected line comes from kNobody's
  // failure.
  spawn_apply(app, kHome, "tray");
  spawn_apply(app, kNobody, "hotkey");
  const std::vector<std::string> expected = {"warning torvane_lib::switcher apply " + kNobody.to_string() +
                                             " (hotkey) falló: perfil no encontrado\n"};
  // The history entry is written before the settings: wait for both, or the
  // check below may come between them.
  EXPECT_TRUE(app.pump_until(
      [&] {
        // The sink is polled too, because the warning is produced on the background thread.
        return history().size() == 1 && settings().active_profile == kHome &&
               sink->last_formatted() == expected;
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(sink->last_formatted(), expected);
  EXPECT_EQ(settings().active_profile, kHome);
}

// A press (tray, shortcut) when no thread can be started: that apply alone fails,
// logged like any other, nothing is thrown back into the caller, and the next
// press applies.
TEST_F(SwitcherTest, ABackgroundApplyWithoutAThreadFailsAlone) {
  SwitcherLog log;
  auto& sink = log.sink;

  set_fake("whoami-mode", "elevated");
  // With the fault set, starting the thread fails; spawn_apply must absorb that failure, as
  // EXPECT_NO_THROW checks.
  app.set_fault(desktop::Fault::ThreadStart, "Resource temporarily unavailable");
  EXPECT_NO_THROW(spawn_apply(app, kHome, "tray"));
  app.clear_fault(desktop::Fault::ThreadStart);
  spawn_apply(app, kOffice, "hotkey");
  EXPECT_TRUE(app.pump_until([&] { return history().size() == 1 && settings().active_profile == kOffice; },
                             std::chrono::seconds(30)));
  // Only the tray apply failed; its warning carries the system's reason and asks the user to try
  // again.
  EXPECT_EQ(sink->last_formatted(),
            std::vector<std::string>{"warning torvane_lib::switcher apply " + kHome.to_string() +
                                     " (tray) falló: no se pudo iniciar la tarea (Resource temporarily "
                                     "unavailable); vuelva a intentarlo\n"});
  // The hotkey apply after the fault was cleared succeeded and is the only history entry.
  EXPECT_EQ(history().front().profile_id, kOffice);
}

}  // namespace
}  // namespace torvane
