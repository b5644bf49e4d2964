// The graphical tests' entry. With DESKTOP_GUI_SECOND_INSTANCE set, the program
// is the second launch of a single-instance test: it must hand over and end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/gtk.hpp"
#include "gui_support.hpp"

int main(int argc, char** argv) {
  if (std::getenv("DESKTOP_GUI_SECOND_INSTANCE") != nullptr) {  // NOLINT(concurrency-mt-unsafe)
    desktop::Builder builder;
    builder.with_single_instance([](desktop::App&, std::vector<std::string>, std::string) {});
    auto app =
        desktop::build_gtk_app(std::move(builder), desktop::gui_testing::page_context(), {argv, argv + argc});
    // Reaching this point means no hand-over happened.
    std::fprintf(stderr, "second instance did not hand over: %s\n",
                 app ? "became the first" : app.error().text().c_str());
    return 3;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
