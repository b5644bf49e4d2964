// The platform's file operations that storage and the elevated worker need.
#pragma once

#include <cstddef>
#include <filesystem>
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

// Writes `bytes` to a new temporary file beside `target`, readable by the owner
// only, forces them to disk, then renames it over `target` and forces the folder
// entry to disk, so that a crash or a power cut leaves either the old or the new
// target, never a short one. A failure removes the temporary file.
Result<void> replace_file_durably(const std::filesystem::path& target, std::string_view bytes);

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
