// The three JSON files of the configuration folder: "profiles.json",
// "settings.json" and "history.json". Every call reads or writes the file afresh.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

#include "netcore/error.hpp"
#include "netcore/model.hpp"

namespace netcore {

// The most profiles the program keeps: a longer list makes every start and every
// tray rebuild slow, and an export of it could not be imported again.
inline constexpr std::size_t kMaxProfiles = 1000;

// The largest stored file that is read, far beyond what the program writes: a
// larger one is an unreadable file (Io), refused before it is read and left as
// it is, and a save that would write one is refused (Invalid).
inline constexpr std::size_t kMaxStoredFileBytes = std::size_t{64} << 20;

// Creates the configuration folder and the missing folders above it, all for the
// owner alone (0700, whatever the umask); an existing one of ours is closed to
// others. Every file saved there is the owner's alone too (0600). A folder that
// the user we run as does not own, or a link to one, is refused (Io): so is it by
// every other operation here.
Result<void> make_config_folder(const std::filesystem::path& folder);

// Removes what saves that ended half-way (a crash, a kill, the program quit during
// a save) left in the folder: "profiles.json.XXXXXX.tmp" and its kin (and the one
// "<file>.tmp" of earlier versions), only regular files of the user we run as,
// never a link, and none that a save in progress holds.
void remove_save_leftovers(const std::filesystem::path& folder);

// A missing file (or folder) reads as the empty list; other read failures are Io
// (anything but a regular file in its place, or a file beyond kMaxStoredFileBytes,
// among them, refused without waiting on it), content that does not read is Json.
Result<std::vector<Profile>> load_profiles(const std::filesystem::path& folder);
Result<void> save_profiles(const std::filesystem::path& folder, const std::vector<Profile>& profiles);
// Loads, changes and saves the file as one step: updates of one file in this
// process run one after the other, so no completed change is lost to another.
// A failed load or a failing `change` leaves the file untouched; gives what was saved.
// The save_* calls of the same file wait for an update in progress (so never call
// one from inside `change`).
Result<std::vector<Profile>> update_profiles(const std::filesystem::path& folder,
                                             const std::function<Result<void>(std::vector<Profile>&)>& change);
Result<Settings> update_settings(const std::filesystem::path& folder,
                                 const std::function<Result<void>(Settings&)>& change);
Result<std::vector<HistoryEntry>> update_history(
    const std::filesystem::path& folder, const std::function<Result<void>(std::vector<HistoryEntry>&)>& change);

// Replaces the first profile with the same id in place, or appends; gives the new list.
// A new profile beyond kMaxProfiles is refused (Invalid) and nothing is written.
Result<std::vector<Profile>> upsert_profile(const std::filesystem::path& folder, const Profile& profile);
// Removes every profile with this id and saves, also when none had it.
Result<std::vector<Profile>> remove_profile(const std::filesystem::path& folder, const Uuid& id);

// A missing file reads as the defaults (true, true, true, no active profile).
Result<Settings> load_settings(const std::filesystem::path& folder);
Result<void> save_settings(const std::filesystem::path& folder, const Settings& settings);

// Newest first; a missing file reads as the empty list.
Result<std::vector<HistoryEntry>> load_history(const std::filesystem::path& folder);
Result<void> save_history(const std::filesystem::path& folder, const std::vector<HistoryEntry>& history);

}  // namespace netcore
