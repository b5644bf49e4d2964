#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "inet.hpp"
#include "ipv4_config.hpp"

namespace standins {
namespace {

// What is read back before a change is what a failed change puts back: each address
// with its prefix, each default route with the words that make it, no reported state.
TEST(Ipv4State, ReadsAddressesAndDefaultRoutesFromIpOutput) {
  const std::string addresses =
      "2: lan0    inet 10.77.0.10/24 brd 10.77.0.255 scope global lan0\\       valid_lft forever preferred_lft "
      "forever\n"
      "2: lan0    inet 192.168.5.1/32 scope global secondary lan0\\       valid_lft forever preferred_lft forever\n"
      "2: lan0    inet 10.1.2.3/33 scope global lan0\n";
  const std::string routes =
      "default via 10.77.0.1 proto dhcp src 10.77.0.10 metric 100 onlink linkdown\n"
      "default via 192.168.5.254 \n"
      "10.77.0.0/24 proto kernel scope link src 10.77.0.10\n";
  const auto state = parse_ipv4_state(addresses, routes);
  const std::vector<std::pair<std::uint32_t, int>> expected_addresses{{*parse_ipv4("10.77.0.10"), 24},
                                                                      {*parse_ipv4("192.168.5.1"), 32}};
  EXPECT_EQ(state.addresses, expected_addresses);
  const std::vector<std::vector<std::string>> expected_routes{
      {"via", "10.77.0.1", "proto", "dhcp", "src", "10.77.0.10", "metric", "100", "onlink"},
      {"via", "192.168.5.254"}};
  EXPECT_EQ(state.default_routes, expected_routes);

  const auto empty = parse_ipv4_state("", "");
  EXPECT_TRUE(empty.addresses.empty());
  EXPECT_TRUE(empty.default_routes.empty());
}

}  // namespace
}  // namespace standins
