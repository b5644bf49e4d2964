/*
 * Tests HeadlessApp by building it from a Builder and the test context, then acting as the page,
 * another thread or the desktop would: page calls, emitted events, windows, shortcuts, tray menus,
 * dialogs and plug-ins. The main loop only advances when a test calls pump or pump_until, so work
 * posted from other threads stays queued until then, and several tests check exactly that.
 * set_fault and clear_fault inject and remove failures in thread starts, menus and notifications.
 * A task still running when the application is destroyed is checked separately, with a fresh
 * application per case.
 */
#include "desktop/headless.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "test_context.hpp"

namespace desktop {
namespace {

using ::testing::ElementsAre;
using testing::test_context;

// The application commands of these tests: "echo" answers its arguments,
// "fail" rejects, "slow" answers from the pool, "boom" throws on the pool,
// "silent" drops the call.
bool test_commands(App& app, Invocation call) {
  // Names are compared exactly, so "Echo" matches nothing, returns false and is answered as not
  // found.
  const std::string& name = call.command();
  if (name == "echo") {
    // The answer is the arguments written back as compact JSON, with members in the order they
    // were given: the third echo case keeps "z" before "a".
    call.resolve(::json::to_text(call.args()).value());
  } else if (name == "fail") {
    call.reject("perfil no encontrado");
  } else if (name == "slow") {
    // The lambda runs on the blocking pool and its Reply answers the call; when no thread can
    // start, the call fails with the refusal text instead.
    app.respond_blocking(call, [] { return Reply("42"); });
  } else if (name == "boom") {
    // The throw happens on the pool; the call is answered with a "task N panicked with message"
    // error rather than ending the test.
    app.respond_blocking(call, []() -> Reply { throw std::runtime_error("sin memoria"); });
  } else if (name == "needs") {
    // argument_error builds the full text the table expects: "invalid args `profile` for command
    // `needs`: missing field `id`".
    call.reject(call.argument_error("profile", "missing field `id`"));
  } else if (name == "bad-json") {
    // The resolved text is checked as JSON before it reaches the page, so this call ends as
    // "answered with invalid JSON".
    call.resolve("{nope");
  } else if (name == "silent") {
    // dropped without an answer
  } else {
    // False means the command is unknown, so the call fails with "command <name> not found".
    return false;
  }
  return true;
}

class HeadlessTest : public ::testing::Test {
 protected:
  // Every fixture test starts the application first and stops at once if that fails.
  void SetUp() override { ASSERT_TRUE(app.start()); }
  static Builder builder() {
    Builder b;
    b.invoke_handler(test_commands).with_dialogs().with_notifications().with_autostart({"--minimized"});
    // The handler appends to managed state of type vector<string>, so a test must manage one
    // before any press reaches it, or try_state yields null.
    b.with_global_shortcuts([](App& a, const Shortcut& s, ShortcutState state) {
      a.try_state<std::vector<std::string>>()->push_back(s.keys.text() +
                                                         (state == ShortcutState::Pressed ? " down" : " up"));
    });
    // Every close request is vetoed, so request_close("main") still finds the window afterwards.
    b.on_window_event([](App&, Window&, WindowEvent& e) {
      if (e.kind() == WindowEvent::Kind::CloseRequested) e.prevent_close();
    });
    return b;
  }
  HeadlessApp app{builder(), test_context()};
};

TEST_F(HeadlessTest, PageCallsReachTheHandlerOrAreRefused) {
  struct Case {
    const char* command;
    const char* args;
    Reply reply;
  };
  const Case cases[] = {
      {"echo", R"({"id": "a", "n": [1, 2]})", Reply(R"({"id":"a","n":[1,2]})")},
      {"echo", "{}", Reply("{}")},
      {"echo", R"({"z": 1, "a": {"y": true, "b": null}, "m": "ñ\u00e9"})",
       Reply(R"({"z":1,"a":{"y":true,"b":null},"m":"ñé"})")},
      {"fail", "{}", std::unexpected("perfil no encontrado")},
      {"slow", "{}", Reply("42")},
      {"needs", "{}", std::unexpected("invalid args `profile` for command `needs`: missing field `id`")},
      {"bad-json", "{}", std::unexpected("command bad-json answered with invalid JSON")},
      {"silent", "{}", std::unexpected("command silent did not answer")},
      {"nope", "{}", std::unexpected("command nope not found")},
      {"Echo", "{}", std::unexpected("command Echo not found")},
      {"echo", "[1]", std::unexpected("the arguments of command echo must be an object")},
      {"plugin:window|set_size", R"({"width": 10})",
       std::unexpected(R"(plugin:window|set_size not allowed on window "main")")},
      {"plugin:window|close", "{}", std::unexpected(R"(plugin:window|close not allowed on window "main")")},
      {"plugin:window|title", "{}", std::unexpected("plugin:window|title is not available")},
      {"plugin:app|name", "{}", Reply("\"Torvane\"")},
  };
  // The command and its arguments are streamed into each failure message to show which row
  // differed.
  for (const Case& c : cases) {
    EXPECT_EQ(app.page_invoke_wait(c.command, c.args), c.reply) << c.command << " " << c.args;
  }
  // The framework's commands are granted per window.
  EXPECT_EQ(app.page_invoke_wait("plugin:app|name", "{}", "other"),
            Reply(std::unexpected(R"(plugin:app|name not allowed on window "other")")));
}

TEST_F(HeadlessTest, ATaskThatThrowsFailsItsCallWithThePanicText) {
  auto reply = app.page_invoke_wait("boom");
  ASSERT_FALSE(reply);
  EXPECT_THAT(reply.error(), ::testing::MatchesRegex(R"(task [0-9]+ panicked with message "sin memoria")"));

  // spawn_blocking_task hands back a future of a Result, so a task that throws surfaces as an
  // error value, not as an exception from get().
  auto value = app.spawn_blocking_task([] { return 7; });
  EXPECT_EQ(value.get().value(), 7);
  auto thrown = app.spawn_blocking_task([]() -> int { throw 5; });
  auto failure = thrown.get();
  ASSERT_FALSE(failure);
  // A thrown value that is not a std::exception has no message, so the text is only "task N
  // panicked", where N is the id carried in the error.
  EXPECT_EQ(failure.error().text(), "task " + std::to_string(failure.error().id) + " panicked");
}

// No thread can be started: the call that needed one fails with the reason,
// nothing is thrown, and once threads start again the pool works as before.
TEST_F(HeadlessTest, ATaskWithoutAThreadFailsOnlyItsCall) {
  // From here on, every way of starting pool work must fail with this reason wrapped in the
  // refused text.
  app.set_fault(Fault::ThreadStart, "Resource temporarily unavailable");
  const std::string refused =
      "no se pudo iniciar la tarea (Resource temporarily unavailable); vuelva a intentarlo";
  EXPECT_EQ(app.page_invoke_wait("slow"), Reply(std::unexpected(refused)));
  EXPECT_EQ(app.spawn_blocking([] {}).error().text(), refused);
  EXPECT_EQ(app.spawn_serial([] {}).error().text(), refused);
  // The task form also resolves its future with the refusal instead of leaving it pending.
  auto task = app.spawn_blocking_task([] { return 7; }).get();
  ASSERT_FALSE(task);
  EXPECT_EQ(task.error().text(), refused);

  // Once the failure is removed the same calls succeed, so a refused start leaves nothing behind
  // in the pool.
  app.clear_fault(Fault::ThreadStart);
  EXPECT_EQ(app.page_invoke_wait("slow"), Reply("42"));
  EXPECT_EQ(app.spawn_blocking_task([] { return 7; }).get().value(), 7);
}

// A task still running while its application ends may try to start more work
// (an apply behind it, a page call's body): that start is refused with the
// reason, never taken as started, and the end waits for the running task.
TEST(HeadlessEndTest, WorkStartedWhileTheApplicationEndsIsRefused) {
  const std::string refused =
      "no se pudo iniciar la tarea (el programa se está cerrando); vuelva a intentarlo";
  // Each start answers nothing when its task was taken, or what it was answered.
  using Start = std::function<std::optional<std::string>(App&)>;
  // A start counts as taken only when it returns a nonzero id; an error yields its text, and id 0
  // is also reported as an answer.
  auto id_or_error = [](const Result<std::uint64_t>& started) -> std::optional<std::string> {
    if (!started) return started.error().text();
    if (*started == 0) return "started as task 0";
    return std::nullopt;
  };
  struct Case {
    const char* name;
    Start start;
  };
  const Case cases[] = {
      {"spawn_blocking", [&](App& a) { return id_or_error(a.spawn_blocking([] {})); }},
      {"spawn_serial", [&](App& a) { return id_or_error(a.spawn_serial([] {})); }},
      {"spawn_blocking_task",
       [](App& a) -> std::optional<std::string> {
         // get() returns once the task has run or its start was refused.
         auto done = a.spawn_blocking_task([] { return 1; }).get();
         if (done) return std::nullopt;
         return done.error().text();
       }},
      {"respond_serial",
       [](App& a) -> std::optional<std::string> {
         std::promise<Reply> answered;
         auto reply = answered.get_future();
         // The invocation's callback fulfils the promise, so the reply below arrives whether the
         // body ran or was refused.
         a.respond_serial(make_invocation("apply_profile", ::json::Value::Object{}, "main",
                                          [&](Reply r) { answered.set_value(std::move(r)); }),
                          [] { return Reply("null"); });
         // Blocks until respond_serial answers the invocation one way or the other.
         Reply got = reply.get();
         if (got) return std::nullopt;
         return got.error();
       }},
  };
  for (const Case& c : cases) {
    // A new application per case, never started, so destroying it is the only way the end begins.
    auto app = std::make_unique<HeadlessApp>(Builder{}, test_context());
    std::promise<void> running;
    std::optional<std::string> answer;
    // The task keeps a raw pointer, because the unique_ptr is reset while the task is still
    // running.
    ASSERT_TRUE(app->spawn_blocking([&, raw = app.get()] {
      running.set_value();
      // Starts until a start is not taken: the application has begun to end.
      for (;;) {
        answer = c.start(*raw);
        if (answer) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    })) << c.name;
    // Reset happens only after the task is running, so the end always overlaps the retry loop.
    running.get_future().wait();
    app.reset();  // returns once the task above has ended
    // The remembered answer must be exactly the refusal, not some other error.
    EXPECT_EQ(answer, refused) << c.name;
  }
}

TEST_F(HeadlessTest, EventsReachListenersFromAnyThread) {
  // The listener id is kept so the page can unlisten by that id further down.
  auto id = app.page_listen("apply-finished");
  ASSERT_TRUE(id);
  ASSERT_TRUE(app.page_listen("navigate"));
  std::thread worker([&] {
    // Emitting from a worker thread succeeds at once; delivery to the page waits for the main
    // loop.
    EXPECT_TRUE(app.emit("apply-finished", R"({"id":"x","message":null,"ok":true})"));
    EXPECT_TRUE(app.emit("ssid-changed", "\"Casa\""));  // nobody listens
  });
  worker.join();
  // pump_until turns the loop until the first event shows up or it gives up.
  ASSERT_TRUE(app.pump_until([&] { return !app.page_events().empty(); }));
  // One more turn shows that nothing else arrives: "ssid-changed" has no listener.
  app.pump();
  EXPECT_THAT(app.page_events(),
              ElementsAre(EmittedEvent{"apply-finished", R"({"id":"x","message":null,"ok":true})"}));
  // emitted() records every emit, including the one nobody heard.
  EXPECT_EQ(app.emitted().size(), 2u);

  // The page itself may emit to every listener, and stop listening.
  EXPECT_EQ(app.page_invoke_wait("plugin:event|emit", R"({"event":"navigate","payload":"diagnostics"})"),
            Reply("null"));
  // The payload written by the page is delivered as JSON text, hence the quoted string.
  EXPECT_EQ(app.page_events().back(), (EmittedEvent{"navigate", "\"diagnostics\""}));
  EXPECT_EQ(app.page_invoke_wait("plugin:event|unlisten",
                                 R"({"event":"apply-finished","eventId":)" + std::to_string(*id) + "}"),
            Reply("null"));
  ASSERT_TRUE(app.emit("apply-finished", "null"));
  app.pump();
  // After unlistening, a new "apply-finished" no longer reaches the page, so the count stays at
  // two.
  EXPECT_EQ(app.page_events().size(), 2u);

  EXPECT_EQ(app.emit("bad name", "null").error().text(), "invalid event name \"bad name\"");
  EXPECT_EQ(app.emit("navigate", "{oops").error().text(), "the payload of event navigate is not JSON");
  // An empty event name is refused when the call's arguments are checked.
  EXPECT_EQ(
      app.page_invoke_wait("plugin:event|listen", R"({"event":"","handler":1})"),
      Reply(std::unexpected("invalid args for command plugin:event|listen: `event` must be an event name")));
}

// A held event waits, the last of its kind, for the first page that listens
// for it, unless an event that undoes it comes first; others are not held.
TEST(HeadlessHeldEventTest, TheLastOneWaitsForAListenerUnlessDropped) {
  Builder builder;
  // Both events are held, and "finished" drops either one when it is emitted.
  builder.hold_event("suggested", {"finished"}).hold_event("started", {"finished"});
  HeadlessApp app{std::move(builder), test_context()};
  ASSERT_TRUE(app.start());
  // Traced: "a" is replaced by "b", "finished" drops "b" and "x", "changed" is not held, then "c"
  // is held, so only "c" is left waiting.
  for (const auto& [event, payload] : {std::pair{"suggested", "\"a\""},
                                       {"suggested", "\"b\""},
                                       {"started", "\"x\""},
                                       {"finished", "null"},
                                       {"changed", "\"Casa\""},
                                       {"suggested", "\"c\""}}) {
    ASSERT_TRUE(app.emit(event, payload));
  }
  app.pump();
  // Listening for all four delivers only the held "c"; events emitted before any listener are
  // otherwise lost.
  for (const char* event : {"suggested", "started", "finished", "changed"})
    ASSERT_TRUE(app.page_listen(event));
  EXPECT_THAT(app.page_events(), ElementsAre(EmittedEvent{"suggested", "\"c\""}));

  // Handed over once; a listener that registers again gets nothing more.
  ASSERT_TRUE(app.page_listen("suggested"));
  // Emitted once a page listens, "d" is delivered normally instead of being held.
  ASSERT_TRUE(app.emit("suggested", "\"d\""));
  ASSERT_TRUE(app.pump_until([&] { return app.page_events().size() == 2; }));
  EXPECT_THAT(app.page_events(),
              ElementsAre(EmittedEvent{"suggested", "\"c\""}, EmittedEvent{"suggested", "\"d\""}));
}

TEST_F(HeadlessTest, MainThreadCallsFromOtherThreadsWaitForTheLoop) {
  std::atomic<bool> done{false};
  Result<int> result = 0;
  std::thread worker([&] {
    // run_on_main_thread blocks the worker until the loop runs the lambda, then returns its value.
    result = app.run_on_main_thread([&] {
      EXPECT_TRUE(app.is_main_thread());
      return 41 + 1;
    });
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // After 50 ms the call is still waiting, so nothing ran the lambda outside the loop.
  EXPECT_FALSE(done.load());  // nothing runs until the loop turns
  ASSERT_TRUE(app.pump_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(result.value(), 42);
}

TEST(HeadlessLoopTest, RunEndsWithTheExitCodeAndReleasesWaitingCallers) {
  auto app = std::make_unique<HeadlessApp>(Builder{}, test_context());
  std::thread quitter([&] {
    // Waiting for a main-thread call first makes sure run() is already turning the loop before
    // exit(3).
    EXPECT_TRUE(app->run_on_main_thread([] {}));
    app->exit(3);
  });
  EXPECT_EQ(app->run(), 3);
  quitter.join();
  // Once run() has returned, post fails with an error instead of queueing work that would never
  // run.
  EXPECT_EQ(app->post([] {}).error().text(), "the event loop has ended");
  std::thread late([&] {
    // A caller arriving after the end is answered at once and is not left blocking.
    auto r = app->run_on_main_thread([] { return 1; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "the event loop has ended");
  });
  late.join();
}

TEST(HeadlessLoopTest, ASetupErrorEndsRunWithOne) {
  Builder b;
  b.on_setup([](App&) -> Result<void> { return fail("no hay directorio de configuración"); });
  HeadlessApp app(std::move(b), test_context());
  // An error from the setup hook ends run() with code 1.
  EXPECT_EQ(app.run(), 1);
}

TEST_F(HeadlessTest, WindowsAreCreatedHiddenAndCloseRequestsCanBePrevented) {
  // A builder's application comes with a "main" window, hidden and 980 wide, until something shows
  // it.
  auto win = app.window("main");
  ASSERT_TRUE(win);
  EXPECT_FALSE(win->visible());
  EXPECT_EQ(win->config().width, 980);
  ASSERT_TRUE(win->show());
  ASSERT_TRUE(win->set_focus());
  EXPECT_TRUE(win->visible());
  EXPECT_TRUE(win->focused());
  // True means the window was found and the request was delivered; the hook then kept the window.
  EXPECT_TRUE(app.request_close("main"));  // the hook prevents it
  EXPECT_TRUE(app.get_window("main"));

  HeadlessApp plain(Builder{}, test_context());
  ASSERT_TRUE(plain.start());
  // Without any window configuration there is no "main", so the request reports false.
  EXPECT_FALSE(plain.request_close("main"));
  EXPECT_EQ(plain.get_window("main"), nullptr);
}

TEST_F(HeadlessTest, ShortcutsAreRegisteredOnceAndPressesReachTheHandler) {
  // Managing the vector first lets the shortcut handler in builder() record presses.
  app.manage(std::make_shared<std::vector<std::string>>());
  auto first = parse_shortcut("CmdOrCtrl+Alt+1");
  auto second = parse_shortcut("Ctrl+Alt+2");
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(app.register_shortcut(*first));
  // Keys are normalized, so "alt+ctrl+1" equals "CmdOrCtrl+Alt+1" and counts as a duplicate.
  EXPECT_EQ(app.register_shortcut(*parse_shortcut("alt+ctrl+1")).error().text(),
            "Ctrl+Alt+1 is already registered");
  // Marks the keys as held by another program, so registering them fails with that reason.
  app.take_shortcut_elsewhere("Ctrl+Alt+2");
  EXPECT_EQ(app.register_shortcut(*second).error().text(), "Ctrl+Alt+2 is taken by another program");

  app.press_shortcut("Ctrl+Alt+1", ShortcutState::Pressed);
  app.press_shortcut("Ctrl+Alt+1", ShortcutState::Released);
  // A press of keys that are not registered never reaches the handler.
  app.press_shortcut("Ctrl+Alt+3", ShortcutState::Pressed);  // not registered
  EXPECT_THAT(*app.try_state<std::vector<std::string>>(), ElementsAre("Ctrl+Alt+1 down", "Ctrl+Alt+1 up"));

  // Registration from another thread waits for the main thread.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    // Called off the main thread, both calls block until the loop runs them, hence pump_until
    // below.
    EXPECT_TRUE(app.unregister_all_shortcuts());
    EXPECT_TRUE(app.register_shortcut(*first));
    done = true;
  });
  ASSERT_TRUE(app.pump_until([&] { return done.load(); }));
  worker.join();
  // Unregistering all and registering one again leaves exactly one shortcut.
  EXPECT_EQ(app.shortcuts().size(), 1u);

  HeadlessApp without(Builder{}, test_context());
  // A plain builder has no shortcut plug-in, so registering fails with that text.
  EXPECT_EQ(without.register_shortcut(*first).error().text(),
            "the global-shortcut plug-in is not registered");
}

TEST_F(HeadlessTest, TrayMenusAreSetOnTheMainThread) {
  TrayIconOptions options;
  options.id = "main";
  options.tooltip = "Torvane";
  options.menu.entries = {MenuEntry::item("header", "Torvane", false), MenuEntry::separator(),
                          MenuEntry::item("quit", "Salir")};
  std::vector<std::string> clicks;
  options.on_menu_event = [&](App&, const MenuEvent& e) { clicks.push_back(e.id); };
  ASSERT_TRUE(app.create_tray_icon(options));
  // A second icon with the same id is refused.
  EXPECT_EQ(app.create_tray_icon(options).error().text(), "a tray icon with the id \"main\" exists");
  ASSERT_TRUE(app.tray_by_id("main"));
  EXPECT_EQ(app.tray_by_id("other"), nullptr);

  const Menu rebuilt{
      {MenuEntry::check("profile:1", "Casa  ·  DHCP", true, true, parse_accelerator("Ctrl+Alt+1").value())}};
  std::atomic<bool> set{false};
  std::thread worker([&] {
    EXPECT_TRUE(app.tray_by_id("main")->set_menu(rebuilt));
    EXPECT_TRUE(app.tray_by_id("main")->set_tooltip("Torvane · Casa"));
    set = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // Changes made from a worker are queued, so the old menu stays until the main thread turns.
  EXPECT_EQ(app.tray("main")->menu(), options.menu);  // not yet: the main thread has not turned
  ASSERT_TRUE(app.pump_until([&] { return set.load(); }));
  worker.join();
  EXPECT_EQ(app.tray("main")->menu(), rebuilt);
  EXPECT_EQ(app.tray("main")->tooltip(), "Torvane · Casa");

  // click_menu delivers the entry's id to the icon's on_menu_event.
  app.click_menu("main", "quit");
  EXPECT_THAT(clicks, ElementsAre("quit"));
  app.set_fault(Fault::SetMenu, "no menu");
  // With the menu failure injected, set_menu returns its reason.
  EXPECT_EQ(app.tray_by_id("main")->set_menu(rebuilt).error().text(), "no menu");
}

TEST_F(HeadlessTest, DialogsAnswerThroughTheBridge) {
  const std::string options =
      R"({"options":{"defaultPath":"perfiles.torvane","filters":[{"name":"Torvane","extensions":["torvane"]}]}})";
  // Each prepared answer serves one dialog only; the next dialog, with none prepared, is answered
  // null as cancelled.
  app.answer_next_dialog(std::vector<std::string>{"/home/u/perfiles.torvane"});
  EXPECT_EQ(app.page_invoke_wait("plugin:dialog|save", options), Reply("\"/home/u/perfiles.torvane\""));
  EXPECT_EQ(app.page_invoke_wait("plugin:dialog|save", options), Reply("null"));  // cancelled
  app.answer_next_dialog(std::vector<std::string>{"/tmp/a \"b\".torvane"});
  EXPECT_EQ(app.page_invoke_wait("plugin:dialog|open", R"({"options":{"multiple":false}})"),
            Reply(R"("/tmp/a \"b\".torvane")"));
  app.answer_next_dialog(std::vector<std::string>{"/a", "/b"});
  EXPECT_EQ(app.page_invoke_wait("plugin:dialog|open", R"({"options":{"multiple":true}})"),
            Reply(R"(["/a","/b"])"));
  // Arguments are checked before anything is shown, so this call is not among the four dialogs
  // recorded below.
  EXPECT_EQ(app.page_invoke_wait("plugin:dialog|open", R"({"options":{"filters":7}})"),
            Reply(std::unexpected("invalid args for command plugin:dialog|open: `filters` must be a list")));

  const auto shown = app.dialogs_shown();
  ASSERT_EQ(shown.size(), 4u);
  // The first dialog's options are kept as parsed: default path and one filter.
  EXPECT_EQ(shown[0].default_path, "perfiles.torvane");
  ASSERT_EQ(shown[0].filters.size(), 1u);
  EXPECT_EQ(shown[0].filters[0].name, "Torvane");
  EXPECT_THAT(shown[0].filters[0].extensions, ElementsAre("torvane"));
}

TEST_F(HeadlessTest, PluginsRecordAndFail) {
  ASSERT_TRUE(app.notify({"Torvane", "Perfil «Casa» aplicado"}));
  app.set_fault(Fault::Notify, "no notification server");
  // A failed notification is not recorded, so the list holds only the first.
  EXPECT_EQ(app.notify({"Torvane", "x"}).error().text(), "no notification server");
  EXPECT_THAT(app.notifications(), ElementsAre(Notification{"Torvane", "Perfil «Casa» aplicado"}));

  // Autostart starts out disabled for this context, and the state follows enable and disable.
  EXPECT_EQ(app.autostart_is_enabled().value(), false);
  ASSERT_TRUE(app.autostart_enable());
  EXPECT_EQ(app.autostart_is_enabled().value(), true);
  ASSERT_TRUE(app.autostart_disable());
  EXPECT_EQ(app.autostart_is_enabled().value(), false);

  HeadlessApp bare(Builder{}, test_context());
  // A bare builder registers no plug-ins, and each plug-in call names the one missing.
  EXPECT_EQ(bare.notify({"a", "b"}).error().text(), "the notification plug-in is not registered");
  EXPECT_EQ(bare.autostart_enable().error().text(), "the autostart plug-in is not registered");
  EXPECT_EQ(bare.page_invoke_wait("plugin:dialog|open"),
            Reply(std::unexpected("the dialog plug-in is not registered")));
}

TEST_F(HeadlessTest, ManagedStateKeepsTheFirstValuePerType) {
  EXPECT_EQ(app.try_state<int>(), nullptr);
  EXPECT_TRUE(app.manage(std::make_shared<int>(1)));
  // A second value of the same type is refused and the first stays.
  EXPECT_FALSE(app.manage(std::make_shared<int>(2)));
  EXPECT_EQ(*app.try_state<int>(), 1);
}

TEST_F(HeadlessTest, ASecondLaunchReachesTheCallback) {
  HeadlessApp single(
      Builder{}.with_single_instance([](App& a, std::vector<std::string> args, std::string cwd) {
        // args.at(1) assumes the second launch passed at least two arguments.
        a.manage(std::make_shared<std::string>(cwd + ":" + args.at(1)));
      }),
      test_context());
  ASSERT_TRUE(single.start());
  // Simulates a second launch with its arguments and working folder; the callback runs before
  // launch_again returns.
  single.launch_again({"torvane", "--minimized"}, "/home/u");
  EXPECT_EQ(*single.try_state<std::string>(), "/home/u:--minimized");
}

}  // namespace
}  // namespace desktop
