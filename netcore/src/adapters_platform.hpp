// The platform's interface enumeration behind the adapter listing.
#pragma once

#include <vector>

#include "adapters_map.hpp"

namespace netcore::platform {

// Every interface in the system's order, with the ARP answers the gateway rule
// needs already asked. A failed enumeration gives no interfaces.
std::vector<InterfaceRecord> enumerate_interfaces();

}  // namespace netcore::platform
