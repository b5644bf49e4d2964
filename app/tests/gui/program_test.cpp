// The real program under Xvfb with a tray host (trayer): what a user sees of
// start-up, a second launch and closing the window. Each test runs in a display,
// session bus and HOME of its own (test-support/run-graphical).
#include <gtest/gtest.h>

#include <algorithm>

#include "program_support.hpp"

namespace torvane {
namespace {

using namespace gui_testing;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.open()) << "needs a display: run under test-support/run-graphical";
    ASSERT_TRUE(tray_host.pid() > 0);
  }

  XView x;
  Process tray_host{kTrayHost};
};

TEST_F(ProgramTest, MinimizedStartShowsNoWindowAndPutsTheIconInTheTray) {
  Process program({kProgram, "--minimized"});
  ASSERT_TRUE(eventually([&] { return x.tray_icons() == 1; }));
  // Setup is over once the icon is there; give a late window a moment to show.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(x.main_window_mapped());
  EXPECT_TRUE(program.running());
  const auto threads = thread_names(program.pid());
  EXPECT_EQ(std::count(threads.begin(), threads.end(), "ssid-watcher"), 1);
}

TEST_F(ProgramTest, ASecondLaunchShowsTheWindowAndEndsWithZero) {
  Process program({kProgram, "--minimized"});
  ASSERT_TRUE(eventually([&] { return x.tray_icons() == 1; }));
  ASSERT_FALSE(x.main_window_mapped());

  // The elevated worker is not a second launch: it runs (and fails here, with
  // no payload) instead of handing over.
  Process worker({kProgram, "--minimized", "--apply"});
  EXPECT_EQ(worker.wait_exit(30s), 1);
  EXPECT_FALSE(x.main_window_mapped());

  Process second({kProgram, "--minimized"});
  EXPECT_EQ(second.wait_exit(30s), 0);
  EXPECT_TRUE(eventually([&] { return x.main_window_mapped(); }));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(x.tray_icons(), 1);
  EXPECT_TRUE(program.running());
}

TEST_F(ProgramTest, ClosingHidesTheWindowAndTheProgramLivesOn) {
  Process program({kProgram});
  ASSERT_TRUE(eventually([&] { return x.main_window_mapped(); }));
  ASSERT_TRUE(eventually([&] { return x.tray_icons() == 1; }));

  for (auto w : x.toplevels_named(kTitle)) x.request_close(w);
  EXPECT_TRUE(eventually([&] { return !x.main_window_mapped(); }));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(program.running());
  EXPECT_EQ(x.tray_icons(), 1);

  // The same window comes back.
  const auto before = x.toplevels_named(kTitle);
  Process second({kProgram});
  EXPECT_EQ(second.wait_exit(30s), 0);
  EXPECT_TRUE(eventually([&] { return x.main_window_mapped(); }));
  EXPECT_EQ(x.toplevels_named(kTitle), before);
}

}  // namespace
}  // namespace torvane
