/*
 * Helpers for GUI tests that run a real GTK app against a small built-in page. page_context builds
 * a test context holding three brotli-packed files made once by TestPage, with a content policy
 * and the SHA-256 source of one inline script. run_with wraps the builder's setup hook to start a
 * thread that runs the test steps and then exits the app. wait_main, page_call and wait_page_ready
 * reach the main thread and the page from that thread. Reports collects keyed values for tests to
 * wait on, and Child and run_program start other programs.
 */
#include "gui_support.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <future>
#include <thread>

#include "desktop/gtk.hpp"
#include "desktop/gtk_testing.hpp"
#include "test_context.hpp"

extern char** environ;

namespace desktop::gui_testing {

namespace {

std::vector<std::uint8_t> brotli(const std::string& data) {
  // The buffer is sized to the encoder's worst case plus slack; size goes in as the capacity and
  // comes back as the bytes written, which then trims the vector.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                        reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data());
  out.resize(size);
  return out;
}

std::string sha256_source(const std::string& text) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  // length is in and out: it passes the buffer size and receives the digest length, 32 for
  // SHA-256.
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, length);
  // The result has the content-policy hash-source form 'sha256-<base64>'.
  std::string out = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return out;
}

// The page of the tests, kept for the life of the process.
struct TestPage {
  struct File {
    std::string path;
    std::vector<std::uint8_t> packed;
    // The unpacked length, kept beside the packed bytes.
    std::size_t size;
  };
  std::vector<File> files;
  std::vector<Asset> assets;
  std::string hash;
  // Views into hash, valid because the page is a function-local static that lives for the whole
  // process.
  std::vector<std::string_view> hashes;

  TestPage() {
    const std::string html =
        "<!doctype html>\n<html lang=\"es\"><head><meta charset=\"UTF-8\"><title>Torvane</title>\n"
        "<script type=\"module\" crossorigin src=\"/assets/index-Test1234.js\"></script>\n"
        "<link rel=\"stylesheet\" crossorigin href=\"/assets/index-Test5678.css\">\n"
        "</head><body><div id=\"root\">página de prueba</div>\n"
        "<script>window.inlinePlain = true;</script>\n"
        "<script>" +
        std::string(kHashedInlineScript) + "</script>\n</body></html>\n";
    const std::string js =
        "window.pageState = { loadedAt: performance.now(), moduleRan: true };\n"
        "window.__TORVANE__.invoke('first-script', {}).catch(() => {});\n"
        "setTimeout(() => window.__TORVANE__.listen('early', (e) =>\n"
        "  window.__TORVANE__.invoke('report', { event: e.event, payload: e.payload })), 200);\n";
    const std::string css = "body { font-family: sans-serif; }\n#root { color: rgb(1, 2, 3); }\n";
    // Each file is stored brotli-packed with its unpacked size, and the HTML refers to the script
    // and stylesheet by these same paths.
    for (const auto& [path, text] : {std::pair<std::string, std::string>{"/index.html", html},
                                     {"/assets/index-Test1234.js", js},
                                     {"/assets/index-Test5678.css", css}}) {
      files.push_back({path, brotli(text), text.size()});
    }
    // assets are built from files only after all three are added.
    for (const File& f : files) assets.push_back(Asset{f.path, f.packed, f.size});
    hash = sha256_source(kHashedInlineScript);
    hashes.push_back(hash);
  }
};

const TestPage& test_page() {
  // Built once, on first use, and shared by every test in the process.
  static const TestPage page;
  return page;
}

}  // namespace

Context page_context() {
  Context ctx = testing::test_context();
  ctx.config.csp =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: "
      "torvane://localhost";
  const TestPage& page = test_page();
  ctx.assets.assets = page.assets;
  ctx.assets.global_hashes = page.hashes;
  return ctx;
}

void Reports::put(const std::string& key, std::string value) {
  std::lock_guard lock(mutex_);
  values_.emplace(key, std::move(value));
  cv_.notify_all();
}

std::optional<std::string> Reports::wait(const std::string& key, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups; nullopt means the key did not arrive within
  // timeout.
  if (!cv_.wait_for(lock, timeout, [&] { return values_.count(key) > 0; })) return std::nullopt;
  return values_.find(key)->second;
}

std::vector<std::string> Reports::all(const std::string& key) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto [it, end] = values_.equal_range(key); it != end; ++it) out.push_back(it->second);
  return out;
}

int run_with(Builder builder, Context context, const std::function<void(App&)>& steps,
             std::vector<std::string> args) {
  std::thread worker;
  // The original setup hook is moved out and called first by the wrapper, so its failure ends
  // setup before the steps thread starts.
  SetupHook inner = std::move(builder.setup);
  builder.on_setup([&](App& app) -> Result<void> {
    if (inner) {
      if (auto ok = inner(app); !ok) return ok;
    }
    // app and steps are captured by reference; both outlive the thread because run_with joins it
    // after run() returns.
    worker = std::thread([&app, &steps] {
      steps(app);
      app.exit(0);
    });
    return {};
  });
  auto app = build_gtk_app(std::move(builder), std::move(context), std::move(args));
  if (!app) {
    // A failed build is reported as a test failure and returns -1 without running any step.
    ADD_FAILURE() << app.error().text();
    return -1;
  }
  const int code = (*app)->run();
  // worker is not joinable when the setup wrapper never started it, for example after the inner
  // hook failed.
  if (worker.joinable()) worker.join();
  return code;
}

bool wait_main(App& app, const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The condition is checked on the main thread, and a failed dispatch ends the wait as false.
    auto ok = app.run_on_main_thread([&] { return condition(); });
    if (!ok) return false;
    if (*ok) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

Reply page_call(App& app, const std::string& body, std::chrono::milliseconds timeout) {
  // The promise is shared, so the callback can still set it after page_call has timed out and
  // returned.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto answer = promise->get_future();
  auto started = app.run_on_main_thread([&]() -> bool {
    auto window = app.get_window("main");
    if (!window) return false;
    WebKitWebView* view = gtk::testing::web_view_of(*window);
    if (view == nullptr) return false;
    // Serialised in the page: the value's member order survives.
    const std::string wrapped = "const value = await (async () => {\n" + body +
                                "\n})();\nreturn value === undefined ? 'null' : JSON.stringify(value);";
    webkit_web_view_call_async_javascript_function(
        view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // The callback takes ownership of the heap shared_ptr passed as user data, so it is
          // freed on both paths.
          std::unique_ptr<std::shared_ptr<std::promise<Reply>>> p(
              static_cast<std::shared_ptr<std::promise<Reply>>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value == nullptr) {
            (*p)->set_value(std::unexpected(std::string(error != nullptr ? error->message : "no value")));
            g_clear_error(&error);
            return;
          }
          gchar* text = jsc_value_to_string(value);
          std::string json = text != nullptr ? text : "null";
          g_free(text);
          g_object_unref(value);
          (*p)->set_value(std::move(json));
        },
        new std::shared_ptr<std::promise<Reply>>(promise));
    return true;
  });
  // started is empty when the main thread could not run the lambda, and false when there was no
  // main window or web view.
  if (!started || !*started) return std::unexpected(std::string("no page in the main window"));
  if (answer.wait_for(timeout) != std::future_status::ready) return std::unexpected(std::string("timed out"));
  return answer.get();
}

bool wait_page_ready(App& app) {
  auto window = app.get_window("main");
  // The window is shown first. Readiness needs both the bridge object and pageState, which the
  // page's module script sets.
  if (!window || !window->show()) return false;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = page_call(
        app, "return typeof window.__TORVANE__ + ':' + (window.pageState ? 'ready' : 'loading');", 5s);
    // The reply is JSON text, so the expected string arrives in quotes.
    if (r && *r == "\"object:ready\"") return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

Child::Child(const std::vector<std::string>& argv) {
  std::vector<char*> cargs;
  for (const std::string& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
  cargs.push_back(nullptr);
  pid_t pid = 0;
  // pid_ is set only when spawning succeeded, and the destructor acts only on a positive pid.
  if (posix_spawnp(&pid, cargs[0], nullptr, nullptr, cargs.data(), environ) == 0) pid_ = pid;
}

Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

int run_program(const std::vector<std::string>& argv) {
  std::vector<char*> cargs;
  for (const std::string& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
  cargs.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, cargs[0], nullptr, nullptr, cargs.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  // The exit code on a normal exit, otherwise 128 plus the signal number, for example 143 for
  // SIGTERM.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace desktop::gui_testing
