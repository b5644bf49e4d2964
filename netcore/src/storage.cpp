#include "netcore/storage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "files.hpp"
#include "netcore/json.hpp"
#include "shared.hpp"

namespace netcore {

namespace {

constexpr const char* kProfilesFile = "profiles.json";
constexpr const char* kSettingsFile = "settings.json";
constexpr const char* kHistoryFile = "history.json";

// Held across a whole load-modify-save and around every whole-file save.
std::mutex& update_lock(const std::filesystem::path& target) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard guard(registry_mutex);
  auto& lock = locks[target.lexically_normal().string()];
  if (!lock) lock = std::make_unique<std::mutex>();
  return *lock;
}

// Every operation opens the folder once and works through that handle, refusing a
// folder of another user (or a link to one): its owner could hand us profiles that
// we then apply with elevation, and read the user's networks from what we save.
using OpenFolder = std::optional<platform::Folder>;

Result<OpenFolder> open_folder(const std::filesystem::path& folder) {
  return platform::open_own_folder(
      folder, fmt::format("la carpeta de configuración «{}» es de otro usuario; quítela (o quite el enlace a "
                          "ella) y vuelva a abrir Torvane",
                          folder.string()));
}

template <class T>
Result<T> load_from(const OpenFolder& opened, const std::filesystem::path& folder, const char* name,
                    T missing) {
  if (!opened) return missing;
  const auto path = folder / name;
  const platform::ReadRefusals refusals{
      fmt::format("«{}» no es un archivo regular; quítelo de la carpeta de configuración", path.string()),
      fmt::format(
          "«{}» ocupa más de {} MiB, el máximo que se lee; muévalo fuera de la carpeta de configuración",
          path.string(), kMaxStoredFileBytes >> 20)};
  // A file that someone else put there, while the folder was open to others, is
  // theirs to change at any time.
  auto bytes = platform::read_regular_file_in(
      *opened, name, kMaxStoredFileBytes, refusals,
      fmt::format("«{}» es de otro usuario; quítelo de la carpeta de configuración", path.string()));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!*bytes) return missing;
  return json::from_text<T>(**bytes);
}

template <class T>
Result<T> load(const std::filesystem::path& folder, const char* name, T missing) {
  auto opened = open_folder(folder);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return load_from<T>(*opened, folder, name, std::move(missing));
}

// Only ever called under the file's update lock.
template <class T>
Result<void> save_to(const OpenFolder& opened, const std::filesystem::path& folder, const char* name,
                     const T& value) {
  auto text = json::to_text(value, json::Layout::Indented);
  if (!text) return std::unexpected(std::move(text.error()));
  // A file that no later load would read would lock the user out of their data.
  if (text->size() > kMaxStoredFileBytes)
    return std::unexpected(CoreError::invalid(fmt::format(
        "«{}» ocuparía más de {} MiB, el máximo que se lee; acorte nombres o reglas de los perfiles",
        (folder / name).string(), kMaxStoredFileBytes >> 20)));
  if (!opened) return std::unexpected(CoreError::io_errno(ENOENT));
  return platform::replace_file_durably(*opened, name, *text);
}

// A whole-file save waits for an update in progress, so the update cannot
// write its older view over this save afterwards.
template <class T>
Result<void> save_whole(const std::filesystem::path& folder, const char* name, const T& value) {
  std::lock_guard guard(update_lock(folder / name));
  auto opened = open_folder(folder);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return save_to(*opened, folder, name, value);
}

template <class T>
Result<T> update(const std::filesystem::path& folder, const char* name, T missing,
                 const std::function<Result<void>(T&)>& change) {
  std::lock_guard guard(update_lock(folder / name));
  auto opened = open_folder(folder);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto value = load_from<T>(*opened, folder, name, std::move(missing));
  if (!value) return value;
  if (auto changed = change(*value); !changed) return std::unexpected(std::move(changed.error()));
  if (auto saved = save_to(*opened, folder, name, *value); !saved) return std::unexpected(std::move(saved.error()));
  return value;
}

}  // namespace

Result<std::vector<Profile>> update_profiles(
    const std::filesystem::path& folder, const std::function<Result<void>(std::vector<Profile>&)>& change) {
  return update<std::vector<Profile>>(folder, kProfilesFile, {}, change);
}

Result<Settings> update_settings(const std::filesystem::path& folder,
                                 const std::function<Result<void>(Settings&)>& change) {
  return update<Settings>(folder, kSettingsFile, Settings{}, change);
}

Result<std::vector<HistoryEntry>> update_history(
    const std::filesystem::path& folder,
    const std::function<Result<void>(std::vector<HistoryEntry>&)>& change) {
  return update<std::vector<HistoryEntry>>(folder, kHistoryFile, {}, change);
}

Result<void> make_config_folder(const std::filesystem::path& folder) {
  if (auto made = platform::make_private_folders(folder); !made) return made;
  auto opened = open_folder(folder);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return {};
}

namespace {

// "profiles.json.XXXXXX.tmp" and its kin for the other two files.
bool is_save_leftover(std::string_view name) {
  return std::ranges::any_of(std::array{kProfilesFile, kSettingsFile, kHistoryFile},
                             [&](std::string_view file) {
                               // Earlier versions wrote every save through the one name "<file>.tmp".
                               return platform::is_temp_name(name, fmt::format("{}.", file), ".tmp") ||
                                      name == fmt::format("{}.tmp", file);
                             });
}

}  // namespace

void remove_save_leftovers(const std::filesystem::path& folder) {
  // Only in a folder of ours; the owner of another's decides what stays in it.
  if (auto opened = open_folder(folder); opened && *opened)
    platform::remove_leftovers(**opened, platform::Leftover::files, is_save_leftover);
}

Result<std::vector<Profile>> load_profiles(const std::filesystem::path& folder) {
  return load<std::vector<Profile>>(folder, kProfilesFile, {});
}

Result<void> save_profiles(const std::filesystem::path& folder, const std::vector<Profile>& profiles) {
  return save_whole(folder, kProfilesFile, profiles);
}

Result<std::vector<Profile>> upsert_profile(const std::filesystem::path& folder, const Profile& profile) {
  return update_profiles(folder, [&](std::vector<Profile>& profiles) -> Result<void> {
    const bool is_new = std::ranges::find(profiles, profile.id, &Profile::id) == profiles.end();
    if (is_new && profiles.size() >= kMaxProfiles)
      return std::unexpected(CoreError::invalid(
          fmt::format("no caben más de {} perfiles; borre alguno antes de añadir otro", kMaxProfiles)));
    shared::replace_or_append(profiles, profile);
    return {};
  });
}

Result<std::vector<Profile>> remove_profile(const std::filesystem::path& folder, const Uuid& id) {
  return update_profiles(folder, [&](std::vector<Profile>& profiles) -> Result<void> {
    std::erase_if(profiles, [&](const Profile& p) { return p.id == id; });
    return {};
  });
}

Result<Settings> load_settings(const std::filesystem::path& folder) {
  return load<Settings>(folder, kSettingsFile, Settings{});
}

Result<void> save_settings(const std::filesystem::path& folder, const Settings& settings) {
  return save_whole(folder, kSettingsFile, settings);
}

Result<std::vector<HistoryEntry>> load_history(const std::filesystem::path& folder) {
  return load<std::vector<HistoryEntry>>(folder, kHistoryFile, {});
}

Result<void> save_history(const std::filesystem::path& folder, const std::vector<HistoryEntry>& history) {
  return save_whole(folder, kHistoryFile, history);
}

}  // namespace netcore
