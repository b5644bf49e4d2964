// A name that someone else chose (a profile's, a Wi-Fi network's) as our own
// texts show it: the tray menu, its tooltip and the notifications.
#pragma once

#include <string>
#include <string_view>

namespace torvane {

// The name in an isolate of its own (between U+2068 and U+2069) and on one line,
// so that the text around it reads the same whatever the name holds. Only for
// display: what is stored and what the page receives keep the name as it is.
std::string shown_name(std::string_view name);

}  // namespace torvane
