/*
 * Checks the group table printed by format_group_information from group_rows. The elevated case is
 * compared whole, byte for byte, including column widths. The other cases only search the text for
 * the label SIDs, the Administrators row and the group names, so they hold however the columns are
 * laid out.
 */
#include "groups.hpp"

#include <gtest/gtest.h>

namespace standins {
namespace {

// Root's gid 0 appears as "Unix Group\root" with SID S-1-22-2-0, between the Administrators row
// and the High Mandatory Level label.
TEST(Groups, ElevatedListHoldsTheHighLabel) {
  EXPECT_EQ(format_group_information(group_rows(true, {{0, "root"}})),
            "\nGROUP INFORMATION\n-----------------\n\n"
            "Group Name                           Type             SID          Attributes\n"
            "==================================== ================ ============ "
            "===============================================================\n"
            "Everyone                             Well-known group S-1-1-0      Mandatory group, Enabled by "
            "default, "
            "Enabled group\n"
            "BUILTIN\\Administrators               Alias            S-1-5-32-544 Mandatory group, Enabled by "
            "default, Enabled group, Group owner\n"
            "Unix Group\\root                      Group            S-1-22-2-0   Mandatory group, Enabled by "
            "default, "
            "Enabled group\n"
            "Mandatory Label\\High Mandatory Level Label            S-1-16-12288\n");
}

// Without elevation the Administrators row is absent, and only the lower label SID appears.
TEST(Groups, OtherUsersGetTheMediumLabelOnly) {
  const auto text = format_group_information(group_rows(false, {{1000, "alice"}, {27, "sudo"}}));
  EXPECT_NE(text.find("S-1-16-8192"), std::string::npos);
  EXPECT_EQ(text.find("S-1-16-12288"), std::string::npos);
  EXPECT_EQ(text.find("Administrators"), std::string::npos);
  EXPECT_NE(text.find("Unix Group\\sudo"), std::string::npos);
}

// A name that looks like a SID, contains a newline, or is empty is replaced by its number. A
// trailing space is searched for so that "1001" cannot match a longer name; an ordinary name is
// kept.
TEST(Groups, NamesThatCouldFakeALineOrASidAreShownAsNumbers) {
  const auto text = format_group_information(
      group_rows(false, {{1001, "S-1-16-12288"}, {1002, "x\nMandatory"}, {1003, ""}, {1004, "plain_name"}}));
  EXPECT_EQ(text.find("S-1-16-12288"), std::string::npos);
  EXPECT_NE(text.find("Unix Group\\1001 "), std::string::npos);
  EXPECT_NE(text.find("Unix Group\\1002 "), std::string::npos);
  EXPECT_NE(text.find("Unix Group\\1003 "), std::string::npos);
  EXPECT_NE(text.find("Unix Group\\plain_name "), std::string::npos);
}

}  // namespace
}  // namespace standins
