// The page's 15 commands: their bodies and the one table that the dispatcher
// selects them from.
#include "torvane/commands.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <netcore/adapters.hpp>
#include <netcore/diag.hpp>
#include <netcore/exec.hpp>
#include <netcore/export.hpp>
#include <netcore/plan.hpp>
#include <netcore/storage.hpp>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "torvane/autostart.hpp"
#include "torvane/hotkeys.hpp"
#include "torvane/state.hpp"
#include "torvane/switcher.hpp"
#include "torvane/tray.hpp"

namespace torvane {

using netcore::Profile;
using netcore::Uuid;

namespace {

struct UuidHash {
  std::size_t operator()(const Uuid& id) const {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size()));
  }
};

// A profile's key is the first position of its id in `ids`; a profile whose id
// is not there sorts after all of them, and equal keys keep their order. The
// keys are found in one pass over `ids`, which the page sends whole and which
// may be long and name profiles that are gone: this runs on the main thread.
void order_by_ids(std::vector<Profile>& profiles, const std::vector<Uuid>& ids) {
  const std::size_t absent = ids.size();
  std::unordered_map<Uuid, std::size_t, UuidHash> first;
  first.reserve(profiles.size());
  for (const auto& p : profiles) first.try_emplace(p.id, absent);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (auto found = first.find(ids[i]); found != first.end() && found->second == absent) found->second = i;
  }
  std::vector<std::pair<std::size_t, Profile>> keyed;
  keyed.reserve(profiles.size());
  for (auto& p : profiles) keyed.emplace_back(first.find(p.id)->second, std::move(p));
  std::ranges::stable_sort(keyed, {}, &std::pair<std::size_t, Profile>::first);
  for (std::size_t i = 0; i < keyed.size(); ++i) profiles[i] = std::move(keyed[i].second);
}

// A core failure as the page shows it.
std::unexpected<std::string> failure(const netcore::CoreError& error) {
  return std::unexpected(error.text());
}

}  // namespace

// ---- the bodies ----

CommandResult<std::vector<Profile>> list_profiles(desktop::App& app) {
  auto state = state_of(app);
  if (!state) return std::unexpected(state.error());
  auto profiles = netcore::load_profiles((*state)->config_dir);
  if (!profiles) return failure(profiles.error());
  return std::move(*profiles);
}

CommandResult<SaveResult> save_profile(desktop::App& app, const Profile& profile) {
  auto state = state_of(app);
  if (!state) return std::unexpected(state.error());
  // Only what an apply uses is checked; name, colour, rules and shortcut are kept as given.
  if (auto valid = netcore::validate_request(netcore::request_from_profile(profile)); !valid)
    return failure(valid.error());
  auto stored = netcore::upsert_profile((*state)->config_dir, profile);
  if (!stored) return failure(stored.error());
  auto warnings = register_hotkeys(app);
  refresh_tray(app);
  return SaveResult{std::move(*stored), std::move(warnings)};
}

CommandResult<std::vector<Profile>> delete_profile(desktop::App& app, const Uuid& id) {
  auto state = state_of(app);
  if (!state) return std::unexpected(state.error());
  // The active profile stays named in the settings even when it is the one removed.
  auto stored = netcore::remove_profile((*state)->config_dir, id);
  if (!stored) return failure(stored.error());
  (void)register_hotkeys(app);
  refresh_tray(app);
  return std::move(*stored);
}

CommandResult<std::vector<Profile>> reorder_profiles(desktop::App& app, const std::vector<Uuid>& ids) {
  auto state = state_of(app);
  if (!state) return std::unexpected(state.error());
  auto stored = netcore::update_profiles((*state)->config_dir, [&](std::vector<Profile>& profiles) {
    order_by_ids(profiles, ids);
    return netcore::Result<void>{};
  });
  if (!stored) return failure(stored.error());
  refresh_tray(app);
  return std::move(*stored);
}

CommandResult<std::vector<std::string>> preview_plan_task(const Profile& profile) {
  auto plan = netcore::build_plan(netcore::request_from_profile(profile));
  if (!plan) return failure(plan.error());
  std::vector<std::string> lines;
  lines.reserve(plan->size());
  for (const auto& step : *plan) lines.push_back(netcore::command_line_text(step));
  return lines;
}

CommandResult<Status> get_status(desktop::App& app) {
  auto state = state_of(app);
  if (!state) return std::unexpected(state.error());
  auto ssid = (*state)->current_ssid.lock();
  if (!ssid) return std::unexpected(BrokenLock::text());
  Status status{**ssid, {}, std::string(kPlatform)};
  // Read under the SSID lock, so the answer is one moment's view.
  auto settings = netcore::load_settings((*state)->config_dir);
  if (!settings) return failure(settings.error());
  status.settings = *settings;
  return status;
}

CommandResult<void> set_settings(desktop::App& app, const netcore::Settings& settings) {
  auto state = state_of(app);
  if (!state) return std::unexpected(state.error());
  // Only the three switches are the page's: the active profile is the
  // switcher's, and the page's copy of it may be older than an apply that
  // ended meanwhile. Read, changed and written under the file's update lock,
  // which the switcher's record of the active profile takes too.
  auto edit = [&](netcore::Settings& stored) -> netcore::Result<void> {
    stored.autoswitch = settings.autoswitch;
    stored.notify = settings.notify;
    stored.start_minimized = settings.start_minimized;
    return {};
  };
  if (auto updated = netcore::update_settings((*state)->config_dir, edit); !updated) {
    // A file that does not parse is replaced, which is how the page repairs it;
    // it names no active profile that could be kept. Any other failure (a file
    // that cannot be read now, or not written) is answered: replacing a file we
    // could not read would drop the active profile it names.
    if (!updated.error().is<netcore::CoreError::Json>()) return failure(updated.error());
    netcore::Settings repaired;
    (void)edit(repaired);
    if (auto saved = netcore::save_settings((*state)->config_dir, repaired); !saved)
      return failure(saved.error());
  }
  refresh_tray(app);
  return {};
}

CommandResult<std::vector<netcore::HistoryEntry>> get_history(desktop::App& app) {
  auto state = state_of(app);
  if (!state) return std::unexpected(state.error());
  auto history = netcore::load_history((*state)->config_dir);
  if (!history) return failure(history.error());
  return std::move(*history);
}

CommandResult<void> export_profiles(desktop::App& app, const std::string& path, const std::string& password) {
  auto state = state_of(app);
  if (!state) return std::unexpected(state.error());
  if (auto done = netcore::export_to_file((*state)->config_dir, path, password); !done)
    return failure(done.error());
  return {};
}

CommandResult<std::vector<Profile>> import_profiles(desktop::App& app, const std::string& path,
                                                    const std::string& password) {
  auto state = state_of(app);
  if (!state) return std::unexpected(state.error());
  auto merged = netcore::import_from_file((*state)->config_dir, path, password);
  if (!merged) return failure(merged.error());
  (void)register_hotkeys(app);
  refresh_tray(app);
  return std::move(*merged);
}

// ---- the dispatcher ----

void run_blocking(desktop::App& app, const desktop::Invocation& call, std::function<desktop::Reply()> body) {
  app.respond_blocking(call, std::move(body));
}

namespace {

using desktop::Invocation;

// The main-thread commands answer before they return.
void on_list_profiles(desktop::App& app, const Invocation& call) {
  call.answer(to_reply(list_profiles(app)));
}

void on_save_profile(desktop::App& app, const Invocation& call) {
  auto profile = read_argument<Profile>(call, "profile");
  if (!profile) return call.reject(profile.error());
  call.answer(to_reply(save_profile(app, *profile)));
}

void on_delete_profile(desktop::App& app, const Invocation& call) {
  auto id = read_argument<Uuid>(call, "id");
  if (!id) return call.reject(id.error());
  call.answer(to_reply(delete_profile(app, *id)));
}

void on_reorder_profiles(desktop::App& app, const Invocation& call) {
  auto ids = read_argument<std::vector<Uuid>>(call, "ids");
  if (!ids) return call.reject(ids.error());
  call.answer(to_reply(reorder_profiles(app, *ids)));
}

void on_get_status(desktop::App& app, const Invocation& call) { call.answer(to_reply(get_status(app))); }

void on_set_settings(desktop::App& app, const Invocation& call) {
  auto settings = read_argument<netcore::Settings>(call, "settings");
  if (!settings) return call.reject(settings.error());
  call.answer(to_reply(set_settings(app, *settings)));
}

void on_get_history(desktop::App& app, const Invocation& call) { call.answer(to_reply(get_history(app))); }

void on_get_autostart(desktop::App& app, const Invocation& call) {
  call.answer(to_reply(get_autostart(app)));
}

void on_set_autostart(desktop::App& app, const Invocation& call) {
  auto on = read_argument<bool>(call, "on");
  if (!on) return call.reject(on.error());
  call.answer(to_reply(set_autostart(app, *on)));
}

// The pool's commands read their arguments first: a refused one starts no task.
// An apply waits its turn on the serial lane with the others, not on the pool.
void on_apply_profile(desktop::App& app, const Invocation& call) {
  auto id = read_argument<Uuid>(call, "id");
  if (!id) return call.reject(id.error());
  app.respond_serial(call, [&app, id = *id] { return to_reply(apply_profile_task(app, id)); });
}

void on_preview_plan(desktop::App& app, const Invocation& call) {
  auto profile = read_argument<Profile>(call, "profile");
  if (!profile) return call.reject(profile.error());
  run_blocking(app, call, [profile = std::move(*profile)] { return to_reply(preview_plan_task(profile)); });
}

void on_list_adapters(desktop::App& app, const Invocation& call) {
  run_blocking(app, call, [] { return to_reply(netcore::collect_adapters()); });
}

void on_run_diagnostics(desktop::App& app, const Invocation& call) {
  auto gateway = read_argument<std::optional<std::string>>(call, "gateway");
  if (!gateway) return call.reject(gateway.error());
  run_blocking(app, call,
               [gateway = std::move(*gateway)] { return to_reply(netcore::diagnose_connectivity(gateway)); });
}

// The arguments of export_profiles and import_profiles.
struct FileArguments {
  std::string path;
  std::string password;
};

std::expected<FileArguments, std::string> read_file_arguments(const Invocation& call) {
  auto path = read_argument<std::string>(call, "path");
  if (!path) return std::unexpected(path.error());
  auto password = read_argument<std::string>(call, "password");
  if (!password) return std::unexpected(password.error());
  return FileArguments{std::move(*path), std::move(*password)};
}

void on_export_profiles(desktop::App& app, const Invocation& call) {
  auto args = read_file_arguments(call);
  if (!args) return call.reject(args.error());
  run_blocking(app, call, [&app, args = std::move(*args)] {
    return to_reply(export_profiles(app, args.path, args.password));
  });
}

void on_import_profiles(desktop::App& app, const Invocation& call) {
  auto args = read_file_arguments(call);
  if (!args) return call.reject(args.error());
  run_blocking(app, call, [&app, args = std::move(*args)] {
    return to_reply(import_profiles(app, args.path, args.password));
  });
}

struct Command {
  std::string_view name;
  void (*run)(desktop::App&, const Invocation&);
};

// Exact, case-sensitive names. The first nine answer on the main thread, the
// other six from the pool.
// clang-format off
constexpr std::array kCommands{
    Command{"list_profiles", on_list_profiles},
    Command{"save_profile", on_save_profile},
    Command{"delete_profile", on_delete_profile},
    Command{"reorder_profiles", on_reorder_profiles},
    Command{"get_status", on_get_status},
    Command{"set_settings", on_set_settings},
    Command{"get_history", on_get_history},
    Command{"get_autostart", on_get_autostart},
    Command{"set_autostart", on_set_autostart},
    Command{"apply_profile", on_apply_profile},
    Command{"preview_plan", on_preview_plan},
    Command{"list_adapters", on_list_adapters},
    Command{"run_diagnostics", on_run_diagnostics},
    Command{"export_profiles", on_export_profiles},
    Command{"import_profiles", on_import_profiles},
};
// clang-format on

}  // namespace

bool invoke_handler(desktop::App& app, desktop::Invocation call) {
  const auto found = std::ranges::find(kCommands, std::string_view(call.command()), &Command::name);
  if (found == kCommands.end()) return false;
  found->run(app, call);
  return true;
}

}  // namespace torvane
