// whoami /groups: the process's groups, ending with the mandatory label that tells
// whether it runs elevated (root).
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "groups.hpp"
#include "text.hpp"

using namespace standins;

namespace {

// Looks the group up with the reentrant getgrgid_r in a 16 KiB buffer. A failed lookup, or a gid
// with no entry, gives an empty name.
std::string group_name(gid_t gid) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  return found->gr_name;
}

// The effective group comes first. Supplementary groups follow in the order getgroups gives them,
// skipping any already present, such as the effective group when it appears there too.
std::vector<UnixGroup> process_groups() {
  std::vector<gid_t> gids{::getegid()};
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> extra(static_cast<size_t>(count));
    const int got = ::getgroups(count, extra.data());
    for (int i = 0; i < got; ++i) {
      if (std::find(gids.begin(), gids.end(), extra[static_cast<size_t>(i)]) == gids.end())
        gids.push_back(extra[static_cast<size_t>(i)]);
    }
  }
  std::vector<UnixGroup> groups;
  groups.reserve(gids.size());
  for (const gid_t gid : gids) groups.push_back({static_cast<unsigned>(gid), group_name(gid)});
  return groups;
}

}  // namespace

int main(int argc, char** argv) {
  // Only the single argument "/groups" is accepted; anything else prints the usage line.
  if (argc != 2 || std::string(argv[1]) != "/groups") return fail("uso: whoami /groups");
  // Elevated means effective uid 0. The exit status is 1 when writing the output fails.
  return write_out(format_group_information(group_rows(::geteuid() == 0, process_groups()))) ? 0 : 1;
}
