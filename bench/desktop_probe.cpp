// The program that desktop_bench starts and measures: the GTK application with
// the window "main" and a page, as the program builds them.
//
//   desktop_probe [--page trivial|real] [--show]
//
// With --show, writes "first-script" when the page's first script calls the
// back end (the trivial page does so at once; the real page with its first
// command, or when it has loaded if it sends none). Then writes "ready" once the
// window has been shown and the page has settled, or, hidden (no page is made
// then), once start-up has settled. Ends when its input closes.
#include <brotli/encode.h>
#include <glib-unix.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app_config/app_config.hpp"
#include "desktop/gtk.hpp"
#include "desktop/gtk_testing.hpp"

namespace {

std::atomic<bool> first_seen{false};

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void first_script() {
  if (!first_seen.exchange(true)) say("first-script");
}

struct TrivialPage {
  std::vector<std::vector<std::uint8_t>> packed;
  std::vector<desktop::Asset> assets;
  TrivialPage() {
    const std::pair<const char*, std::string> files[] = {
        {"/index.html",
         "<!doctype html><html lang=\"es\"><head><meta charset=\"UTF-8\"><title>Torvane</title>"
         "<script type=\"module\" crossorigin src=\"/assets/index-Probe000.js\"></script></head>"
         "<body><div id=\"root\">Torvane</div></body></html>"},
        {"/assets/index-Probe000.js", "window.__TORVANE__.invoke('first-script');\n"},
    };
    packed.reserve(std::size(files));
    for (const auto& [path, text] : files) {
      std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
      std::size_t size = out.size();
      BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                            reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
      out.resize(size);
      packed.push_back(std::move(out));
      assets.push_back({path, packed.back(), text.size()});
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  static bool show = false;
  bool real = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--show") == 0) show = true;
    if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc) real = std::strcmp(argv[++i], "real") == 0;
  }
  static TrivialPage trivial;
  desktop::Context context;
  if (real) {
    context = app_config::build_app_context(app_config::page_assets());
  } else {
    desktop::AssetTable table;
    table.assets = trivial.assets;
    context = app_config::build_app_context(table);
  }

  desktop::Builder builder;
  builder.invoke_handler([](desktop::App&, desktop::Invocation call) {
    first_script();
    call.resolve("null");
    return true;
  });
  std::thread driver;
  builder.on_setup([&](desktop::App& app) -> desktop::Result<void> {
    auto window = app.get_window("main");
    if (!window) return desktop::fail("no window");
    // The window makes its page when first shown: hidden, there is none.
    if (show) {
      (void)window->show();
      WebKitWebView* view = desktop::gtk::testing::web_view_of(*window);
      g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_FINISHED) first_script();
                       }),
                       nullptr);
    }
    driver = std::thread([&app] {
      while (show && !first_seen.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // Let the page and the window settle before the memory is read.
      std::this_thread::sleep_for(std::chrono::seconds(3));
      say("ready");
      char c = 0;
      while (::read(STDIN_FILENO, &c, 1) > 0) {
      }
      app.exit(0);
    });
    return {};
  });
  auto app = desktop::build_gtk_app(std::move(builder), std::move(context), {argv, argv + argc});
  if (!app) {
    std::fprintf(stderr, "desktop_probe: %s\n", app.error().text().c_str());
    return 1;
  }
  const int code = (*app)->run();
  if (driver.joinable()) driver.join();
  return code;
}
