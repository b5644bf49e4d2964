/*
 * Builds whoami's group rows in a fixed order: Everyone, the administrators alias when elevated,
 * one row per Unix group, then a mandatory label. The rows are then laid out as a left-aligned
 * table. Each column is as wide as its longest entry or header, and trailing spaces are cut from
 * every line.
 */
#include "groups.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace standins {

namespace {

constexpr const char* kEnabled = "Mandatory group, Enabled by default, Enabled group";

// Group names come from the system's group database: only plain names are shown,
// and none that could pass for a SID, since callers search the output for one.
std::string shown_group_name(const UnixGroup& group) {
  // Only ASCII letters, digits, '_', '-' and '.' pass. An empty name, any other name, or one
  // containing "S-1-" shows as its gid, so "S-1-foo" with gid 1001 shows as 1001.
  const bool plain = !group.name.empty() && std::all_of(group.name.begin(), group.name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
  });
  if (!plain || group.name.find("S-1-") != std::string::npos) return fmt::format("{}", group.gid);
  return group.name;
}

}  // namespace

std::vector<GroupRow> group_rows(bool elevated, const std::vector<UnixGroup>& groups) {
  std::vector<GroupRow> rows;
  rows.push_back({"Everyone", "Well-known group", "S-1-1-0", kEnabled});
  if (elevated) {
    rows.push_back(
        {"BUILTIN\\Administrators", "Alias", "S-1-5-32-544", std::string(kEnabled) + ", Group owner"});
  }
  for (const auto& group : groups) {
    // Unix groups under the SID prefix Samba gives them.
    rows.push_back(
        {"Unix Group\\" + shown_group_name(group), "Group", fmt::format("S-1-22-2-{}", group.gid), kEnabled});
  }
  if (elevated) {
    rows.push_back({"Mandatory Label\\High Mandatory Level", "Label", "S-1-16-12288", ""});
  } else {
    rows.push_back({"Mandatory Label\\Medium Mandatory Level", "Label", "S-1-16-8192", ""});
  }
  return rows;
}

std::string format_group_information(const std::vector<GroupRow>& rows) {
  std::array<size_t, 4> width{10, 4, 3, 10};  // the headers' own lengths
  for (const auto& row : rows) {
    width[0] = std::max(width[0], row.name.size());
    width[1] = std::max(width[1], row.type.size());
    width[2] = std::max(width[2], row.sid.size());
    width[3] = std::max(width[3], row.attributes.size());
  }
  const auto line = [&](const std::string& a, const std::string& b, const std::string& c,
                        const std::string& d) {
    // The last column is not padded. Trimming removes the padding left over when the attributes
    // are empty, as on label rows.
    std::string text = fmt::format("{:<{}} {:<{}} {:<{}} {}", a, width[0], b, width[1], c, width[2], d);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text + "\n";
  };
  std::string out = "\nGROUP INFORMATION\n-----------------\n\n";
  out += line("Group Name", "Type", "SID", "Attributes");
  // The underline row takes each column's width, so it grows with the longest entry.
  out += line(std::string(width[0], '='), std::string(width[1], '='), std::string(width[2], '='),
              std::string(width[3], '='));
  for (const auto& row : rows) out += line(row.name, row.type, row.sid, row.attributes);
  return out;
}

}  // namespace standins
