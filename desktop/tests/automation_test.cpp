// The automation switch and the inspector server addresses it may use.
#include "automation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace desktop::automation {
namespace {

// The cases show that spaces and tabs around the value are trimmed and case is ignored, but a
// newline is not trimmed. An unset or blank value is Off, and anything outside the two word lists
// is Unrecognised rather than Off.
TEST(AutomationTest, OnlyAnExplicitYesTurnsTheSwitchOn) {
  struct Case {
    std::optional<const char*> value;
    Switch expected;
  };
  const Case cases[] = {
      {"1", Switch::On},
      {"true", Switch::On},
      {"yes", Switch::On},
      {"on", Switch::On},
      {"TRUE", Switch::On},
      {"Yes", Switch::On},
      {" on\t", Switch::On},
      {std::nullopt, Switch::Off},
      {"", Switch::Off},
      {"  ", Switch::Off},
      {"0", Switch::Off},
      {"false", Switch::Off},
      {"no", Switch::Off},
      {"off", Switch::Off},
      {"False", Switch::Off},
      {" OFF ", Switch::Off},
      {"2", Switch::Unrecognised},
      {"01", Switch::Unrecognised},
      {"y", Switch::Unrecognised},
      {"enabled", Switch::Unrecognised},
      {"yes please", Switch::Unrecognised},
      {"1\n", Switch::Unrecognised},
      {"true;", Switch::Unrecognised},
  };
  for (const Case& c : cases) {
    // Keeps an unset case as nullopt rather than an empty view, so unset and "" reach read_switch
    // as distinct inputs.
    const auto value = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
    EXPECT_EQ(read_switch(value), c.expected) << (c.value ? *c.value : "(unset)");
  }
}

TEST(AutomationTest, OnlyANumericLoopbackAddressIsTaken) {
  // The shared texts are compared whole against the error text. An empty expected text means the
  // address must be accepted.
  const std::string not_loopback = "not a loopback address (127.0.0.0/8 or [::1])";
  const std::string not_numeric = "not a numeric IPv4 address or a bracketed IPv6 one";
  const std::string bad_port = "the port is not a number from 1 to 65535";
  struct Case {
    const char* address;
    std::string refused;  // empty when taken
  };
  const Case cases[] = {
      {"127.0.0.1:9222", ""},
      {"127.1.2.3:1", ""},
      {"127.255.255.255:65535", ""},
      {"[::1]:9222", ""},
      {"[0:0:0:0:0:0:0:1]:9222", ""},
      {"0.0.0.0:9222", not_loopback},
      {"192.0.2.2:9222", not_loopback},
      {"10.0.0.1:9222", not_loopback},
      {"128.0.0.1:9222", not_loopback},
      {"[::]:9222", not_loopback},
      {"[fd00::2]:9222", not_loopback},
      {"[::ffff:127.0.0.1]:9222", not_loopback},
      {"[127.0.0.1]:9222", "not a numeric IPv6 address between the brackets"},
      {"[::1%lo]:9222", "not a numeric IPv6 address between the brackets"},
      {":::9222", not_numeric},
      {"::1:9222", not_numeric},
      {"localhost:9222", not_numeric},
      {"127.1:9222", not_numeric},
      {"0x7f.0.0.1:9222", not_numeric},
      {"127.0.0.01:9222", not_numeric},
      {" 127.0.0.1:9222", not_numeric},
      {":9222", not_numeric},
      {"127.0.0.1", "no port"},
      {"", "no port"},
      {"127.0.0.1:", bad_port},
      {"127.0.0.1:0", bad_port},
      {"127.0.0.1:65536", bad_port},
      {"127.0.0.1:+80", bad_port},
      {"127.0.0.1:80 ", bad_port},
      {"127.0.0.1:000080", bad_port},
      {"[::1]", bad_port},
  };
  for (const Case& c : cases) {
    auto checked = check_inspector_address(c.address);
    // Turns success into an empty string, so one comparison checks both that an address was
    // accepted and the exact refusal text.
    EXPECT_EQ(checked ? std::string() : checked.error().text(), c.refused) << c.address;
  }
}

}  // namespace
}  // namespace desktop::automation
