// The start-up tests set the Wi-Fi watcher going, and it runs for the life of the
// process, as in the program. Like the program, the test process then ends
// without destroying the statics that thread still uses (the log registry, the
// core's logger lock): returning from main would tear them down under it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int code = RUN_ALL_TESTS();
  std::fflush(nullptr);
  std::_Exit(code);
}
