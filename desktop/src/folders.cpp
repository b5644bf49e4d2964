#include "folders.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace desktop {

Result<void> make_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) {
      // The umask can only take bits away; the owner needs all three.
      if (::chmod(partial.c_str(), 0700) != 0)
        return fail(fmt::format("{}: {}", partial.string(), std::strerror(errno)));
    } else if (errno != EEXIST) {
      return fail(fmt::format("{}: {}", partial.string(), std::strerror(errno)));
    }
  }
  return {};
}

}  // namespace desktop
