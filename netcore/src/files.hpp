// The platform's file operations that storage and the elevated worker need.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "netcore/error.hpp"

namespace netcore::platform {

// The whole file, or none when it or a folder on its path does not exist.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// Writes `bytes` to `temp`, forces them to disk, then renames `temp` over `target`
// (both in one folder) and forces the folder entry to disk, so that a crash or a
// power cut leaves either the old or the new target, never a short one.
Result<void> replace_file_durably(const std::filesystem::path& temp, const std::filesystem::path& target,
                                  std::string_view bytes);

// The elevated worker's result file, written for the user who started the worker
// (pkexec's caller, else the real user). The path is on every user's process list,
// so no part of it may be a symbolic link, and the file must be new (then created
// for that user, mode 0600) or a regular file of that user's with no other name;
// a FIFO, a device or another user's file is refused without being opened for
// writing, and nothing here can block.
Result<void> write_result_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace netcore::platform
