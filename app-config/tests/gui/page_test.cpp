// The program's own page, as built and stored, in the real window under the
// real policy: its script runs and its style sheet applies.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "app_config/app_config.hpp"
#include "desktop/gtk.hpp"
#include "gui_support.hpp"

namespace app_config {
namespace {

using namespace desktop::gui_testing;

TEST(StoredPageTest, RunsInTheWindowUnderThePolicy) {
  desktop::Context context = build_app_context(page_assets());
  ASSERT_TRUE(context.default_window_icon);
  const int code = run_with(desktop::Builder{}, std::move(context), [](desktop::App& app) {
    // The window makes its page when it is first shown.
    auto window = app.get_window("main");
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->show());
    const std::string ready = R"(["object",true,1,"#2563eb","torvane://localhost/index.html"])";
    desktop::Reply state;
    // The page is ready once its script has drawn into #root and its style sheet
    // applies; the script may draw before the sheet has loaded.
    for (int i = 0; i < 200; ++i) {
      state = page_call(app, R"(
          const root = document.getElementById('root');
          return [typeof window.__TORVANE__, root !== null && root.childElementCount > 0, document.styleSheets.length,
                  getComputedStyle(document.documentElement).getPropertyValue('--brand').trim(), location.href];)");
      if (state && *state == ready) break;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(text(state), ready);
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace app_config
