#include "test_support/scratch.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace test_support {
namespace {

namespace fs = std::filesystem;

// A folder that its test made unreadable still goes with everything in it.
TEST(ScratchDir, RemovesEverythingEvenWhatTheTestLockedAway) {
  fs::path kept;
  {
    ScratchDir dir;
    kept = dir.path();
    fs::create_directories(dir / "a" / "b");
    write_file(dir / "a" / "b" / "file", "x");
    fs::permissions(dir.path(), fs::perms::none);
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(ScratchDir, EveryoneMayEnterOnlyWhenAsked) {
  const ScratchDir own;
  const ScratchDir shared(ScratchDir::Access::Everyone);
  EXPECT_EQ(fs::status(own.path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(shared.path()).permissions(), fs::perms(0755));
}

// A death test's child ends without running destructors; its folders must not
// pile up in the temporary folder run after run.
TEST(ScratchDir, AChildThatEndsAtOnceLeavesNoFolderBehind) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    ScratchDir first;
    ScratchDir second;
    write_file(second / "file", "x");
    const std::string paths = first.path().string() + "\n" + second.path().string() + "\n";
    (void)!::write(pipe_fds[1], paths.data(), paths.size());
    end_child(7);
  }
  ::close(pipe_fds[1]);
  std::string paths;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) paths.append(buffer, got);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  const auto split = paths.find('\n');
  ASSERT_NE(split, std::string::npos) << paths;
  EXPECT_FALSE(fs::exists(paths.substr(0, split)));
  EXPECT_FALSE(fs::exists(paths.substr(split + 1, paths.size() - split - 2)));
}

// The memory check is what tells a bounded read from one that takes in a whole
// file: it must see a child that grows, and a child's exception must not run the
// rest of the test program in the child.
TEST(TextFromChild, ReportsGrowthAndExceptions) {
  const auto touch = [] {
    const std::string big(std::size_t{96} << 20, 'x');
    const volatile char middle = big[big.size() / 2];
    (void)middle;
  };
  // Where the system does not tell (or under ThreadSanitizer), nothing is added.
  const std::string grown = peak_growth_mib(touch) > 0 ? "xx (peak memory grew by " : "xx";
  struct Case {
    const char* what;
    std::function<std::string()> body;
    std::string text;
  };
  const Case cases[] = {
      {"stays small", [] { return std::string("ok"); }, "ok"},
      {"touches 96 MiB",
       [] {
         std::string big(std::size_t{96} << 20, 'x');
         return std::string(big.substr(0, 2));
       },
       grown},
      {"throws", []() -> std::string { throw std::runtime_error("boom"); }, "threw boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_from_child_within(32, c.body).substr(0, c.text.size()), c.text);
  }
}

}  // namespace
}  // namespace test_support
