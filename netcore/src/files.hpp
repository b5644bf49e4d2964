// The platform's file operations that storage and the elevated worker need.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "netcore/error.hpp"

namespace netcore::platform {

// What a read refuses without reading the file, each with the caller's text.
struct ReadRefusals {
  std::string not_regular;  // a folder, FIFO, device or socket in the file's place
  std::string too_large;    // more bytes than the caller takes
};

// The whole regular file (also through a symbolic link), or none when it or a
// folder on its path does not exist. Anything else in its place is refused without
// waiting on it, and a file of more than `max_bytes` is refused before it is read.
Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                     const ReadRefusals& refusals);

// Creates the file, or truncates and overwrites it, in one go. Anything but a
// regular file in its place is `not_regular`, refused before it is written and
// without waiting for a reader.
Result<void> write_regular_file(const std::filesystem::path& path, std::string_view bytes,
                                const std::string& not_regular);

// A folder opened once: what is read and written through it stays in the folder
// whose owner was checked, whatever its path names meanwhile.
class Folder {
 public:
  explicit Folder(int handle) : handle_(handle) {}  // takes the descriptor over
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&&) = delete;
  Folder(const Folder&) = delete;
  ~Folder();
  int handle() const { return handle_; }

 private:
  int handle_;
};

// Opens `folder`, following links, and refuses it with `not_own` when the user we
// run as does not own it: its owner could change what is read from it. None when
// it or a folder on its path does not exist.
Result<std::optional<Folder>> open_own_folder(const std::filesystem::path& folder,
                                              const std::string& not_own);

// read_regular_file for the file `name` of an opened folder; a file that the user
// we run as does not own is refused with `not_own`.
Result<std::optional<std::string>> read_regular_file_in(const Folder& folder, const std::string& name,
                                                        std::size_t max_bytes, const ReadRefusals& refusals,
                                                        const std::string& not_own);

// Writes `bytes` to a new temporary file "<name>.XXXXXX.tmp" beside the file,
// readable by the owner only and locked (flock) until it is renamed, forces them
// to disk, then renames it over the file and forces the folder entry to disk, so
// that a crash or a power cut leaves either the old or the new file, never a short
// one. A failure removes the temporary file.
Result<void> replace_file_durably(const Folder& folder, const std::string& name, std::string_view bytes);

// Whether `name` is `prefix`, six letters or digits, then `suffix`: the names that
// temporary files and folders of ours are given.
bool is_temp_name(std::string_view name, std::string_view prefix, std::string_view suffix);

// Removes from `folder` what a killed save or apply left: the entries whose name
// `leftover` accepts that are of the `kind` given (regular files or folders, never
// a link) and of the user we run as, and that nobody holds locked (flock), as a
// save holds its temporary file and an apply its folder. A folder goes only when
// all in it are regular files of ours, and with them. Nothing here blocks;
// failures are skipped.
enum class Leftover { files, folders };
void remove_leftovers(const Folder& folder, Leftover kind,
                      const std::function<bool(std::string_view)>& leftover);
void remove_leftovers(const std::filesystem::path& folder, Leftover kind,
                      const std::function<bool(std::string_view)>& leftover);

// A new folder "<prefix>XXXXXX" in `parent`, the user's alone (0700), held locked
// through `folder` as long as that is open, so that remove_leftovers leaves it.
struct LockedFolder {
  std::filesystem::path path;
  Folder folder;
};
Result<LockedFolder> make_locked_folder(const std::filesystem::path& parent, std::string_view prefix);
// Removes a folder made so, with the files in it (only we and the worker that
// writes for us can put any there).
void remove_locked_folder(const LockedFolder& made);

// Creates `folder` and the missing folders above it, each readable by the owner
// only; an existing `folder` of ours loses any access by others.
Result<void> make_private_folders(const std::filesystem::path& folder);

// The elevated worker's result file, written for the user who started the worker
// (pkexec's caller, else the real user). The path is on every user's process list,
// so no part of it may be a symbolic link, and the file must be new (then created
// for that user, mode 0600) or a regular file of that user's with no other name;
// a FIFO, a device or another user's file is refused without being opened for
// writing, and nothing here can block.
Result<void> write_result_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace netcore::platform
