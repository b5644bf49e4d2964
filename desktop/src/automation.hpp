// Driving the page from outside (WebDriver through WebKit's inspector server),
// which only tests do: the switch that allows it and the addresses its server
// may listen on.
#pragma once

#include <optional>
#include <string_view>

#include "desktop/context.hpp"

namespace desktop::automation {

// The switch's environment variable.
inline constexpr const char* kSwitchVariable = "TORVANE_WEBDRIVER";

enum class Switch { On, Off, Unrecognised };

// The switch's value (none when the variable is unset). Only an explicit yes
// (1, true, yes, on) turns it on; 0, false, no, off and blank are off, and any
// other value is off as well, but worth a warning. Letter case and surrounding
// blanks do not count.
Switch read_switch(std::optional<std::string_view> value);

// An inspector server address that may be used: "A.B.C.D:PORT" with a numeric
// address in 127.0.0.0/8, or "[::1]:PORT"; the port from 1 to 65535. Names are
// refused (one may resolve to any address), and so is any other form; the
// error is the reason.
Result<void> check_inspector_address(std::string_view address);

}  // namespace desktop::automation
