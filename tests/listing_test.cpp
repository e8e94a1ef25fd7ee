#include "listing.h"

#include <gtest/gtest.h>

// GNU tar's verbose lines with C quoting: the type and the whole name,
// whatever the name holds; a line without a whole quoted name is skipped.
TEST(Listing, Members) {
  const std::string listing =
      "drwxr-xr-x 0/0         0 2027-01-04 20:53 \"opt/x/saves/\"\n"
      "-rw-r--r-- 0/0         1 2027-01-04 20:53 \"opt/x/saves/we\\\"ird\\nname\"\n"
      "lrwxrwxrwx 0/0         0 2027-01-04 20:53 \"opt/x/saves/l\" -> \"/etc\"\n"
      "hrw-r--r-- 0/0         0 2027-01-04 20:53 \"opt/x/h\" link to \"opt/x/saves/w\"\n"
      "-rw-r--r-- 0/0         1 2027-01-04 20:53 \"\\303\\251t\\303\\251 a\\\\b\"\n"
      "-rw-r--r-- 0/0         1 2027-01-04 20:53 \"cut short\n"
      "no name at all\n"
      "\n";
  const std::vector<hw::Member> members = hw::membersOf(listing);
  ASSERT_EQ(members.size(), 5U);
  const std::pair<char, std::string> expected[] = {
      {'d', "opt/x/saves"},   {'-', "opt/x/saves/we\"ird\nname"},
      {'l', "opt/x/saves/l"}, {'h', "opt/x/h"},
      {'-', "été a\\b"},
  };
  for (size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(members[i].type, expected[i].first) << i;
    EXPECT_EQ(members[i].name, expected[i].second) << i;
  }
}

TEST(Listing, MemberName) {
  EXPECT_EQ(hw::memberName("/opt/x/saves/"), "opt/x/saves");
  EXPECT_EQ(hw::memberName("//opt//x/./saves"), "opt/x/saves");
  EXPECT_EQ(hw::memberName("./srv/saves"), "srv/saves");
  EXPECT_EQ(hw::memberName("/"), "");
}
