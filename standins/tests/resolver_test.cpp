/*
 * Checks rewrite_resolver, which edits resolver text so that the nameserver lines tagged # netsh:
 * plus an interface name hold exactly the given servers. Also checks update_resolver_file, which
 * reads a file, passes its text through a function and writes the result back. The first test
 * lists text transformations case by case. The second checks, on real files in a scratch folder,
 * that writing replaces the file, keeps its mode, follows a link and leaves no extra file.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dns_config.hpp"
#include "test_support/scratch.hpp"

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
  // New tagged lines go where the first remaining nameserver line stood, or at the end when there
  // is none, and every other line keeps its place. Tags match the whole name, so xlan0 is not
  // lan0, and an empty tag matches nothing. Only nameserver lines count, never comments. Carriage
  // returns are dropped and a final line feed is added.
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
      {"lines of interfaces that are gone go as well",
       "nameserver 8.8.8.8 # netsh:gone0\nsearch x\nnameserver 8.8.4.4 # netsh:wlan0\n"
       "nameserver 1.0.0.1 # netsh:gone1\n",
       "lan0",
       {"1.1.1.1"},
       "search x\nnameserver 1.1.1.1 # netsh:lan0\nnameserver 8.8.4.4 # netsh:wlan0\n"},
      {"an empty tag names no interface",
       "nameserver 8.8.8.8 # netsh:\n",
       "lan0",
       {},
       "nameserver 8.8.8.8 # netsh:\n"},
  };
  // Interfaces whose name starts with gone count as absent, so their tagged lines are removed
  // while the wlan0 line stays.
  const auto exists = [](std::string_view name) { return !name.starts_with("gone"); };
  for (const auto& c : cases)
    EXPECT_EQ(rewrite_resolver(c.before, c.ifname, c.servers, exists), c.after) << c.name;
}

// A file that is not a mount point is replaced by a rename: readers hold the old
// file or the new one, and a kill leaves one of them. Its mode and owner stay; a
// symbolic link stays a link, its target is replaced.
TEST(Resolver, ReplacesARegularFileByRename) {
  namespace fs = std::filesystem;
  const test_support::ScratchDir scratch;
  const fs::path dir = scratch.path();
  const auto append = [](std::string_view old) { return std::string(old) + "nameserver 9.9.9.9\n"; };
  // Returns the inode number, or 0 when stat fails, so a changed number shows that a different
  // file now holds the path.
  const auto inode = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  };

  const fs::path file = dir / "resolv.conf";
  std::ofstream(file) << "search x\n";
  fs::permissions(file, fs::perms(0640));
  const auto before = inode(file);
  // The inode changes because a new file takes the path, and the 0640 mode is carried over to it.
  ASSERT_TRUE(update_resolver_file(file.string(), dir, append));
  EXPECT_NE(inode(file), before);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));

  const fs::path link = dir / "link.conf";
  fs::create_symlink(file, link);
  // Writing through the link changes its target, which is why resolv.conf ends up with the
  // appended line twice.
  ASSERT_TRUE(update_resolver_file(link.string(), dir, append));
  EXPECT_TRUE(fs::is_symlink(link));

  // A path that does not exist yet is created; the function receives empty text, so the file holds
  // only the appended line.
  ASSERT_TRUE(update_resolver_file((dir / "new.conf").string(), dir, append));

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Servers{"link.conf", "new.conf", "resolv.conf"}));  // no temporary file left
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "search x\nnameserver 9.9.9.9\nnameserver 9.9.9.9\n");
  std::ifstream fresh(dir / "new.conf");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(fresh), {}), "nameserver 9.9.9.9\n");
}

}  // namespace
}  // namespace standins
