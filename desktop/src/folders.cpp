#include "folders.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // An earlier version, under umask 000, made the folder writable by anyone, who
  // could then put there what runs as this user. Others keep what they may read.
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 022) != 0 &&
      ::chmod(folder.c_str(), st.st_mode & 07755) != 0)
    return fail(fmt::format("{}: {}", folder.string(), std::strerror(errno)));
  return {};
}

}  // namespace desktop
