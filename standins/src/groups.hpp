// whoami's group list, in its table layout. The last row is the mandatory label:
// the high level (S-1-16-12288) for root, the medium one (S-1-16-8192) otherwise.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace standins {

struct GroupRow {
  std::string name;
  std::string type;
  std::string sid;
  std::string attributes;
};

struct UnixGroup {
  unsigned gid = 0;
  std::string name;  // empty when the group has no name
};

std::vector<GroupRow> group_rows(bool elevated, const std::vector<UnixGroup>& groups);

std::string format_group_information(const std::vector<GroupRow>& rows);

}  // namespace standins
