// Running the GTK framework in a test: a small page of the tests' own, the
// application on the main thread and the test's steps on a thread beside it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app.hpp"

namespace desktop::gui_testing {

using namespace std::chrono_literals;

// The page's inline script that the policy admits by its hash.
inline constexpr const char* kHashedInlineScript = "window.inlineHashed = true;";

// The test page as an asset table: index.html, one module script and one
// style sheet, plus one inline script blocked by the policy and one admitted.
Context page_context();

// Values that the page or the handlers report, by key.
class Reports {
 public:
  void put(const std::string& key, std::string value);
  std::optional<std::string> wait(const std::string& key, std::chrono::milliseconds timeout = 10s);
  std::vector<std::string> all(const std::string& key);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::multimap<std::string, std::string> values_;
};

// Builds the GTK application, runs `steps` on a thread of its own once setup
// has run, and ends the loop when they return. Returns the loop's exit code.
int run_with(Builder builder, Context context, const std::function<void(App&)>& steps,
             std::vector<std::string> args = {"desktop-gui-test"});

// Waits until `condition`, checked on the main thread, holds.
bool wait_main(App& app, const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);

// Runs the body of an async function in the page of window "main" and gives
// its JSON result, or the error it was rejected with.
Reply page_call(App& app, const std::string& body, std::chrono::milliseconds timeout = 10s);

// A reply as text for comparing: the JSON, or "error: " and the error text.
inline std::string text(const Reply& reply) { return reply ? *reply : "error: " + reply.error(); }

// Shows the window "main" (its page is made when it is first shown) and waits
// until the page has loaded and its bridge is in place.
bool wait_page_ready(App& app);

// A program that the test starts and ends (SIGTERM, then waits for it).
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  int pid_ = 0;
};

// Runs a program and gives its exit code.
int run_program(const std::vector<std::string>& argv);

}  // namespace desktop::gui_testing
