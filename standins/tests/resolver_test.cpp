#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dns_config.hpp"

namespace standins {
namespace {

using Servers = std::vector<std::string>;

TEST(Resolver, RewritesOnlyTheInterfacesOwnLines) {
  struct Case {
    const char* name;
    const char* before;
    const char* ifname;
    Servers servers;
    const char* after;
  };
  const std::vector<Case> cases{
      {"empty file",
       "",
       "lan0",
       {"1.1.1.1", "2606:4700:4700::1111"},
       "nameserver 1.1.1.1 # netsh:lan0\nnameserver 2606:4700:4700::1111 # netsh:lan0\n"},
      {"ours go before the other servers, the rest stays",
       "# host file\nsearch example.org\nnameserver 192.0.2.53\noptions edns0\n",
       "lan0",
       {"9.9.9.9"},
       "# host file\nsearch example.org\nnameserver 9.9.9.9 # netsh:lan0\nnameserver 192.0.2.53\noptions "
       "edns0\n"},
      {"old lines of the interface are replaced",
       "nameserver 8.8.8.8 # netsh:lan0\nnameserver 8.8.4.4 # netsh:lan0\nnameserver 192.0.2.53\n",
       "lan0",
       {"9.9.9.9"},
       "nameserver 9.9.9.9 # netsh:lan0\nnameserver 192.0.2.53\n"},
      {"an empty list removes them", "search x\nnameserver 8.8.8.8 # netsh:lan0\n", "lan0", {}, "search x\n"},
      {"another interface's lines stay",
       "nameserver 8.8.8.8 # netsh:wlan0\nnameserver 1.0.0.1 # netsh:lan0\n",
       "lan0",
       {"1.1.1.1"},
       "nameserver 1.1.1.1 # netsh:lan0\nnameserver 8.8.8.8 # netsh:wlan0\n"},
      {"a longer name with the same ending is another interface",
       "nameserver 8.8.8.8 # netsh:xlan0\n",
       "lan0",
       {},
       "nameserver 8.8.8.8 # netsh:xlan0\n"},
      {"no final line feed, carriage returns",
       "domain a\r\nnameserver 10.0.0.1",
       "lan0",
       {"10.0.0.2"},
       "domain a\nnameserver 10.0.0.2 # netsh:lan0\nnameserver 10.0.0.1\n"},
      {"a comment naming us is not a server line",
       "# nameserver 1.2.3.4 # netsh:lan0\n",
       "lan0",
       {},
       "# nameserver 1.2.3.4 # netsh:lan0\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_resolver(c.before, c.ifname, c.servers), c.after) << c.name;
}

}  // namespace
}  // namespace standins
