// Folders the framework makes for the user.
#pragma once

#include <filesystem>

#include "desktop/context.hpp"

namespace desktop {

// Creates `folder` and the missing folders above it, each for the user alone
// (0700, whatever the umask); folders that are already there are left as they are,
// but that an existing `folder` of the user's loses any write access by others.
Result<void> make_private_folders(const std::filesystem::path& folder);

}  // namespace desktop
