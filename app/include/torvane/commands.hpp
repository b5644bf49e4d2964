// The page's commands: the dispatcher that the framework calls for every page
// call, the commands' bodies (plain functions, callable without a window) and
// the two records that only the commands answer.
#pragma once

#include <desktop/app.hpp>
#include <expected>
#include <functional>
#include <netcore/json.hpp>
#include <netcore/model.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace torvane {

// The platform that get_status names; the page shows a note only for some.
#if defined(_WIN32)
inline constexpr std::string_view kPlatform = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kPlatform = "macos";
#else
inline constexpr std::string_view kPlatform = "linux";
#endif

// What get_status answers. JSON: {"ssid", "settings", "platform"}.
struct Status {
  std::optional<std::string> ssid;
  netcore::Settings settings;
  std::string platform;
  bool operator==(const Status&) const = default;
};

// What save_profile answers. JSON: {"profiles", "warnings"}.
struct SaveResult {
  std::vector<netcore::Profile> profiles;  // the whole stored list after the save
  std::vector<std::string> warnings;       // of the shortcut registration that followed
  bool operator==(const SaveResult&) const = default;
};

bool json_read(netcore::json::Source& src, Status& out);
bool json_read(netcore::json::Source& src, SaveResult& out);
void json_write(netcore::json::Writer& w, const Status& status);
void json_write(netcore::json::Writer& w, const SaveResult& result);

// Answers the call (now or from the pool) and gives true for the 15 command
// names; false for any other name, which the framework then rejects.
bool invoke_handler(desktop::App& app, desktop::Invocation call);

// ---- the commands' bodies ----
// A command's value, or the text the page shows.
template <class T>
using CommandResult = std::expected<T, std::string>;

CommandResult<std::vector<netcore::Profile>> list_profiles(desktop::App& app);
// Validates, stores (same id in place, else appended), re-registers the
// shortcuts and rebuilds the tray.
CommandResult<SaveResult> save_profile(desktop::App& app, const netcore::Profile& profile);
CommandResult<std::vector<netcore::Profile>> delete_profile(desktop::App& app, const netcore::Uuid& id);
// Profiles named in `ids` first, in that order; the others after them, as they were.
CommandResult<std::vector<netcore::Profile>> reorder_profiles(desktop::App& app,
                                                              const std::vector<netcore::Uuid>& ids);
// The plan's command lines; nothing is run.
CommandResult<std::vector<std::string>> preview_plan_task(const netcore::Profile& profile);
// Never falls back to the default settings: a settings file that does not read fails.
CommandResult<Status> get_status(desktop::App& app);
// Stores the three switches; the stored active profile is kept.
CommandResult<void> set_settings(desktop::App& app, const netcore::Settings& settings);
CommandResult<std::vector<netcore::HistoryEntry>> get_history(desktop::App& app);
CommandResult<void> export_profiles(desktop::App& app, const std::string& path, const std::string& password);
// Merges the file's profiles into the stored list, then re-registers the
// shortcuts and rebuilds the tray; a failure changes nothing.
CommandResult<std::vector<netcore::Profile>> import_profiles(desktop::App& app, const std::string& path,
                                                             const std::string& password);

// ---- the dispatcher's steps ----

// The JSON answer of a command's value.
template <class T>
desktop::Reply to_reply(const T& value) {
  auto text = netcore::json::to_text(value);
  if (!text) return std::unexpected(text.error().text());
  return std::move(*text);
}

// The JSON answer of a command's result: its value (null for none) or its text.
template <class T>
desktop::Reply to_reply(const CommandResult<T>& result) {
  if (!result) return std::unexpected(result.error());
  if constexpr (std::is_void_v<T>) {
    return std::string("null");
  } else {
    return to_reply(*result);
  }
}

// The shared step of the asynchronous commands: runs `body` as one task of the
// pool and answers the call with its reply; a body that throws answers with the
// task's failure text.
void run_blocking(desktop::App& app, const desktop::Invocation& call, std::function<desktop::Reply()> body);

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

// Reads the argument `key` of the call. A missing argument, or one its reader
// refuses, is the framework's text naming the argument and the command. An
// optional argument may be missing (none).
template <class T>
std::expected<T, std::string> read_argument(const desktop::Invocation& call, std::string_view key) {
  const netcore::json::Value* value = call.args().find(key);
  if (value == nullptr) {
    if constexpr (detail::IsOptional<T>::value) {
      return T{};
    } else {
      return std::unexpected(call.argument_error(
          key, "command " + call.command() + " missing required key " + std::string(key)));
    }
  }
  auto read = netcore::json::from_value<T>(*value);
  if (!read) return std::unexpected(call.argument_error(key, read.error().text()));
  return std::move(*read);
}

}  // namespace torvane
