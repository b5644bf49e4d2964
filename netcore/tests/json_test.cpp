/*
 * Tests the JSON layer by reading each document two ways: straight from text, and by parsing it
 * into a generic value and converting that. Both outcomes are checked against exact error texts,
 * which for the text reader include a line and a byte column. Tables of ReadCase go through
 * check_reads, which derives the value reader's expected message from the text reader's unless a
 * case gives its own or skips the value check with "no parse". Other tests check the defaults
 * filled in for absent fields, what writing normalises (addresses, UUIDs, escapes), the indented
 * layout, round trips through text and through values, and a record type declared from field
 * tables.
 */
#include "netcore/json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace netcore {
namespace {

// What reading `doc` as T gives: "ok" or the error text.
template <class T>
std::string text_outcome(std::string_view doc) {
  // The typed reader works on the text itself, so its errors carry the position where reading
  // stopped.
  auto r = json::from_text<T>(doc);
  return r ? "ok" : r.error().text();
}

// The same document read through the value reader.
template <class T>
std::string value_outcome(std::string_view doc) {
  auto v = json::parse(doc);
  // A syntax fault is caught before any conversion and gets a "parse: " prefix, so tables can tell
  // a fault found while parsing from a conversion error reported without a position.
  if (!v) return "parse: " + v.error().text();
  auto r = json::from_value<T>(*v);
  return r ? "ok" : r.error().text();
}

// doc is a bare pointer, so its text must outlive the table; a built document is kept in a named
// local (as with minimal) and passed in through c_str().
struct ReadCase {
  const char* doc;
  std::string text_error;  // "ok" or the text reader's message
  // The value reader's message; empty: the text reader's without its position.
  std::string value_error = {};
};

std::string without_position(const std::string& message) {
  auto at = message.rfind(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

template <class T>
void check_reads(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) {
    EXPECT_EQ(text_outcome<T>(c.doc), c.text_error) << "text reader: " << c.doc;
    // "no parse" skips the value reader's check altogether; only the text reader's outcome is
    // compared for such a case.
    if (c.value_error == "no parse") continue;
    // An empty value_error means the value reader should fail the same way as the text reader,
    // just without the position it cannot know.
    std::string value_error = c.value_error.empty() ? without_position(c.text_error) : c.value_error;
    EXPECT_EQ(value_outcome<T>(c.doc), value_error) << "value reader: " << c.doc;
  }
}

template <class T>
std::string compact(const T& value) {
  // Writes in the default layout, which the tests show as one line with no blanks between tokens;
  // value() takes for granted that the write succeeded.
  return json::to_text(value).value();
}

template <class T>
T read(std::string_view doc) {
  auto r = json::from_text<T>(doc);
  // EXPECT rather than ASSERT: the failure is recorded with the document and the error text, and
  // the test goes on with a default-built T.
  EXPECT_TRUE(r) << doc << ": " << r.error().text();
  return r ? *r : T{};
}

// The lowercase, hyphenated form, which is what the writer emits; the other spellings of the same
// id are expected to come back as this text.
constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(JsonReadTest, Ipv4Config) {
  check_reads<Ipv4Config>({
      {R"({"mode":"dhcp"})", "ok"},
      {R"({"mode":"dhcp","address":"10.0.0.2","prefix":24})", "ok"},
      {R"({"address":"10.0.0.2","prefix":24,"gateway":"10.0.0.1","mode":"static"})", "ok"},
      {R"({"mode":"static","address":"10.0.0.2","prefix":0})", "ok"},
      {R"({"mode":"static","address":"10.0.0.2","prefix":33,"gateway":null})", "ok"},
      {R"(["dhcp"])", "ok"},
      {R"(["static","10.0.0.2",24,null])", "ok"},
      {R"({"mode":"DHCP"})", "unknown variant `DHCP`, expected `dhcp` or `static` at line 1 column 14"},
      {R"({"address":"10.0.0.2","prefix":24})", "missing field `mode` at line 1 column 34"},
      {R"({"mode":"static","address":"10.0.0.2"})", "missing field `prefix` at line 1 column 38"},
      {R"({"mode":"static","address":"10.0.0.2","prefix":256})",
       "invalid value: integer `256`, expected u8 at line 1 column 51"},
      {R"({"mode":"static","address":"10.0.0.2","prefix":-1})",
       "invalid value: integer `-1`, expected u8 at line 1 column 50"},
      {R"({"mode":"static","address":"10.0.0.2","prefix":24.5})",
       "invalid type: floating point `24.5`, expected u8 at line 1 column 52"},
      {R"({"mode":"static","address":"10.0.0.2","prefix":"24"})",
       "invalid type: string \"24\", expected u8 at line 1 column 52"},
      {R"({"mode":"static","address":"010.0.0.2","prefix":24})",
       "invalid IPv4 address syntax at line 1 column 51"},
      {R"({"mode":"static","address":"::1","prefix":24})", "invalid IPv4 address syntax at line 1 column 45"},
      {R"({"mode":"static","address":null,"prefix":24})",
       "invalid type: null, expected IPv4 address at line 1 column 44"},
      {R"({"mode":"static","address":"1.2.3.4","address":"1.2.3.4","prefix":8})",
       "duplicate field `address` at line 1 column 68", "ok"},
      {R"({"mode":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"({"mode":"dhcp","mode":"dhcp"})", "duplicate field `mode` at line 1 column 21", "no parse"},
      {R"("dhcp")",
       "invalid type: string \"dhcp\", expected internally tagged enum Ipv4Config at line 1 column 6"},
      {R"(null)", "invalid type: null, expected internally tagged enum Ipv4Config at line 1 column 4"},
      {R"([])", "missing field `mode` at line 1 column 2"},
      {R"(["dhcp",1])", "trailing characters at line 1 column 9",
       "invalid length 2, expected fewer elements in array"},
      {R"(["static","10.0.0.2",24])",
       "invalid length 2, expected struct variant Ipv4Config::Static with 3 elements at line 1 column 24"},
      {R"(["static","10.0.0.2",24,null,1])", "trailing characters at line 1 column 30",
       "invalid length 5, expected fewer elements in array"},
  });
}

TEST(JsonReadTest, TaggedChoicesKeepTheirVariantsMembers) {
  // The tag may come after the members it selects; they are still read into the chosen variant.
  auto late_tag =
      read<Ipv4Config>(R"({"address":"10.0.0.2","prefix":24,"gateway":"10.0.0.1","mode":"static"})");
  ASSERT_TRUE(late_tag.mode.is<Ipv4Config::Static>());
  // A gateway that is present is parsed as an IPv4 address, and one that is absent is left empty.
  EXPECT_EQ(late_tag.mode.get<Ipv4Config::Static>()->gateway, Ipv4Addr::parse("10.0.0.1"));
  auto no_gateway = read<Ipv4Config>(R"({"mode":"static","address":"10.0.0.2","prefix":24})");
  EXPECT_EQ(no_gateway.mode.get<Ipv4Config::Static>()->gateway, std::nullopt);
  // Leftovers of another variant are dropped.
  auto dhcp = read<Ipv4Config>(R"({"mode":"dhcp","address":"10.0.0.2","prefix":24})");
  // Only the members of the chosen variant are kept, so writing gives back just the tag.
  EXPECT_EQ(compact(dhcp), R"({"mode":"dhcp"})");
  // A four-element array with prefix 33 is accepted and is written back in the object layout.
  auto from_array = read<Ipv4Config>(R"(["static","10.0.0.2",33,"10.0.0.1"])");
  EXPECT_EQ(compact(from_array),
            R"({"mode":"static","address":"10.0.0.2","prefix":33,"gateway":"10.0.0.1"})");
}

TEST(JsonReadTest, DnsConfigAndAutoRule) {
  // With the auto mode nothing else is read, so a servers list holding an integer still reads.
  // Manual servers may be IPv4 or IPv6, an address with a zone suffix ("%eth0") is refused, and
  // manual needs servers even when the list is empty.
  check_reads<DnsConfig>({
      {R"({"mode":"auto","servers":[1]})", "ok"},
      {R"({"servers":["1.1.1.1","2001:DB8:0:0:0:0:0:1"],"mode":"manual"})", "ok"},
      {R"({"mode":"manual","servers":[]})", "ok"},
      {R"(["manual",["1.1.1.1"]])", "ok"},
      {R"({"mode":"Auto"})", "unknown variant `Auto`, expected `auto` or `manual` at line 1 column 14"},
      {R"({"mode":"manual"})", "missing field `servers` at line 1 column 17"},
      {R"({"mode":"manual","servers":"1.1.1.1"})",
       "invalid type: string \"1.1.1.1\", expected a sequence at line 1 column 37"},
      {R"({"mode":"manual","servers":["fe80::1%eth0"]})", "invalid IP address syntax at line 1 column 44"},
      {R"({"mode":"manual","servers":["1.1.1.1",5]})",
       "invalid type: integer `5`, expected IP address at line 1 column 41"},
      {R"(["manual"])",
       "invalid length 0, expected struct variant DnsConfig::Manual with 1 element at line 1 column 10"},
      {R"(["auto",[]])", "trailing characters at line 1 column 9",
       "invalid length 2, expected fewer elements in array"},
  });
  // The tag key here is "kind", not "mode", and only `wifiSsid` is accepted, with case mattering;
  // a null ssid is refused because the field is a plain string.
  check_reads<AutoRule>({
      {R"({"kind":"wifiSsid","ssid":"Casa"})", "ok"},
      {R"(["wifiSsid","Casa"])", "ok"},
      {R"({"kind":"wifiSsid"})", "missing field `ssid` at line 1 column 19"},
      {R"({"ssid":"x"})", "missing field `kind` at line 1 column 12"},
      {R"({"kind":"ssid","ssid":"x"})", "unknown variant `ssid`, expected `wifiSsid` at line 1 column 14"},
      {R"({"kind":"wifiSsid","ssid":null})", "invalid type: null, expected a string at line 1 column 31"},
      {R"(["wifiSsid"])",
       "invalid length 0, expected struct variant AutoRule::WifiSsid with 1 element at line 1 column 12"},
  });
  auto dns = read<DnsConfig>(R"({"servers":["1.1.1.1","2001:DB8:0:0:0:0:0:1"],"mode":"manual"})");
  // The written servers are normalised: the uppercase, uncompressed IPv6 text comes out lowercase
  // with its zero run shortened to "::".
  EXPECT_EQ(compact(dns), R"({"mode":"manual","servers":["1.1.1.1","2001:db8::1"]})");
}

std::string profile_doc(std::string_view rest) {
  // The document always starts with the same id and name, so a position inside rest is shifted by
  // this fixed head.
  return std::string(R"({"id":")") + kId + R"(","name":"Casa",)" + std::string(rest) + "}";
}

TEST(JsonReadTest, Profile) {
  // The fields a profile cannot do without besides id and name; rules, autoApply, color and hotkey
  // may be absent.
  const std::string apply = R"("adapter":"Wi-Fi","ipv4":{"mode":"dhcp"},"dns":{"mode":"auto"})";
  const std::string minimal = profile_doc(apply);
  // Keys match by case, so "Name" is skipped as unknown and the reader ends at the closing brace
  // reporting `id` missing. In the array form the first element is read as the id, so [1,...]
  // fails on 1 and not on the length.
  check_reads<Profile>({
      {minimal.c_str(), "ok"},
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"id":7})", "invalid type: integer `7`, expected a formatted UUID string at line 1 column 7"},
      {R"({"id":"x"})",
       "UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, found 1 at line 1 column "
       "9"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18", "no parse"},
      {R"({"Name":"a"})", "missing field `id` at line 1 column 12"},
      {R"(5)", "invalid type: integer `5`, expected struct Profile at line 1 column 1"},
      {R"([1,2,3,4,5])", "invalid type: integer `1`, expected a formatted UUID string at line 1 column 2"},
  });
  // These documents are built at run time, so the table holds std::string to keep them alive; each
  // value_error is spelled out and is not derived.
  struct NamedCase {
    std::string doc;
    std::string text_error;
    std::string value_error;
  };
  // An unknown key may hold any nested shape and is skipped, yet skipping still checks syntax (the
  // unclosed "extra" list fails). The array form needs six elements up to dns, with the last three
  // filled by defaults: five is a length error against 9, and ten is trailing characters for the
  // text reader.
  const NamedCase cases[] = {
      {profile_doc(R"("ipv4":{"mode":"dhcp"},"dns":{"mode":"auto"})"),
       "missing field `adapter` at line 1 column 104", "missing field `adapter`"},
      {profile_doc(apply + R"(,"rules":null)"),
       "invalid type: null, expected a sequence at line 1 column 134",
       "invalid type: null, expected a sequence"},
      {profile_doc(apply + R"(,"autoApply":null)"),
       "invalid type: null, expected a boolean at line 1 column 138",
       "invalid type: null, expected a boolean"},
      {profile_doc(apply + R"(,"color":null,"hotkey":null,"extra":{"a":[1,{"b":null}]})"), "ok", "ok"},
      {profile_doc(apply + R"(,"extra":[1,2)"), "expected `,` or `]` at line 1 column 135", "no parse"},
      {std::string(R"([")") + kId + R"(","Casa",null,"Wi-Fi",["dhcp"],["auto"]])", "ok", "ok"},
      {std::string(R"([")") + kId + R"(","Casa",null,"Wi-Fi",["dhcp"]])",
       "invalid length 5, expected struct Profile with 9 elements at line 1 column 69",
       "invalid length 5, expected struct Profile with 9 elements"},
      {std::string(R"([")") + kId + R"(","Casa",null,"Wi-Fi",["dhcp"],["auto"],[],false,null,1])",
       "trailing characters at line 1 column 93", "invalid length 10, expected fewer elements in array"},
  };
  for (const NamedCase& c : cases) {
    EXPECT_EQ(text_outcome<Profile>(c.doc), c.text_error) << c.doc;
    // Unlike check_reads, "no parse" is tested here directly on this field of the local struct.
    if (c.value_error != "no parse") {
      EXPECT_EQ(value_outcome<Profile>(c.doc), c.value_error) << c.doc;
    }
  }
}

TEST(JsonReadTest, ProfileDefaultsAndWhatIsDropped) {
  // The unknown "x" is dropped without error, and every optional field takes its default.
  Profile p = read<Profile>(
      profile_doc(R"("adapter":"Wi-Fi","ipv4":{"mode":"dhcp"},"dns":{"mode":"auto"},"x":[{}])"));
  EXPECT_EQ(p.color, std::nullopt);
  EXPECT_TRUE(p.rules.empty());
  EXPECT_FALSE(p.auto_apply);
  EXPECT_EQ(p.hotkey, std::nullopt);
  // Writing emits every field, with nulls, an empty list and false included, in a fixed order that
  // does not depend on the order of the input.
  EXPECT_EQ(compact(p), std::string(R"({"id":")") + kId +
                            R"(","name":"Casa","color":null,"adapter":"Wi-Fi","ipv4":{"mode":"dhcp"},)"
                            R"("dns":{"mode":"auto"},"rules":[],"autoApply":false,"hotkey":null})");

  // Uppercase, braced, urn:uuid: and unhyphenated spellings of one id all read as the same UUID
  // and print as kId.
  const char* ids[] = {"67E55044-10B1-426F-9247-BB680E5FE0C8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                       "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "67e5504410b1426f9247bb680e5fe0c8"};
  for (const char* id : ids) {
    // A six-element array stops after dns; the tail of rules, autoApply and hotkey falls back to
    // its defaults.
    Profile q = read<Profile>(std::string(R"([")") + id + R"(","n",null,"a",["dhcp"],["auto"]])");
    EXPECT_EQ(q.id.to_string(), kId) << id;
    EXPECT_TRUE(q.rules.empty());
    EXPECT_FALSE(q.auto_apply);
    EXPECT_EQ(q.hotkey, std::nullopt);
  }
  // All nine elements given: color, a rule in its own array form, autoApply and hotkey are all
  // taken from the array.
  Profile full = read<Profile>(std::string(R"([")") + kId +
                               R"(","n","#fff","a",["dhcp"],["auto"],[["wifiSsid","Casa"]],true,"F1"])");
  EXPECT_EQ(full.color, "#fff");
  EXPECT_EQ(full.rules, (std::vector<AutoRule>{AutoRule{AutoRule::WifiSsid{"Casa"}}}));
  EXPECT_TRUE(full.auto_apply);
  EXPECT_EQ(full.hotkey, "F1");
}

TEST(JsonReadTest, SettingsDefaults) {
  // Every Settings field is optional, so {} and [] read. A null for a boolean is still a type
  // error, while null for activeProfile means no profile, and unknown keys are ignored. Four
  // fields make a fifth array element trailing.
  check_reads<Settings>({
      {"{}", "ok"},
      {"[]", "ok"},
      {R"({"autoswitch":null})", "invalid type: null, expected a boolean at line 1 column 18"},
      {R"({"activeProfile":null,"other":1})", "ok"},
      {R"([true,true,true,null,1])", "trailing characters at line 1 column 22",
       "invalid length 5, expected fewer elements in array"},
      {R"("on")", "invalid type: string \"on\", expected struct Settings at line 1 column 4"},
  });
  // The defaults are true, true, true and no active profile, in the field order autoswitch,
  // notify, startMinimized, activeProfile shown by the written text below.
  EXPECT_EQ(read<Settings>("{}"), (Settings{true, true, true, std::nullopt}));
  EXPECT_EQ(read<Settings>(R"({"notify":false})"), (Settings{true, false, true, std::nullopt}));
  // A short array fills fields from the front, so [false] sets only autoswitch.
  EXPECT_EQ(read<Settings>("[false]"), (Settings{false, true, true, std::nullopt}));
  Settings s = read<Settings>(std::string(R"({"activeProfile":")") + kId + R"(","autoswitch":false})");
  EXPECT_EQ(compact(s),
            std::string(R"({"autoswitch":false,"notify":true,"startMinimized":true,"activeProfile":")") +
                kId + R"("})");
}

TEST(JsonReadTest, HistoryEntry) {
  const std::string head =
      std::string(R"({"at":"2024-05-01T08:30:00Z","profileId":")") + kId + R"(","profileName":"Casa",)";
  const std::string ok_entry = head + R"("ok":true,"trigger":"tray"})";
  // The timestamp is checked as a real calendar date, so February 30 fails as out of range and not
  // as bad syntax.
  check_reads<HistoryEntry>({
      {ok_entry.c_str(), "ok"},
      {R"({"at":"2024-02-30T00:00:00Z"})", "input is out of range at line 1 column 28"},
      {R"({"at":5})",
       "invalid type: integer `5`, expected an RFC 3339 date and time string at line 1 column 7"},
  });
  struct NamedCase {
    std::string doc;
    std::string text_error;
    std::string value_error;
  };
  // The array order is at, profileId, profileName, ssid, ok, message, trigger; this head holds the
  // first three.
  const std::string array_head = std::string(R"(["2024-05-01T08:30:00Z",")") + kId + R"(","Casa",)";
  // ssid and message may be null, but trigger is required: six elements are a length error against
  // 7. In the fourth case true lands in the ssid slot, which expects a string.
  const NamedCase cases[] = {
      {head + R"("ok":true})", "missing field `trigger` at line 1 column 111", "missing field `trigger`"},
      {array_head + R"(null,true,null,"auto"])", "ok", "ok"},
      {array_head + R"(null,true,null])",
       "invalid length 6, expected struct HistoryEntry with 7 elements at line 1 column 85",
       "invalid length 6, expected struct HistoryEntry with 7 elements"},
      {array_head + R"(true,null,"auto"])",
       "invalid type: boolean `true`, expected a string at line 1 column 74",
       "invalid type: boolean `true`, expected a string"},
  };
  for (const NamedCase& c : cases) {
    // Every case here checks both readers; there is no "no parse" skip.
    EXPECT_EQ(text_outcome<HistoryEntry>(c.doc), c.text_error) << c.doc;
    EXPECT_EQ(value_outcome<HistoryEntry>(c.doc), c.value_error) << c.doc;
  }
  HistoryEntry e = read<HistoryEntry>(ok_entry);
  // Absent optional fields read as empty, and writing gives them back as explicit nulls.
  EXPECT_EQ(e.ssid, std::nullopt);
  EXPECT_EQ(e.message, std::nullopt);
  EXPECT_EQ(compact(e),
            std::string(R"({"at":"2024-05-01T08:30:00Z","profileId":")") + kId +
                R"(","profileName":"Casa","ssid":null,"ok":true,"message":null,"trigger":"tray"})");
}

TEST(JsonReadTest, ApplyRequest) {
  check_reads<ApplyRequest>({
      {R"({"adapter":"Wi-Fi","ipv4":{"mode":"dhcp"},"dns":{"mode":"auto"}})", "ok"},
      {R"(["Wi-Fi",["dhcp"],["auto"]])", "ok"},
      {R"(["Wi-Fi",["dhcp"]])",
       "invalid length 2, expected struct ApplyRequest with 3 elements at line 1 column 18"},
      {R"({"adapter":"Wi-Fi","ipv4":{"mode":"dhcp"}})", "missing field `dns` at line 1 column 42"},
      {R"([])", "invalid length 0, expected struct ApplyRequest with 3 elements at line 1 column 2"},
      // A key met twice: just after it, before its colon.
      {R"({"adapter": "dup", "adapter": "Ethernet 2", "ipv4":{"mode":"dhcp"},"dns":{"mode":"auto"}})",
       "duplicate field `adapter` at line 1 column 28", "ok"},
      // A fault in a tagged value, read whole first: where the reader stops after
      // trying to close what holds the value (past its "}" or "]", past the comma
      // and blank of an array, before the comma of an object).
      {R"({"adapter":"LAN","ipv4":{"mode":"static","address":"10.0.0.2","prefix":8},"dns":{"mode":"manual"}})",
       "missing field `servers` at line 1 column 98"},
      {R"(["LAN", ["static", "10.0.0.2", 8]])",
       "invalid length 2, expected struct variant Ipv4Config::Static with 3 elements at line 1 column 34"},
      {R"(["LAN", ["static", "10.0.0.2", 8], ["manual", []]])",
       "invalid length 2, expected struct variant Ipv4Config::Static with 3 elements at line 1 column 35"},
      {R"(["LAN", ["static", 5, 8], ["auto"]])",
       "invalid type: integer `5`, expected IPv4 address at line 1 column 26"},
      {R"({"adapter":"LAN","ipv4":{"mode":"static","address":"10.0.0.2"} ,"dns":{"mode":"auto"}})",
       "missing field `prefix` at line 1 column 63"},
      // The value is read whole before its members: a later syntax fault in it comes first.
      {R"(["LAN", ["static", 5, 8 x]])", "expected `,` or `]` at line 1 column 25",
       "parse: expected `,` or `]` at line 1 column 25"},
  });
}

// good is one complete profile, used below to build lists with two elements.
TEST(JsonReadTest, ListsAndSyntax) {
  const std::string good = profile_doc(R"("adapter":"Wi-Fi","ipv4":{"mode":"dhcp"},"dns":{"mode":"auto"})");
  const std::string bad_id = R"([{"id":"67e55044-10b1-426f-9247-bb680e5fe0cz","name":"n"}])";
  // A byte-order mark is refused and the first byte counts as column 1. The typed reader stops at
  // the first element that fails to convert, so for [1,] and [{},] it reports that element. The
  // value reader parses the whole text first and meets the trailing comma instead. String contents
  // must be valid UTF-8 with valid escapes and surrogates, and numbers must be in JSON form and in
  // range.
  check_reads<std::vector<Profile>>({
      {"[]", "ok"},
      {" \t\r\n[] \n", "ok"},
      {"", "EOF while parsing a value at line 1 column 0",
       "parse: EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3",
       "parse: EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1", "parse: expected value at line 1 column 1"},
      {"[] x", "trailing characters at line 1 column 4", "parse: trailing characters at line 1 column 4"},
      {"[][]", "trailing characters at line 1 column 3", "parse: trailing characters at line 1 column 3"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"null", "invalid type: null, expected a sequence at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1",
       "parse: EOF while parsing a list at line 1 column 1"},
      {"[1,]", "invalid type: integer `1`, expected struct Profile at line 1 column 2",
       "parse: trailing comma at line 1 column 4"},
      {"[{},]", "missing field `id` at line 1 column 3", "parse: trailing comma at line 1 column 5"},
      {bad_id.c_str(),
       "UUID parsing failed: invalid character: expected [0-9a-fA-F-], found `z` at 36 at line 1 column 45"},
      {"[{\"id\":}]", "expected value at line 1 column 8", "parse: expected value at line 1 column 8"},
      {"[{\"id\" 1}]", "expected `:` at line 1 column 8", "parse: expected `:` at line 1 column 8"},
      {"[{1:2}]", "key must be a string at line 1 column 3",
       "parse: key must be a string at line 1 column 3"},
      {"[{\"a\":1 \"b\":2}]", "expected `,` or `}` at line 1 column 9",
       "parse: expected `,` or `}` at line 1 column 9"},
      {"[{\"a\":1,}]", "trailing comma at line 1 column 9", "parse: trailing comma at line 1 column 9"},
      {"[{\"a\":tru}]", "expected ident at line 1 column 10", "parse: expected ident at line 1 column 10"},
      {"[{\"a\":01}]", "invalid number at line 1 column 8", "parse: invalid number at line 1 column 8"},
      {"[{\"a\":1.}]", "invalid number at line 1 column 9", "parse: invalid number at line 1 column 9"},
      {"[{\"a\":-}]", "invalid number at line 1 column 8", "parse: invalid number at line 1 column 8"},
      {"[{\"a\":1e999}]", "number out of range at line 1 column 11",
       "parse: number out of range at line 1 column 11"},
      {"[{\"a\":\"\\q\"}]", "invalid escape at line 1 column 9", "parse: invalid escape at line 1 column 9"},
      {"[{\"a\":\"\\u12G4\"}]", "invalid escape at line 1 column 12",
       "parse: invalid escape at line 1 column 12"},
      {"[{\"a\":\"\\ud800\"}]", "lone leading surrogate in hex escape at line 1 column 13",
       "parse: lone leading surrogate in hex escape at line 1 column 13"},
      {"[{\"a\":\"\\udc00\"}]", "invalid unicode code point at line 1 column 13",
       "parse: invalid unicode code point at line 1 column 13"},
      {"[{\"a\":\"\x01\"}]",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8",
       "parse: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {"[{\"a\":\"\xC3\x28\"}]", "invalid unicode code point at line 1 column 8",
       "parse: invalid unicode code point at line 1 column 8"},
      {"[{\"a\":\"abc", "EOF while parsing a string at line 1 column 10",
       "parse: EOF while parsing a string at line 1 column 10"},
      {"[{\"a\":1", "EOF while parsing an object at line 1 column 7",
       "parse: EOF while parsing an object at line 1 column 7"},
  });
  // The reader stops at the first error; a later profile's fault does not matter.
  EXPECT_EQ(text_outcome<std::vector<Profile>>("[" + good + "," + good + "]"), "ok");
  // The bad id sits in the second element and is still reported; only the first 21 bytes, "UUID
  // parsing failed: ", are compared, so the position is not fixed by this check.
  EXPECT_EQ(text_outcome<std::vector<Profile>>("[" + good + ",{\"id\":\"x\"}]").substr(0, 21),
            "UUID parsing failed: ");
}

TEST(JsonReadTest, PositionCountsLinesAndBytes) {
  const char* doc = "[\n  {\n    \"id\": 5\n  }\n]";
  EXPECT_EQ(text_outcome<std::vector<Profile>>(doc),
            "invalid type: integer `5`, expected a formatted UUID string at line 3 column 11");
  // Columns count bytes: "é" is two.
  EXPECT_EQ(text_outcome<Settings>("{\"é\":1,\n\"ñé\":2, \"notify\":3}"),
            "invalid type: integer `3`, expected a boolean at line 2 column 20");
  // An error in a tagged value points past the close of what holds the value.
  EXPECT_EQ(text_outcome<std::vector<AutoRule>>("[\n{\"kind\":\"wifiSsid\"}\n]"),
            "missing field `ssid` at line 3 column 1");
}

// Strings and the spaces that indent a line are taken several bytes at a time:
// each byte that ends a plain run, and the end of a run of spaces, at every place
// of two such steps, in the reader and the writer.
TEST(JsonReadTest, RunsEndAtEveryOffset) {
  // Twenty lengths from 0 to 19 move each interesting byte across many offsets within a multi-byte
  // step.
  for (std::size_t k = 0; k < 20; ++k) {
    SCOPED_TRACE(k);
    const std::string a(k, 'a');
    EXPECT_EQ(read<std::string>("\"" + a + "\""), a);
    EXPECT_EQ(read<std::string>("\"" + a + "\\nb\""), a + "\nb");
    EXPECT_EQ(read<std::string>("\"" + a + "é!\x7f \x21\x5b\x5d\""), a + "é!\x7f \x21\x5b\x5d");
    // The opening quote is column 1 and the k letters fill columns 2 to k+1, so the bad byte is at
    // k+2.
    EXPECT_EQ(
        text_outcome<std::string>("\"" + a + "\x1f\""),
        fmt::format("control character (\\u0000-\\u001F) found while parsing a string at line 1 column {}",
                    k + 2));
    EXPECT_EQ(text_outcome<std::string>("\"" + a + "\xA2\""),
              fmt::format("invalid unicode code point at line 1 column {}", k + 2));
    // With no closing quote the reader reports the last byte it consumed, at column k+1.
    EXPECT_EQ(text_outcome<std::string>("\"" + a),
              fmt::format("EOF while parsing a string at line 1 column {}", k + 1));
    EXPECT_EQ(compact(a + "\"" + a + "\x01"), "\"" + a + "\\\"" + a + "\\u0001\"");

    const std::string spaces(k, ' ');
    EXPECT_EQ(read<std::vector<bool>>("[\n" + spaces + "true,\n" + spaces + "\tfalse\n" + spaces + "]"),
              (std::vector<bool>{true, false}));
    EXPECT_EQ(text_outcome<std::vector<std::uint8_t>>("[\n" + spaces + "1,\n" + spaces + "x]"),
              fmt::format("expected value at line 3 column {}", k + 1));
    EXPECT_EQ(text_outcome<std::vector<std::uint8_t>>("[1,\n" + spaces),
              fmt::format("EOF while parsing a value at line 2 column {}", k));
  }
}

TEST(JsonReadTest, DeepNestingIsRefused) {
  // Two hundred nested arrays under an unknown key are refused by the typed reader and by the
  // value parser alike, even though the key would be skipped.
  std::string deep = R"({"adapter":"a","ipv4":["dhcp"],"dns":["auto"],"x":)" + std::string(200, '[') +
                     std::string(200, ']') + "}";
  EXPECT_EQ(without_position(text_outcome<ApplyRequest>(deep)), "recursion limit exceeded");
  EXPECT_EQ(without_position(json::parse(deep).error().text()), "recursion limit exceeded");
  // One hundred levels stay under the limit and read normally.
  std::string fine = R"({"adapter":"a","ipv4":["dhcp"],"dns":["auto"],"x":)" + std::string(100, '[') +
                     std::string(100, ']') + "}";
  EXPECT_EQ(text_outcome<ApplyRequest>(fine), "ok");
}

TEST(JsonWriteTest, ProfileInBothLayouts) {
  Profile p;
  p.id = Uuid::parse(kId).value();
  p.name = "Oficina";
  p.adapter = "Ethernet";
  p.ipv4.mode = Ipv4Config::Static{*Ipv4Addr::parse("10.0.0.20"), 24, Ipv4Addr::parse("10.0.0.1")};
  // The IPv6 server is given uncompressed and is written compressed to "::1111".
  p.dns.mode = DnsConfig::Manual{{*parse_ip_addr("1.1.1.1"), *parse_ip_addr("2606:4700:4700:0:0:0:0:1111")}};
  p.rules = {AutoRule{AutoRule::WifiSsid{"Casa"}}};
  p.auto_apply = true;
  p.hotkey = "Ctrl+Alt+1";
  // The static variant writes its members in the order address, prefix, gateway, and the manual
  // servers keep their given order.
  EXPECT_EQ(compact(p),
            std::string(R"({"id":")") + kId +
                R"(","name":"Oficina","color":null,"adapter":"Ethernet",)"
                R"("ipv4":{"mode":"static","address":"10.0.0.20","prefix":24,"gateway":"10.0.0.1"},)"
                R"("dns":{"mode":"manual","servers":["1.1.1.1","2606:4700:4700::1111"]},)"
                R"("rules":[{"kind":"wifiSsid","ssid":"Casa"}],"autoApply":true,"hotkey":"Ctrl+Alt+1"})");
  Profile q = p;
  q.rules.clear();
  q.ipv4.mode = Ipv4Config::Dhcp{};
  std::vector<Profile> list = {p, q};
  // The indented layout steps two blanks per level, puts one element or member on each line, and
  // writes ": " after each key.
  EXPECT_EQ(json::to_text(list, json::Layout::Indented).value(), std::string(R"([
  {
    "id": ")") + kId + R"(",
    "name": "Oficina",
    "color": null,
    "adapter": "Ethernet",
    "ipv4": {
      "mode": "static",
      "address": "10.0.0.20",
      "prefix": 24,
      "gateway": "10.0.0.1"
    },
    "dns": {
      "mode": "manual",
      "servers": [
        "1.1.1.1",
        "2606:4700:4700::1111"
      ]
    },
    "rules": [
      {
        "kind": "wifiSsid",
        "ssid": "Casa"
      }
    ],
    "autoApply": true,
    "hotkey": "Ctrl+Alt+1"
  },
  {
    "id": ")" + kId + R"(",
    "name": "Oficina",
    "color": null,
    "adapter": "Ethernet",
    "ipv4": {
      "mode": "dhcp"
    },
    "dns": {
      "mode": "manual",
      "servers": [
        "1.1.1.1",
        "2606:4700:4700::1111"
      ]
    },
    "rules": [],
    "autoApply": true,
    "hotkey": "Ctrl+Alt+1"
  }
])");
  // An empty list stays "[]" even in the indented layout.
  EXPECT_EQ(json::to_text(std::vector<Profile>{}, json::Layout::Indented).value(), "[]");
  // What is written reads back to the same records.
  EXPECT_EQ(read<std::vector<Profile>>(json::to_text(list, json::Layout::Indented).value()), list);
  EXPECT_EQ(json::from_value<std::vector<Profile>>(json::to_value(list).value()).value(), list);
}

TEST(JsonWriteTest, EscapesOnlyWhatJsonRequires) {
  // The text covers every short escape, a NUL, other control bytes, DEL, slash and multi-byte
  // characters of two, three and four bytes.
  const std::string text = std::string("q\"b\\s/ \b\t\n\f\r") + '\0' + "\x01\x1f\x7f é€ 😀";
  EXPECT_EQ(compact(text), "\"q\\\"b\\\\s/ \\b\\t\\n\\f\\r\\u0000\\u0001\\u001f\x7f é€ 😀\"");
  EXPECT_EQ(read<std::string>(compact(text)), text);
  EXPECT_EQ(read<std::string>(R"("\u00e9\/\ud83d\ude00\u0000")"), std::string("é/😀") + '\0');
  // Bytes that are not UTF-8 are replaced, so the written text always reads back.
  EXPECT_EQ(compact(std::string("a\xC3(b\xFF")), "\"a\xEF\xBF\xBD(b\xEF\xBF\xBD\"");
}

TEST(JsonWriteTest, HistoryTimesAndTheirFailure) {
  HistoryEntry e;
  // The seven fraction digits and the +02:00 offset are kept exactly as written, with no
  // conversion to UTC.
  e.at = DateTime::parse_rfc3339("2024-05-01T08:30:00.1234567+02:00").value();
  e.profile_id = Uuid::parse(kId).value();
  e.profile_name = "Casa";
  e.ssid = "Red \"5G\"";
  e.ok = false;
  e.message = "permiso denegado o elevación cancelada";
  e.trigger = "auto";
  std::string expected = std::string(R"({"at":"2024-05-01T08:30:00.1234567+02:00","profileId":")") + kId +
                         R"(","profileName":"Casa","ssid":"Red \"5G\"","ok":false,)"
                         R"("message":"permiso denegado o elevación cancelada","trigger":"auto"})";
  EXPECT_EQ(compact(e), expected);
  EXPECT_EQ(read<HistoryEntry>(expected), e);

  // A five-digit year cannot be written in RFC 3339, so the whole list fails to write with a Json
  // error.
  e.at.year = 10000;
  const Result<std::string> failed = json::to_text(std::vector<HistoryEntry>{e});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<CoreError::Json>());
  EXPECT_EQ(failed.error().text(), "year 10000 cannot be written: outside 0 to 9999");
}

TEST(JsonValueTest, ParseKeepsOneOfEachKeyAndWritesBack) {
  // The key "a" occurs twice: the object keeps a single "a" in the place where it first appeared,
  // holding the later value {"c":{}}.
  auto v = json::parse(R"( {"a":1,"b":[true,null,-2,2.5,"x"],"a":{"c":{}}} )");
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->as_object());
  EXPECT_EQ(v->as_object()->size(), 2u);
  EXPECT_EQ(compact(*v), R"({"a":{"c":{}},"b":[true,null,-2,2.5,"x"]})");
  // Empty containers stay on one line even in the indented layout.
  EXPECT_EQ(json::to_text(*v, json::Layout::Indented).value(),
            "{\n  \"a\": {\n    \"c\": {}\n  },\n  \"b\": [\n    true,\n    null,\n    -2,\n    2.5,\n    "
            "\"x\"\n  ]\n}");
  ASSERT_TRUE(v->find("b"));
  EXPECT_EQ(v->find("missing"), nullptr);
  EXPECT_EQ(*v->find("b")->as_array()->at(2).as_i64(), -2);
  // 1e2 is kept as a float (100.0) and -0 as integer 0; 2^64-1 fits the unsigned integer range,
  // while 2^64 is one above it and becomes a double.
  EXPECT_EQ(compact(json::parse("[1e2,-0,18446744073709551615,18446744073709551616]").value()),
            "[100.0,0,18446744073709551615,1.8446744073709552e+19]");
}

TEST(JsonValueTest, WideObjectsKeepOneOfEachKeyToo) {
  // Enough members that repeated keys are found through an index, not a scan.
  std::string doc = "{";
  // Keys cycle through k0 to k39, so each is repeated; the last value for k1 comes from i = 81
  // (after 1 and 41), and for k39 from i = 79.
  for (int i = 0; i < 100; ++i) doc += fmt::format("\"k{}\":{},", i % 40, i);
  doc += "\"k0\":\"last\"}";
  auto v = json::parse(doc);
  ASSERT_TRUE(v) << v.error().text();
  const json::Value::Object& members = *v->as_object();
  ASSERT_EQ(members.size(), 40u);
  // k0 keeps its first position but takes the final "last" value written after the loop.
  EXPECT_EQ(members[0], (json::Value::Member{"k0", "last"}));
  EXPECT_EQ(members[1], (json::Value::Member{"k1", 81}));
  EXPECT_EQ(members[39], (json::Value::Member{"k39", 79}));
}

TEST(JsonValueTest, DescribesValuesInTypeErrors) {
  struct Case {
    json::Value value;
    const char* description;
  };
  const Case cases[] = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {7, "integer `7`"},
      {-7, "integer `-7`"},
      {2.5, "floating point `2.5`"},
      {"a\"b", "string \"a\\\"b\""},
      {json::Value::Array{}, "sequence"},
      {json::Value::Object{}, "map"},
  };
  for (const Case& c : cases) {
    // A string is shown quoted with its inner quote escaped, while arrays and objects are named
    // only by kind, without their contents.
    EXPECT_EQ(json::describe(c.value), c.description);
  }
  EXPECT_EQ(json::from_value<std::uint8_t>(json::Value::Object{}).error().text(),
            "invalid type: map, expected u8");
  EXPECT_EQ(json::from_value<std::uint8_t>(-1).error().text(), "invalid value: integer `-1`, expected u8");
  // A float is refused for an integer field even when it is whole, such as 2.0.
  EXPECT_EQ(json::from_value<std::uint8_t>(2.0).error().text(),
            "invalid type: floating point `2.0`, expected u8");
  EXPECT_EQ(json::from_value<bool>("true").error().text(),
            "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(json::from_value<std::uint8_t>(300).error().text(), "invalid value: integer `300`, expected u8");
  // 4294967296 is 2^32, one above the u32 maximum that is accepted just below.
  EXPECT_EQ(json::from_value<std::uint32_t>(4294967296).error().text(),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(json::from_value<std::uint32_t>(4294967295u).value(), 4294967295u);
  std::string_view three[] = {"a", "b", "c"};
  // Each choice is put in backticks and separated by commas, after "one of".
  EXPECT_EQ(json::one_of(three), "one of `a`, `b`, `c`");
}

// A record of another module, built from the same blocks.
struct Sample {
  // The declaration order in kSampleFields fixes the array layout: alg comes first, then m_kib.
  std::string alg;
  std::uint32_t m_kib = 0;
  bool operator==(const Sample&) const = default;
};
// Each entry ties a JSON key to a member pointer; the member's type decides how its value is read
// and which error text is produced.
constexpr json::Field<Sample> kSampleFields[] = {json::field<&Sample::alg>("alg"),
                                                 json::field<&Sample::m_kib>("m_kib")};
// "struct Sample" is the name that appears in length errors such as "expected struct Sample with 2
// elements".
constexpr json::Record<Sample> kSample{"struct Sample", kSampleFields};
// Gives the readers a way to fill a Sample by handing the source, the target and kSample to
// read_record.
bool json_read(json::Source& src, Sample& out) { return json::read_record(src, out, kSample); }

TEST(JsonRecordTest, OtherModulesRecordsReadTheSameWay) {
  // A record declared from field tables behaves like the built-in ones: unknown keys are skipped,
  // a u32 range check applies, duplicates are refused, and the array form has its length checked.
  check_reads<Sample>({
      {R"({"alg":"argon2id","m_kib":65536,"other":[1]})", "ok"},
      {R"(["argon2id",65536])", "ok"},
      {R"({"alg":"argon2id"})", "missing field `m_kib` at line 1 column 18"},
      {R"({"alg":"a","m_kib":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 29"},
      {R"({"alg":"a","alg":"b"})", "duplicate field `alg` at line 1 column 16", "no parse"},
      {R"(["argon2id"])", "invalid length 1, expected struct Sample with 2 elements at line 1 column 12"},
      {R"(["argon2id",1,2])", "trailing characters at line 1 column 15",
       "invalid length 3, expected fewer elements in array"},
  });
}

}  // namespace
}  // namespace netcore
