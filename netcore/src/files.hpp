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

// Creates or truncates the file and writes `bytes`. A symbolic link at `path` is
// refused, since the path may lie in a folder that other users can write to.
Result<void> write_file_no_follow(const std::filesystem::path& path, std::string_view bytes);

}  // namespace netcore::platform
