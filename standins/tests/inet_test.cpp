/*
 * Tests the address helpers: parse_ipv4 and ipv4_text, mask_prefix, canonical_ip and
 * is_valid_ifname. Each case lists accepted and refused inputs, and the refused ones are the edge
 * cases: leading zeros, surrounding blanks, out-of-range octets, scoped or prefixed addresses and
 * over-long interface names.
 */
#include "inet.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace standins {
namespace {

TEST(Inet, ReadsOnlyPlainDottedQuads) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  const std::vector<Case> cases{
      {"0.0.0.0", 0u},
      {"192.168.1.10", 0xc0a8010au},
      {"255.255.255.255", 0xffffffffu},
      {"10.0.0.0", 0x0a000000u},
      {"256.0.0.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1..3.4", std::nullopt},
      {"0x1.2.3.4", std::nullopt},
      {"1.2.3.1000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ipv4(c.text), c.value) << c.text;
  EXPECT_EQ(ipv4_text(0xc0a8010au), "192.168.1.10");
}

// Only a run of leading one bits followed by zeros has a prefix; 0xfffffffc has 30 ones. A zero
// mask and masks with gaps or trailing ones give none.
TEST(Inet, MaskPrefixNeedsAContiguousMask) {
  EXPECT_EQ(mask_prefix(0xffffff00u), 24);
  EXPECT_EQ(mask_prefix(0xfffffffcu), 30);
  EXPECT_EQ(mask_prefix(0x80000000u), 1);
  EXPECT_EQ(mask_prefix(0xffffffffu), 32);
  EXPECT_EQ(mask_prefix(0u), std::nullopt);
  EXPECT_EQ(mask_prefix(0xff00ff00u), std::nullopt);
  EXPECT_EQ(mask_prefix(0x000000ffu), std::nullopt);
}

// Numeric addresses are rewritten in their standard form: zero groups compressed, hex lower-cased,
// and the embedded IPv4 of a mapped address kept dotted. Zones, prefixes, host names and empty
// text are refused.
TEST(Inet, CanonicalIpGivesTheStandardText) {
  EXPECT_EQ(canonical_ip("9.9.9.9"), "9.9.9.9");
  EXPECT_EQ(canonical_ip("2606:4700:4700:0:0:0:0:1111"), "2606:4700:4700::1111");
  EXPECT_EQ(canonical_ip("2001:DB8::1"), "2001:db8::1");
  EXPECT_EQ(canonical_ip("::ffff:1.2.3.4"), "::ffff:1.2.3.4");
  EXPECT_EQ(canonical_ip("fe80::1%eth0"), std::nullopt);
  EXPECT_EQ(canonical_ip("1.2.3.4/24"), std::nullopt);
  EXPECT_EQ(canonical_ip("example.org"), std::nullopt);
  EXPECT_EQ(canonical_ip(""), std::nullopt);
}

// Exactly the kernel's rule: any bytes but "/", ":", NUL and its blanks (0xA0 among
// them, so "à", C3 A0 in UTF-8, is refused while "é" and "Ñ" are taken).
TEST(Inet, InterfaceNamesAreThoseTheKernelAccepts) {
  // The length limit counts bytes: "abcdefghijklmno" (15) passes, but "abcdefghijklmnop" and
  // "Ñuabcdefghijklm" (Ñ is two bytes, so 16) fail.
  for (const std::string& good : std::vector<std::string>{"eth0", "wlp3s0", "br-1a2b", "veth_a.10", "abcdefghijklmno", "Ñu", "é0", "-eth0",
                                 "a;b", "$(x)", "...", "eth%d", "\x01", "\xff\xfe", "Ethernet\xc2\xb7" "2"})
    EXPECT_TRUE(is_valid_ifname(good)) << good;
  for (const std::string& bad : std::vector<std::string>{"", "abcdefghijklmnop", "Ñuabcdefghijklm", ".", "..", "eth/0", "eth 0", "eth0:1",
                                "eth\t0", "eth\n0", "a\vb", "a\fb", "a\rb", "à", "\xa0", std::string("a\0b", 3)})
    EXPECT_FALSE(is_valid_ifname(bad)) << bad;
}

}  // namespace
}  // namespace standins
