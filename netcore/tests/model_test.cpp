/*
 * Tests the model's value types: UUID reading and writing, strict IPv4 and IPv6 parsing with one
 * written form each, RFC 3339 date-times that keep their offset and convert to and from the
 * nanosecond clock, and the copy from a Profile to an ApplyRequest. Most tests run a table of
 * texts through a parse function. Each then compares either the written text or the whole error
 * message. A change to any message wording or to a written form must therefore be made in these
 * tables too.
 */
#include "netcore/model.hpp"

#include <gtest/gtest.h>

#include <set>

namespace netcore {
namespace {

// Every accepted form writes back as the same lowercase hyphenated text of 36 characters, whether
// it came in upper or lower case, with braces, with an urn prefix in any case, or with no hyphens.
TEST(UuidTest, ReadsFourFormsAndWritesLowerHyphenated) {
  const char* forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",          "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "URN:Uuid:67E55044-10B1-426F-9247-BB680E5FE0C8", "67e5504410b1426f9247bb680e5fe0c8",
  };
  for (const char* form : forms) {
    auto uuid = Uuid::parse(form);
    // ASSERT rather than EXPECT, so that a failed parse ends this test before the dereference
    // below; the parse error is printed to show why it failed.
    ASSERT_TRUE(uuid) << form << ": " << uuid.error();
    EXPECT_EQ(uuid->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8") << form;
  }
}

// Messages are compared whole, so the tables fix the order of the checks. Length comes first. A
// bad character is reported before a wrong group count, and the count before a wrong group length.
// Positions count from 1: the `x` that replaces the hyphen at index 8 is reported at 9.
TEST(UuidTest, RefusesOtherTextsWithReason) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Groups are numbered from 0. In "...-9247bb680e5fe0c8-" the trailing hyphen makes five groups,
  // so the count passes, and the fourth group, 16 characters long, is reported as group 3. The
  // 32-character form lists no hyphen among its allowed characters.
  const Case cases[] = {
      {"", "UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, found 0"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c",
       "UUID parsing failed: invalid length: expected 32, 36, 38 or 45 "
       "characters, found 35"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cg",
       "UUID parsing failed: invalid character: expected [0-9a-fA-F-], found `g` at 36"},
      {"67e55044-10b1-426f-9247bb680e5fe0c8-",
       "UUID parsing failed: invalid group length in group 3: expected 4, found 16"},
      {"67e55044x10b1-426f-9247-bb680e5fe0c8",
       "UUID parsing failed: invalid character: expected [0-9a-fA-F-], found `x` at 9"},
      {"67e55044-10b1-426f-9247bb680e5fe0c8a",
       "UUID parsing failed: invalid group count: expected 5, found 4"},
      {"(67e55044-10b1-426f-9247-bb680e5fe0c8)",
       "UUID parsing failed: invalid character: expected `{`, found `(` at 1"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8)",
       "UUID parsing failed: invalid character: expected `}`, found `)` at 38"},
      {"urn:uuix:67e55044-10b1-426f-9247-bb680e5fe0c8",
       "UUID parsing failed: invalid prefix: expected `urn:uuid:`, found `urn:uuix:`"},
      {"67e5504410b1426f9247bb680e5fe0cZ",
       "UUID parsing failed: invalid character: expected [0-9a-fA-F], found `Z` at 32"},
      // A character outside ASCII is named whole, never as a broken byte.
      {"67e5504410b1426f9247bb680e5fe0é",
       "UUID parsing failed: invalid character: expected [0-9a-fA-F], found `é` at 31"},
      {"67e55044-10b1-426f-9247-bb680e5fe0é",
       "UUID parsing failed: invalid character: expected [0-9a-fA-F-], found `é` at 35"},
      {"é67e55044-10b1-426f-9247-bb680e5fe0c}",
       "UUID parsing failed: invalid character: expected `{`, found `é` at 1"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0cé",
       "UUID parsing failed: invalid character: expected `}`, found `é` at 37"},
      {"urn:uuidé7e55044-10b1-426f-9247-bb680e5fe0c8",
       "UUID parsing failed: invalid prefix: expected `urn:uuid:`, found `urn:uuidé`"},
  };
  // Each text must give no value and exactly the listed message.
  for (const Case& c : cases) {
    auto uuid = Uuid::parse(c.text);
    ASSERT_FALSE(uuid) << c.text;
    EXPECT_EQ(uuid.error(), c.error) << c.text;
  }
}

TEST(UuidTest, NewV4IsRandomVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    Uuid u = Uuid::new_v4();
    std::string text = u.to_string();
    // Index 14 is the first digit of the third group (8 + 1 + 4 + 1), where the version digit
    // sits.
    EXPECT_EQ(text[14], '4') << text;
    // Index 19 begins the fourth group, whose top bits hold the variant, so only 8, 9, a or b may
    // appear there.
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    seen.insert(text);
  }
  // All 50 draws must differ; a repeated text would leave the set smaller than 50.
  EXPECT_EQ(seen.size(), 50u);
}

// Only four decimal fields of 0 to 255 are read. Leading zeros, spaces, a prefix length, hex, a
// sign, a missing field, an extra field and a trailing dot are all refused. Accepted text writes
// back unchanged.
TEST(Ipv4AddrTest, StrictDottedQuad) {
  const char* good[] = {"0.0.0.0", "255.255.255.255", "10.0.0.20", "192.168.1.1"};
  for (const char* text : good) {
    auto addr = Ipv4Addr::parse(text);
    ASSERT_TRUE(addr) << text;
    EXPECT_EQ(addr->to_string(), text);
  }
  const char* bad[] = {"",           "256.0.0.1",  "1.2.3",    "1.2.3.4.5", "010.0.0.1",
                       "1.2.3.4/24", " 1.2.3.4",   "1.2.3.4 ", "1..2.3",    "0x1.2.3.4",
                       "1.2.3.-4",   "1.2.3.0004", "::1",      "1.2.3.4."};
  for (const char* text : bad) EXPECT_FALSE(Ipv4Addr::parse(text)) << text;
  EXPECT_EQ(Ipv4Addr::from_u32(0xC0A80001).to_string(), "192.168.0.1");
  EXPECT_EQ(Ipv4Addr::parse("192.168.0.1")->to_u32(), 0xC0A80001u);
}

// The written form is lowercase with leading zeros dropped. The longest run of zero groups becomes
// ::, and when runs are equally long the first one wins. A lone zero group stays as 0.
TEST(IpAddrTest, Ipv6IsWrittenInRfc5952Form) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
      {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"::FFFF:C000:0201", "::ffff:192.0.2.1"},
      {"::192.0.2.1", "::c000:201"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"fe80::abcd:0:0:1", "fe80::abcd:0:0:1"},
      {"2606:4700:4700::1111", "2606:4700:4700::1111"},
  };
  for (const Case& c : cases) {
    auto addr = parse_ip_addr(c.text);
    ASSERT_TRUE(addr) << c.text;
    // Every text here, including those that end in a dotted quad, must come back as the IPv6
    // alternative.
    ASSERT_TRUE(std::holds_alternative<Ipv6Addr>(*addr)) << c.text;
    EXPECT_EQ(to_string(*addr), c.written) << c.text;
  }
}

TEST(IpAddrTest, RefusesMalformedTexts) {
  // Each of these is refused: too many or too few groups, a second ::, a group of five digits, a
  // single leading colon, a zone index, brackets, and a :: that would stand for no group once
  // eight are given. A dotted quad is refused when it has a leading zero, sits anywhere but the
  // end, or appears where only seven groups plus the quad would fit.
  const char* bad[] = {"1:2:3:4:5:6:7:8:9",
                       "1:2:3:4:5:6:7",
                       "1::2::3",
                       "12345::",
                       ":1::",
                       "1:::2",
                       "::1.2.3",
                       "fe80::1%1",
                       "[::1]",
                       "1:2:3:4:5:6:7::8",
                       "1.2.3.4::",
                       "::01.2.3.4",
                       "::1:2:3:4:5:6:1.2.3.4",
                       "g::1",
                       "",
                       ":",
                       "1:2:3:4:5:6:7:8::",
                       "::1.2.3.4:5"};
  for (const char* text : bad) EXPECT_FALSE(parse_ip_addr(text)) << text;
  // The same function gives the IPv4 alternative for a plain dotted quad.
  auto v4 = parse_ip_addr("8.8.8.8");
  ASSERT_TRUE(v4);
  EXPECT_TRUE(std::holds_alternative<Ipv4Addr>(*v4));
}

// Reading is lenient where writing is not. The date-time separator may be T, t, a space or even x,
// and Z may be lowercase. Writing always uses T and Z, writes -00:00 as Z, keeps at most nine
// fraction digits, drops trailing zeros and drops an all-zero fraction. The offset is kept as
// given, not converted.
TEST(DateTimeTest, ParsesRfc3339AndKeepsTheOffset) {
  struct Case {
    const char* text;
    const char* written;
  };
  // ".123456789123" keeps nine digits, ".000000000" disappears, and +23:59 is accepted as an
  // offset. Year 0000 both reads and writes.
  const Case cases[] = {
      {"2024-05-01T08:30:00Z", "2024-05-01T08:30:00Z"},
      {"2024-05-01t08:30:00z", "2024-05-01T08:30:00Z"},
      {"2024-05-01 08:30:00.5+02:00", "2024-05-01T08:30:00.5+02:00"},
      {"2024-05-01x08:30:00.1234567-00:30", "2024-05-01T08:30:00.1234567-00:30"},
      {"2024-05-01T08:30:00.123456789123Z", "2024-05-01T08:30:00.123456789Z"},
      {"2024-05-01T08:30:00.000000000Z", "2024-05-01T08:30:00Z"},
      {"2024-05-01T08:30:00-00:00", "2024-05-01T08:30:00Z"},
      {"2024-02-29T23:59:59+23:59", "2024-02-29T23:59:59+23:59"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    auto dt = DateTime::parse_rfc3339(c.text);
    ASSERT_TRUE(dt) << c.text << ": " << dt.error();
    auto written = dt->format_rfc3339();
    ASSERT_TRUE(written) << c.text;
    EXPECT_EQ(*written, c.written) << c.text;
  }
}

TEST(DateTimeTest, RefusesMalformedAndNonexistentTimes) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Times that cannot exist are out of range: February 29 in 2023, April 31, month 13, hour 24,
  // minute 60, second 60, and offsets of +24:00 or +01:60. A missing offset is premature end. A
  // dot without digits, a two-digit year, a one-digit hour, an offset without a colon and a
  // non-ASCII separator are invalid characters.
  const Case cases[] = {
      {"2023-02-29T00:00:00Z", "input is out of range"},
      {"2024-04-31T00:00:00Z", "input is out of range"},
      {"2024-13-01T00:00:00Z", "input is out of range"},
      {"2024-05-01T24:00:00Z", "input is out of range"},
      {"2024-05-01T23:60:00Z", "input is out of range"},
      {"2024-05-01T23:59:60Z", "input is out of range"},
      {"2024-05-01T08:30:00+24:00", "input is out of range"},
      {"2024-05-01T08:30:00+01:60", "input is out of range"},
      {"2024-05-01T08:30:00", "premature end of input"},
      {"2024-05-01", "premature end of input"},
      {"2024-05-01T08:30:00Zx", "trailing input"},
      {"2024-05-01T08:30:00.Z", "input contains invalid characters"},
      {"2024-05-01\xC3\xA9"
       "08:30:00Z",
       "input contains invalid characters"},
      {"24-05-01T08:30:00Z", "input contains invalid characters"},
      {"2024-05-01T8:30:00Z", "input contains invalid characters"},
      {"2024-05-01T08:30:00+0200", "input contains invalid characters"},
      {"", "premature end of input"},
  };
  for (const Case& c : cases) {
    auto dt = DateTime::parse_rfc3339(c.text);
    ASSERT_FALSE(dt) << c.text;
    EXPECT_EQ(dt.error(), c.error) << c.text;
  }
}

TEST(DateTimeTest, WritesFractionWithoutTrailingZerosAndRefusesFarYears) {
  // 1714552200 seconds after the epoch is 2024-05-01T08:30:00 UTC. The fields below are then
  // changed in place, so the same value serves every case without parsing again.
  DateTime dt = DateTime::from_utc(DateTime::SysTime{std::chrono::seconds{1714552200}});
  EXPECT_EQ(dt.format_rfc3339().value(), "2024-05-01T08:30:00Z");
  dt.nanosecond = 500'000'000;
  EXPECT_EQ(dt.format_rfc3339().value(), "2024-05-01T08:30:00.5Z");
  dt.nanosecond = 123'456'700;
  EXPECT_EQ(dt.format_rfc3339().value(), "2024-05-01T08:30:00.1234567Z");
  dt.nanosecond = 1;
  EXPECT_EQ(dt.format_rfc3339().value(), "2024-05-01T08:30:00.000000001Z");
  // Changing offset_minutes alone leaves the clock fields as they are, so the same 08:30 is
  // written with +05:30 and is not shifted; 5 * 60 + 30 is 330 minutes.
  dt.offset_minutes = 5 * 60 + 30;
  EXPECT_EQ(dt.format_rfc3339().value(), "2024-05-01T08:30:00.000000001+05:30");

  DateTime far = dt;
  // Years are written only from 0 to 9999. 10000 gives a message naming the year, and -1 is
  // refused as well.
  far.year = 10000;
  EXPECT_EQ(far.format_rfc3339().error(), "year 10000 cannot be written: outside 0 to 9999");
  far.year = -1;
  EXPECT_FALSE(far.format_rfc3339());
}

TEST(DateTimeTest, ConvertsToAndFromUtc) {
  // 01:30:00.25 at +02:00 is 23:30:00.25 UTC on the day before, which crosses back into 2023; the
  // fraction survives the round trip.
  auto local = DateTime::parse_rfc3339("2024-01-01T01:30:00.25+02:00").value();
  DateTime utc = DateTime::from_utc(local.to_utc().value());
  EXPECT_EQ(utc.format_rfc3339().value(), "2023-12-31T23:30:00.25Z");
  // Years that read but lie beyond 64-bit nanoseconds have no such instant.
  struct Case {
    const char* text;
    const char* utc;  // nullptr: none
  };
  // The clock reaches from 1677-09-21T00:12:43.145… to 2262-04-11T23:47:16.854…, so 00:12:45 and
  // 23:47:15.999999999 fit, while 00:12:43 and 23:47:17 miss by under a second. The offset is
  // removed before the range check, so 01:47:15+02:00 on the 12th fits.
  const Case cases[] = {
      {"1677-09-21T00:12:45Z", "1677-09-21T00:12:45Z"},
      {"2262-04-11T23:47:15.999999999Z", "2262-04-11T23:47:15.999999999Z"},
      {"2262-04-12T01:47:15+02:00", "2262-04-11T23:47:15Z"},
      {"1677-09-21T00:12:43Z", nullptr},
      {"2262-04-11T23:47:17Z", nullptr},
      {"0000-01-01T00:00:00Z", nullptr},
      {"9999-12-31T23:59:59.999999999-23:59", nullptr},
  };
  for (const Case& c : cases) {
    auto instant = DateTime::parse_rfc3339(c.text).value().to_utc();
    if (!c.utc) {
      EXPECT_FALSE(instant) << c.text;
      continue;
    }
    ASSERT_TRUE(instant) << c.text;
    EXPECT_EQ(DateTime::from_utc(*instant).format_rfc3339().value(), c.utc) << c.text;
  }
  // The ends of SysTime, whose midnights lie beyond it.
  EXPECT_EQ(DateTime::from_utc(DateTime::SysTime::min()).format_rfc3339().value(),
            "1677-09-21T00:12:43.145224192Z");
  EXPECT_EQ(DateTime::from_utc(DateTime::SysTime::max()).format_rfc3339().value(),
            "2262-04-11T23:47:16.854775807Z");
  // A clock reading is always UTC, and its year is at least 2024.
  DateTime now = DateTime::now_utc();
  EXPECT_EQ(now.offset_minutes, 0);
  EXPECT_GE(now.year, 2024);
}

TEST(ModelTest, RequestFromProfileCopiesTheApplyParts) {
  Profile p;
  p.id = Uuid::new_v4();
  p.name = "Oficina";
  p.adapter = "Ethernet 2";
  p.ipv4.mode = Ipv4Config::Static{Ipv4Addr::from_u32(0x0A000014), 24, Ipv4Addr::from_u32(0x0A000001)};
  p.dns.mode = DnsConfig::Manual{{Ipv4Addr::from_u32(0x01010101)}};
  p.rules = {AutoRule{AutoRule::WifiSsid{"Casa"}}};
  ApplyRequest r = request_from_profile(p);
  EXPECT_EQ(r.adapter, "Ethernet 2");
  EXPECT_EQ(r.ipv4, p.ipv4);
  EXPECT_EQ(r.dns, p.dns);
  // The copied mode must still hold the Static alternative, so its prefix can be read back as 24.
  ASSERT_TRUE(r.ipv4.mode.get<Ipv4Config::Static>());
  EXPECT_EQ(r.ipv4.mode.get<Ipv4Config::Static>()->prefix, 24);
}

}  // namespace
}  // namespace netcore
