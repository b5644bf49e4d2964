// The small shared pieces: the ICMP checksum, text helpers, running programs.
#include <gtest/gtest.h>

#include <array>

#include "icmp.hpp"
#include "process.hpp"
#include "text.hpp"

namespace standins {
namespace {

TEST(Support, InternetChecksumMatchesRfc1071) {
  // RFC 1071's example words 0001 f203 f4f5 f6f7 sum to ddf2 (one's complement 220d).
  const std::array<unsigned char, 8> words{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  EXPECT_EQ(internet_checksum(words.data(), words.size()), 0x220d);
  // An echo request with its checksum in place sums to zero.
  std::array<unsigned char, 9> echo{8, 0, 0, 0, 0x12, 0x34, 0, 1, 'a'};
  const auto sum = internet_checksum(echo.data(), echo.size());
  echo[2] = static_cast<unsigned char>(sum >> 8);
  echo[3] = static_cast<unsigned char>(sum & 0xff);
  EXPECT_EQ(internet_checksum(echo.data(), echo.size()), 0);
}

TEST(Support, TextHelpers) {
  EXPECT_EQ(split_lines("a\r\nb\n\nc"), (std::vector<std::string_view>{"a", "b", "", "c"}));
  EXPECT_EQ(split_lines("a\n"), (std::vector<std::string_view>{"a"}));
  EXPECT_EQ(split_fields(" a\tb  c "), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_EQ(shown("a\tb\x7f\xc3\xa9"), "a\\x09b\\x7f\xc3\xa9");
  unsigned long long value = 0;
  EXPECT_TRUE(parse_decimal("42", 1, 100, value));
  EXPECT_EQ(value, 42u);
  for (const char* bad : {"", "0", "101", "042", "+1", "1 ", "99999999999999999999"})
    EXPECT_FALSE(parse_decimal(bad, 1, 100, value)) << bad;
}

TEST(Support, RunsProgramsWithoutAShell) {
  const auto sh = find_program("sh", kSystemDirs);
  ASSERT_TRUE(sh);
  auto finished = run(*sh, {"-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->code, 3);
  EXPECT_EQ(finished->out, "out");
  EXPECT_EQ(finished->err, "err");
  // An argument is one argv entry, whatever it holds.
  const auto echo = find_program("printf", kSystemDirs);
  ASSERT_TRUE(echo);
  finished = run(*echo, {"[%s]", "a b; $(x) `y`"});
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->out, "[a b; $(x) `y`]");
  finished = run(*sh, {"-c", "kill -TERM $$"});
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->code, 128 + 15);
  EXPECT_FALSE(run("/nonexistent/program", {}));
  EXPECT_FALSE(find_program("sh", "::"));
  EXPECT_FALSE(find_program("../sh", kSystemDirs));
}

}  // namespace
}  // namespace standins
