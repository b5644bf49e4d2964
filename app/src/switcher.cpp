#include "torvane/switcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netcore/exec.hpp>
#include <netcore/json.hpp>
#include <netcore/plan.hpp>
#include <netcore/storage.hpp>
#include <netcore/worker.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "torvane/logging.hpp"
#include "torvane/shown_name.hpp"
#include "torvane/state.hpp"

namespace torvane {

namespace {

namespace fs = std::filesystem;
using netcore::CoreError;
using netcore::Result;

constexpr std::string_view kHighMandatoryLevel = "S-1-16-12288";
constexpr std::size_t kHistoryLimit = 500;

// --- What the platform gives: the running executable and the temporary folder ---

std::expected<fs::path, std::string> executable_path() {
  std::error_code error;
  auto path = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(netcore::IoError::from_errno(error.value()).text());
  return path;
}

// Resolved to the real folder: the elevated copy follows no symbolic link on its
// way to the result file, and a temporary folder reached through one is common.
Result<fs::path> temp_folder() {
  const char* dir = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe): nothing here sets it
  std::error_code error;
  auto real = fs::canonical(dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::path("/tmp"), error);
  if (error) return std::unexpected(CoreError::io_errno(error.value()));
  return real;
}

// --- The apply ---

// A path as text for the script; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const fs::path& path) { return netcore::decode_lossy_utf8(path.native()); }

netcore::CommandSpec relaunch_command(const fs::path& executable, std::string_view payload,
                                      const fs::path& result_file) {
  auto script = fmt::format(
      "$p = Start-Process -FilePath '{}' -ArgumentList '{}','{}','{}','{}' -Verb RunAs -WindowStyle Hidden "
      "-PassThru -Wait; exit $p.ExitCode",
      netcore::ps_quote(path_text(executable)), "--apply", payload, "--result",
      netcore::ps_quote(path_text(result_file)));
  return {"powershell.exe",
          {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command", std::move(script)}};
}

// The result file's text, or none when it is missing, unreadable or not UTF-8.
std::optional<std::string> read_result_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || netcore::decode_lossy_utf8(bytes) != bytes) return std::nullopt;
  return bytes;
}

// Starts an elevated copy of this executable in its worker mode through PowerShell
// and waits for it; a failure of the copy comes back from its result file.
Result<void> apply_through_elevated_copy(const netcore::ApplyRequest& request, const fs::path& executable) {
  auto payload = netcore::encode_apply_payload(request);
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto temp = temp_folder();
  if (!temp) return std::unexpected(std::move(temp.error()));
  auto folder = netcore::ResultFolder::make(*temp);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const auto result_file = folder->path() / ("torvane-" + netcore::Uuid::new_v4().to_string() + ".json");

  auto ran = folder->run(relaunch_command(executable, *payload, result_file));
  auto text = read_result_text(result_file);
  std::error_code ignored;
  fs::remove(result_file, ignored);

  if (ran) return {};
  if (text) return std::unexpected(CoreError::command_failed("netsh", std::nullopt, std::move(*text)));
  return std::unexpected(netcore::map_elevation_cancel(std::move(ran.error())));
}

bool runs_elevated() {
  auto groups = netcore::run_command({"whoami", {"/groups"}});
  return groups && groups->find(kHighMandatoryLevel) != std::string::npos;
}

Result<void> apply_profile_request(const netcore::Profile& profile, const fs::path& executable) {
  const auto request = netcore::request_from_profile(profile);
  if (auto valid = netcore::validate_request(request); !valid) return valid;
  // Asked afresh every time: the answer is the process's, and cheap.
  if (runs_elevated()) return netcore::apply_request(request);
  return apply_through_elevated_copy(request, executable);
}

std::string json_string(std::string_view text) {
  return netcore::json::to_text(std::string(text)).value_or("null");
}

std::string finished_payload(const netcore::Uuid& id, const std::optional<std::string>& message) {
  netcore::json::Writer out;
  out.begin_object();
  out.member("id", id.to_string());
  out.member("message", message);
  out.member("ok", !message.has_value());
  out.end_object();
  return out.finish().value_or("null");
}

void record_history(const fs::path& folder, netcore::HistoryEntry entry) {
  // An unreadable history is kept as it is; a failed write changes nothing.
  (void)netcore::update_history(folder, [&](std::vector<netcore::HistoryEntry>& history) -> Result<void> {
    history.insert(history.begin(), std::move(entry));
    if (history.size() > kHistoryLimit) history.resize(kHistoryLimit);
    return {};
  });
}

// The settings that decide the notification. After a success the profile becomes
// the active one in the same load-and-save. An unreadable file is left as it is
// (it holds the user's switches), and the defaults stand in.
netcore::Settings record_settings(const fs::path& folder, const netcore::Uuid& id, bool succeeded) {
  std::optional<netcore::Settings> loaded;
  if (succeeded) {
    (void)netcore::update_settings(folder, [&](netcore::Settings& settings) -> Result<void> {
      loaded = settings;
      settings.active_profile = id;
      return {};
    });
  } else if (auto settings = netcore::load_settings(folder)) {
    loaded = std::move(*settings);
  }
  return loaded.value_or(netcore::Settings{});
}

}  // namespace

void remove_apply_leftovers() {
  if (auto temp = temp_folder()) netcore::remove_result_folder_leftovers(*temp);
}

std::expected<void, std::string> switcher_apply(desktop::App& app, const netcore::Uuid& id,
                                                std::string_view trigger) {
  const auto state = app_state(app);
  if (!state) return std::unexpected(std::string("estado bloqueado"));
  // Held until the end: applies run one after the other.
  auto apply_lock = state->apply_lock.lock();
  if (!apply_lock) return std::unexpected(std::string("estado bloqueado"));

  auto profiles = netcore::load_profiles(state->config_dir);
  if (!profiles) return std::unexpected(profiles.error().text());
  const auto found = std::ranges::find(*profiles, id, &netcore::Profile::id);
  if (found == profiles->end()) return std::unexpected(std::string("perfil no encontrado"));
  const netcore::Profile profile = *found;
  const auto executable = executable_path();
  if (!executable) return std::unexpected(executable.error());

  (void)app.emit("apply-started", json_string(id.to_string()));

  const auto outcome = apply_profile_request(profile, *executable);
  std::optional<std::string> message;
  if (!outcome) message = outcome.error().text();

  std::optional<std::string> ssid;
  if (auto current = state->current_ssid.lock()) ssid = **current;

  record_history(state->config_dir,
                 netcore::HistoryEntry{netcore::DateTime::now_utc(), id, profile.name, std::move(ssid),
                                       outcome.has_value(), message, std::string(trigger)});
  const auto settings = record_settings(state->config_dir, id, outcome.has_value());

  if (settings.notify && trigger != "manual") {
    const std::string name = shown_name(profile.name);
    (void)app.notify({"Torvane", message ? fmt::format("No se pudo aplicar «{}»: {}", name, *message)
                                         : fmt::format("Perfil «{}» aplicado", name)});
  }
  (void)app.emit("apply-finished", finished_payload(id, message));
  state->after_apply(app);

  if (message) return std::unexpected(std::move(*message));
  return {};
}

std::expected<void, std::string> apply_profile_task(desktop::App& app, const netcore::Uuid& id) {
  return switcher_apply(app, id, "manual");
}

namespace {

void log_failure(const netcore::Uuid& id, std::string_view trigger, const std::string& text) {
  if (auto logger = target_logger(kSwitcherTarget))
    logger->warn("apply {} ({}) falló: {}", id.to_string(), trigger, text);
}

}  // namespace

void spawn_apply(desktop::App& app, netcore::Uuid id, std::string trigger) {
  // On the serial lane: presses made during a long elevation prompt wait there
  // in order, holding no thread of the pool that the page's commands need.
  auto started = app.spawn_serial([&app, id, trigger] { apply_in_background(app, id, trigger); });
  if (!started) log_failure(id, trigger, started.error().text());
}

void apply_in_background(desktop::App& app, const netcore::Uuid& id, const std::string& trigger) {
  auto applied = switcher_apply(app, id, trigger);
  if (!applied) log_failure(id, trigger, applied.error());
}

}  // namespace torvane
