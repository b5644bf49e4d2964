// The window, the served page, the page bridge and single instance, on GTK and
// WebKitGTK under Xvfb.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "desktop/gtk.hpp"
#include "desktop/gtk_testing.hpp"
#include "gui_support.hpp"
#include "test_support/scratch.hpp"

namespace desktop {
namespace {

using namespace gui_testing;
using gtk::testing::gtk_window_of;

// Commands of the test application.
CommandHandler handler(Reports& reports) {
  // The lambda holds `reports` by reference, so the Reports object must outlive every call the App
  // makes into it; each test keeps it on its stack above run_with. Returning false leaves the
  // command to the caller, and the bridge test expects an unknown name such as 'Echo' to reach the
  // page as "command Echo not found".
  return [&reports](App& app, Invocation call) {
    const std::string& name = call.command();
    // The value is empty; tests check only whether "first-script" arrived and how many times, and
    // the hidden-window test expects exactly one per page.
    if (name == "first-script") {
      reports.put("first-script", "");
      call.resolve("null");
    } else if (name == "echo") {
      // The arguments are written back as JSON text, so { id: 'a', list: [1, 'ñ'] } comes back as
      // {"id":"a","list":[1,"ñ"]}, which checks that non-ASCII text survives the round trip.
      call.resolve(::json::to_text(call.args()).value());
    } else if (name == "fail") {
      // The page receives the rejection as a plain string; the bridge test checks both typeof e ==
      // "string" and the exact text.
      call.reject("perfil no encontrado");
    } else if (name == "slow") {
      // The call is answered through respond_blocking with the lambda's text after a 50 ms sleep;
      // the bridge test expects {"ok":true}, so a delayed answer still reaches the awaiting page.
      app.respond_blocking(call, [] {
        std::this_thread::sleep_for(50ms);
        return R"({"ok":true})";
      });
    } else if (name == "report") {
      // Each report appends one serialised copy of the arguments. Tests read them in order with
      // reports.all("report") and count them to see which listeners fired.
      reports.put("report", ::json::to_text(call.args()).value());
      call.resolve("null");
    } else {
      return false;
    }
    return true;
  };
}

// The setup hook records visibility when on_setup runs, so the window must already exist there and
// still be hidden; that value is checked only after run_with returns.
TEST(WindowTest, CreatedHiddenAndCentredWithItsSizes) {
  Reports reports;
  Builder builder;
  builder.invoke_handler(handler(reports));
  builder.on_setup([&](App& app) -> Result<void> {
    auto window = app.get_window("main");
    if (!window) return fail("no window at setup");
    reports.put("visible-at-setup", window->is_visible().value() ? "yes" : "no");
    return {};
  });
  const int code = run_with(builder, page_context(), [&](App& app) {
    auto window = app.get_window("main");
    ASSERT_TRUE(window);
    // The window is shown explicitly because it starts hidden. Mapping happens later, so the next
    // lines poll instead of checking once.
    ASSERT_TRUE(window->show());
    GtkWindow* w = nullptr;
    // The GtkWindow pointer is fetched on the main thread and dereferenced only inside callbacks
    // passed to run_on_main_thread and wait_main.
    ASSERT_TRUE(app.run_on_main_thread([&] { w = gtk_window_of(*window); }));
    ASSERT_TRUE(wait_main(app, [&] { return gtk_widget_get_mapped(GTK_WIDGET(w)) != FALSE; }));
    int x = 0, y = 0, width = 0, height = 0;
    // Origin and size are read in the same poll, so x and y belong to the moment the size first
    // reaches 980 x 640.
    ASSERT_TRUE(wait_main(app, [&] {
      gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(w)), &x, &y);
      gtk_window_get_size(w, &width, &height);
      return width == 980 && height == 640;
    }));
    // The test screen is 1600 x 1000 and has no window manager.
    EXPECT_EQ(x, (1600 - 980) / 2);
    // With x expected at (1600 - 980) / 2 = 310, y must be (1000 - 640) / 2 = 180.
    EXPECT_EQ(y, (1000 - 640) / 2);
    EXPECT_EQ(gtk_window_get_title(w), std::string("Torvane"));

    // Not below the minimum size.
    ASSERT_TRUE(app.run_on_main_thread([&] { gtk_window_resize(w, 300, 200); }));
    // A request for 300 x 200 must settle at 760 x 480, the smallest size the window accepts. The
    // size is polled because a resize does not take effect at once.
    EXPECT_TRUE(wait_main(app,
                          [&] {
                            gtk_window_get_size(w, &width, &height);
                            return width == 760 && height == 480;
                          }))
        << width << " x " << height;
    // A size above the minimum is taken as asked, which shows that 760 x 480 is a floor and not a
    // fixed size.
    ASSERT_TRUE(app.run_on_main_thread([&] { gtk_window_resize(w, 1100, 700); }));
    EXPECT_TRUE(wait_main(app,
                          [&] {
                            gtk_window_get_size(w, &width, &height);
                            return width == 1100 && height == 700;
                          }))
        << width << " x " << height;
  });
  EXPECT_EQ(code, 0);
  // The setup hook has run before this point, and "no" means the window was still hidden when
  // on_setup ran.
  EXPECT_EQ(reports.wait("visible-at-setup"), "no");
}

TEST(WindowTest, ACloseRequestHidesTheWindowAndThePageLivesOn) {
  Reports reports;
  Builder builder;
  builder.invoke_handler(handler(reports));
  // Only CloseRequested is handled. prevent_close keeps the window and its page, hide turns the
  // close button into hiding, and the label tells the test which window asked.
  builder.on_window_event([&](App&, Window& window, WindowEvent& event) {
    if (event.kind() != WindowEvent::Kind::CloseRequested) return;
    event.prevent_close();
    (void)window.hide();
    reports.put("close", window.label());
  });
  const int code = run_with(builder, page_context(), [&](App& app) {
    ASSERT_TRUE(wait_page_ready(app));
    auto window = app.get_window("main");
    ASSERT_TRUE(window->show());
    GtkWindow* w = nullptr;
    ASSERT_TRUE(app.run_on_main_thread([&] { w = gtk_window_of(*window); }));
    ASSERT_TRUE(wait_main(app, [&] { return gtk_widget_get_mapped(GTK_WIDGET(w)) != FALSE; }));
    // The page sets a counter before the close; reading 42 after showing again proves that the
    // same page survived.
    ASSERT_EQ(text(page_call(app, "window.pageState.counter = 41; return 1;")), "1");

    // What the window manager's close button sends.
    ASSERT_TRUE(app.run_on_main_thread([&] { gtk_window_close(w); }));
    // reports.wait blocks until the handler has run, so the visibility poll below follows the hide
    // rather than racing it.
    EXPECT_EQ(reports.wait("close"), "main");
    EXPECT_TRUE(wait_main(app, [&] { return gtk_widget_get_visible(GTK_WIDGET(w)) == FALSE; }));
    // After the close the window is still registered under "main".
    ASSERT_TRUE(app.get_window("main"));

    // This is the same order the hidden-window test uses for the tray or a second launch:
    // unminimize, show, focus.
    ASSERT_TRUE(window->unminimize());
    ASSERT_TRUE(window->show());
    ASSERT_TRUE(window->set_focus());
    EXPECT_TRUE(window->is_visible().value());
    // 41 + 1 gives 42 only if window.pageState.counter kept its value through the hide and the
    // show.
    EXPECT_EQ(text(page_call(app, "return window.pageState.counter + 1;")), "42");
  });
  EXPECT_EQ(code, 0);
}

TEST(BridgeTest, InvokeAnswersAndRejectsWithTheTexts) {
  Reports reports;
  Builder builder;
  builder.invoke_handler(handler(reports));
  const int code = run_with(builder, page_context(), [&](App& app) {
    ASSERT_TRUE(wait_page_ready(app));
    // Each pair is a page script and the exact JSON text of its result. Rejections are caught
    // inside the page, so the error text itself is compared. Window-plugin calls must be refused
    // for window "main", while plugin:app|name answers.
    const std::pair<const char*, std::string> cases[] = {
        {R"(return await window.__TORVANE__.invoke('echo', { id: 'a', list: [1, 'ñ'] });)",
         R"({"id":"a","list":[1,"ñ"]})"},
        {R"(return await window.__TORVANE__.invoke('slow');)", R"({"ok":true})"},
        {R"(try { await window.__TORVANE__.invoke('fail', {}); return 'no'; } catch (e) { return [typeof e, e]; })",
         R"(["string","perfil no encontrado"])"},
        {R"(try { await window.__TORVANE__.invoke('Echo'); } catch (e) { return e; })",
         R"("command Echo not found")"},
        // A framework call that the page was not granted.
        {R"(try { await window.__TORVANE__.invoke('plugin:window|set_size', { width: 1 }); } catch (e) { return e; })",
         R"("plugin:window|set_size not allowed on window \"main\"")"},
        {R"(try { await window.__TORVANE__.invoke('plugin:window|close'); } catch (e) { return e; })",
         R"("plugin:window|close not allowed on window \"main\"")"},
        {R"(return await window.__TORVANE__.invoke('plugin:app|name');)", R"("Torvane")"},
    };
    // One loop covers every case, so `<< script` names the failing script in the output.
    for (const auto& [script, expected] : cases) EXPECT_EQ(text(page_call(app, script)), expected) << script;
  });
  EXPECT_EQ(code, 0);
}

TEST(BridgeTest, EventsReachTheListenersUntilTheyUnlisten) {
  Reports reports;
  Builder builder;
  builder.invoke_handler(handler(reports));
  const int code = run_with(builder, page_context(), [&](App& app) {
    ASSERT_TRUE(wait_page_ready(app));
    // listen resolves to an unlisten function; only the one for apply-finished is kept, in
    // window.stopFinished, for later.
    ASSERT_EQ(text(page_call(app, R"(
        const report = (e) => window.__TORVANE__.invoke('report', { event: e.event, payload: e.payload });
        window.stopFinished = await window.__TORVANE__.listen('apply-finished', report);
        await window.__TORVANE__.listen('navigate', report);
        return 'listening';)")),
              "\"listening\"");
    // From a thread that is not the main one.
    std::thread([&] {
      // The payload holds «», a closing script tag and U+2028. The expected report below shows
      // that it reaches the listener unchanged.
      EXPECT_TRUE(app.emit("apply-finished", R"({"id":"x","message":"«Casa» </script>\u2028","ok":false})"));
      // No page listener exists for "ssid-changed". emit still returns true, and the report count
      // of 2 shows that no listener received it.
      EXPECT_TRUE(app.emit("ssid-changed", "\"nadie escucha\""));
      EXPECT_TRUE(app.emit("navigate", "\"diagnostics\""));
    }).join();
    // Delivery to the page is not immediate, so the test polls until both listened events have
    // reported.
    ASSERT_TRUE(wait_main(app, [&] { return reports.all("report").size() == 2; }));
    EXPECT_THAT(reports.all("report"),
                ::testing::ElementsAre("{\"event\":\"apply-finished\",\"payload\":{\"id\":\"x\",\"message\":"
                                       "\"«Casa» </script>\u2028\",\"ok\":false}}",
                                       R"({"event":"navigate","payload":"diagnostics"})"));

    // Awaiting the stored unlisten function removes only the apply-finished listener; navigate
    // stays registered.
    ASSERT_EQ(text(page_call(app, "await window.stopFinished(); return 'stopped';")), "\"stopped\"");
    ASSERT_TRUE(app.emit("apply-finished", "null"));
    ASSERT_TRUE(app.emit("navigate", "\"history\""));
    ASSERT_TRUE(wait_main(app, [&] { return reports.all("report").size() == 3; }));
    // After the third report arrives, 100 ms more lets a late apply-finished report, if any, raise
    // the count past 3.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(reports.all("report").back(), R"({"event":"navigate","payload":"history"})");
    EXPECT_EQ(reports.all("report").size(), 3u);
  });
  EXPECT_EQ(code, 0);
}

TEST(PageTest, ThePolicyBlocksInlineScriptsButTheHashedOne) {
  Reports reports;
  Builder builder;
  builder.invoke_handler(handler(reports));
  const int code = run_with(builder, page_context(), [&](App& app) {
    ASSERT_TRUE(wait_page_ready(app));
    EXPECT_EQ(text(page_call(app, R"(
        let evalRan = false;
        try { eval('evalRan = true'); } catch (e) {}
        return [typeof window.inlinePlain, window.inlineHashed === true, evalRan, window.pageState.moduleRan,
                window.isSecureContext, location.origin, getComputedStyle(document.getElementById('root')).color];)")),
              R"x(["undefined",true,false,true,true,"torvane://localhost","rgb(1, 2, 3)"])x");
    // Only the table is served; the page never leaves its origin.
    EXPECT_EQ(text(page_call(app, "return (await fetch('/assets/missing.js')).status;")), "404");
    // The policy header is compared whole. Its script-src ends with the first global hash of the
    // page context, added here instead of written out.
    EXPECT_EQ(text(page_call(app, "return (await fetch('/')).headers.get('content-security-policy');")),
              R"("default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src )"
              R"(ipc: torvane://localhost; script-src 'self' )" +
                  std::string(page_context().assets.global_hashes[0]) + "\"");
    // The page tries to leave for another origin. After 300 ms it must still be index.html with
    // its module state, so the navigation was not followed.
    ASSERT_TRUE(page_call(app, "location.href = 'http://127.0.0.1:9/elsewhere'; return 0;"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(text(page_call(app, "return location.href + ' ' + window.pageState.moduleRan;")),
              R"("torvane://localhost/index.html true")");
  });
  EXPECT_EQ(code, 0);
  // This is checked after run_with: the page called first-script at some point during the run.
  EXPECT_TRUE(reports.wait("first-script"));
}

// WebKit's processes of this test program whose name starts with `kind`
// (names are cut to 15 characters).
std::vector<pid_t> webkit_processes(std::string_view kind) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the entries of /proc whose names are all digits are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // One line, read with getline: a process that ends between the open and the
    // read makes the read fail (ESRCH), which getline reports as an empty line
    // where a stream iterator throws.
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    // In stat the name sits in parentheses and may itself contain ')' or spaces. The last ')'
    // therefore marks its end, and the state and parent pid follow after ") ".
    const auto close = text.rfind(')');
    // `kind` is matched as "(" plus a prefix, so "WebKit" matches every WebKit helper and a longer
    // kind matches only one kind.
    if (close == std::string::npos || text.find("(" + std::string(kind)) == std::string::npos) continue;
    // close + 2 skips ") ", so the stream starts at the one-letter state, followed by the parent
    // pid.
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    // Only direct children of this test process count, which keeps WebKit processes of other
    // programs out.
    if (parent == ::getpid()) out.push_back(std::stoi(name));
  }
  return out;
}

// "WebKitWebProces" is the web process name as stat shows it, cut to 15 characters.
std::vector<pid_t> web_processes() { return webkit_processes("WebKitWebProces"); }

// The colour of the view's middle pixel as the X server has it (main thread).
std::string middle_colour(WebKitWebView* view) {
  GdkWindow* area = gtk_widget_get_window(GTK_WIDGET(view));
  // An unmapped view has no pixels to read, so the function returns a text that no rgb comparison
  // matches.
  if (area == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(view))) return "unmapped";
  const int x = gtk_widget_get_allocated_width(GTK_WIDGET(view)) / 2;
  const int y = gtk_widget_get_allocated_height(GTK_WIDGET(view)) / 2;
  // A 1 x 1 copy is taken from the X window at the view's centre. A failed read returns null and
  // maps to another non-matching text.
  GdkPixbuf* pixel = gdk_pixbuf_get_from_window(area, x, y, 1, 1);
  if (pixel == nullptr) return "none";
  // The first three bytes are the red, green and blue of the one pixel; the pixbuf is released
  // before the text is returned.
  const guchar* p = gdk_pixbuf_get_pixels(pixel);
  std::string out = fmt::format("rgb({}, {}, {})", p[0], p[1], p[2]);
  g_object_unref(pixel);
  return out;
}

TEST(WindowTest, AHiddenWindowMakesItsPageWhenFirstShownAndKeepsIt) {
  Reports reports;
  Builder builder;
  builder.invoke_handler(handler(reports));
  const int code = run_with(builder, page_context(), [&](App& app) {
    auto window = app.get_window("main");
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->is_visible().value());
    // Nobody listens yet: the event goes nowhere, and that is no failure.
    EXPECT_TRUE(app.emit("early", "\"antes\""));
    // One second with the window never shown gives WebKit time to start if it were going to. No
    // child of this process may then be named "WebKit…".
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(webkit_processes("WebKit").empty()) << "WebKit runs for a window never shown";
    // A zero timeout checks for the report without waiting.
    EXPECT_FALSE(reports.wait("first-script", 0ms));
    // Without a page, page_call returns an error text instead of failing the call.
    EXPECT_EQ(text(page_call(app, "return 1;")), "error: no page in the main window");

    // As the tray and a second launch show it; the tray may send an event at
    // once, which the page's listener, registered as it loads, still gets.
    ASSERT_TRUE(window->unminimize());
    ASSERT_TRUE(window->show());
    ASSERT_TRUE(window->set_focus());
    EXPECT_TRUE(app.emit("early", "\"al abrir\""));
    EXPECT_TRUE(reports.wait("first-script"));
    // Only the event sent after the show reaches the listener. "antes", sent earlier, is absent
    // from the final report list.
    EXPECT_EQ(reports.wait("report"), R"({"event":"early","payload":"al abrir"})");
    ASSERT_TRUE(wait_page_ready(app));
    // Once the page exists there is exactly one web process and one network process.
    EXPECT_EQ(web_processes().size(), 1u);
    EXPECT_EQ(webkit_processes("WebKitNetworkPr").size(), 1u);
    EXPECT_EQ(text(page_call(app, "return await window.__TORVANE__.invoke('echo', { vista: 'perfiles' });")),
              R"({"vista":"perfiles"})");
    // The page is drawn in the window.
    ASSERT_EQ(text(page_call(app, R"(
        window.pageState.kept = 'sí';
        document.body.style.margin = '0';
        document.documentElement.style.background = 'rgb(0, 160, 80)';
        return 1;)")),
              "1");
    WebKitWebView* view = nullptr;
    ASSERT_TRUE(app.run_on_main_thread([&] { view = gtk::testing::web_view_of(*window); }));
    std::string colour;
    // The test polls until the X server's pixel at the view's centre has the background set in the
    // page, which proves the page was drawn and not just loaded. `colour` keeps the last reading
    // for the failure message.
    EXPECT_TRUE(wait_main(app, [&] { return (colour = middle_colour(view)) == "rgb(0, 160, 80)"; }))
        << colour;

    // Hidden, the page lives on; shown again, it is the same page.
    const auto pids = web_processes();
    ASSERT_TRUE(window->hide());
    EXPECT_FALSE(window->is_visible().value());
    // "navigate" is emitted while the window is hidden and must not show up in the reports at the
    // end.
    EXPECT_TRUE(app.emit("navigate", "\"diagnostics\""));
    std::this_thread::sleep_for(500ms);
    // The pid list is unchanged: hiding neither ended nor replaced the web process.
    EXPECT_EQ(web_processes(), pids);
    ASSERT_TRUE(window->show());
    EXPECT_TRUE(window->is_visible().value());
    EXPECT_EQ(text(page_call(app, "return [window.pageState.kept, window.pageState.moduleRan];")),
              R"(["sí",true])");
    // first-script was called once in total, so showing again did not reload the page.
    EXPECT_EQ(reports.all("first-script").size(), 1u);
    EXPECT_EQ(web_processes(), pids);
    EXPECT_THAT(reports.all("report"), ::testing::ElementsAre(R"({"event":"early","payload":"al abrir"})"));
  });
  EXPECT_EQ(code, 0);
}

// A held event sent while the window had never been shown, so while no page
// existed, reaches the page made at the first show: the last one, once.
TEST(WindowTest, AHeldEventWaitsForThePageMadeAtTheFirstShow) {
  Reports reports;
  Builder builder;
  // hold_event("early") keeps that event while no page exists and delivers it to the page made
  // later.
  builder.invoke_handler(handler(reports)).hold_event("early");
  const int code = run_with(builder, page_context(), [&](App& app) {
    auto window = app.get_window("main");
    ASSERT_TRUE(window);
    EXPECT_TRUE(app.emit("early", "\"primera\""));
    EXPECT_TRUE(app.emit("early", "\"última\""));
    // The 500 ms lets both emits be processed before the first show.
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(window->show());
    EXPECT_EQ(reports.wait("report"), R"({"event":"early","payload":"última"})");
    std::this_thread::sleep_for(500ms);
    // After another 500 ms there is still exactly one report: "primera" was dropped and "última"
    // was not delivered twice.
    EXPECT_EQ(reports.all("report").size(), 1u);
  });
  EXPECT_EQ(code, 0);
}

TEST(PageTest, AnEndedPageIsLoadedAgainUnlessItKeepsEnding) {
  Reports reports;
  Builder builder;
  builder.invoke_handler(handler(reports));
  const int code = run_with(builder, page_context(), [&](App& app) {
    // Each round kills the single web process with SIGKILL; four rounds run.
    for (int round = 1; round <= 4; ++round) {
      ASSERT_TRUE(wait_page_ready(app)) << "round " << round;
      ASSERT_EQ(text(page_call(app, "window.pageState.marked = true; return 1;")), "1");
      const auto pids = web_processes();
      ASSERT_EQ(pids.size(), 1u);
      ASSERT_EQ(::kill(pids[0], SIGKILL), 0);
      // After each of the first three kills a fresh page must load. On it pageState.marked is
      // false, and echo still answers with that round's number.
      if (round < 4) {
        // A new page: the mark is gone, the bridge works.
        ASSERT_TRUE(wait_page_ready(app)) << "round " << round;
        EXPECT_EQ(text(page_call(app,
                                 "return [window.pageState.marked === true, "
                                 "await window.__TORVANE__.invoke('echo', { round: " +
                                     std::to_string(round) + " })];")),
                  "[false,{\"round\":" + std::to_string(round) + "}]");
      }
    }
    // The fourth end within a minute: no new page, until the window is shown.
    std::this_thread::sleep_for(1500ms);
    // The 1.5 s would let a reload start if one were coming; no web process shows that the fourth
    // end stopped automatic reloads.
    EXPECT_TRUE(web_processes().empty());
    // Showing the window makes the page again even after the reloads stopped.
    ASSERT_TRUE(app.get_window("main")->show());
    EXPECT_TRUE(wait_page_ready(app));
  });
  EXPECT_EQ(code, 0);
}

// The file dialogs, answered by finding GTK's own dialog (what the native
// dialog falls back to without a portal).
GtkDialog* open_chooser() {
  // The list is freed but not the windows in it. When several visible choosers exist, the last one
  // in the list wins.
  GList* windows = gtk_window_list_toplevels();
  GtkDialog* found = nullptr;
  for (GList* l = windows; l != nullptr; l = l->next) {
    // Only visible choosers count, so a chooser that is no longer shown is not picked up.
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      found = GTK_DIALOG(l->data);
    }
  }
  g_list_free(windows);
  return found;
}

// The file that the dialog would answer now (main thread).
std::string chosen(GtkDialog* dialog) {
  // The filename is null when nothing is chosen and gives ""; otherwise the copy is kept and the
  // GTK string freed.
  gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  std::string out = name != nullptr ? name : "";
  g_free(name);
  return out;
}

TEST(DialogTest, SaveAndOpenAnswerAPathOrNothing) {
  Reports reports;
  Builder builder;
  // with_dialogs is needed for the page's dialog.save and dialog.open calls in this test.
  builder.invoke_handler(handler(reports)).with_dialogs();
  test_support::ScratchDir dir;
  const std::string target = (dir.path() / "perfiles.torvane").string();
  const int code = run_with(builder, page_context(), [&](App& app) {
    ASSERT_TRUE(wait_page_ready(app));
    // Each dialog call runs page_call on its own thread with a 20 s limit, because the page's
    // await ends only after the test answers the dialog from this thread.
    auto ask = [&](const std::string& call) {
      return std::async(std::launch::async,
                        [&app, call] { return page_call(app, "return await " + call + ";", 20s); });
    };
    const std::string save = R"(window.__TORVANE__.dialog.save({ defaultPath: 'perfiles.torvane',
        filters: [{ name: 'Torvane', extensions: ['torvane'] }] }))";

    // For the first save the test checks the default name and the filter taken from the options,
    // then cancels.
    auto cancelled = ask(save);
    GtkDialog* dialog = nullptr;
    ASSERT_TRUE(wait_main(app, [&] { return (dialog = open_chooser()) != nullptr; }));
    ASSERT_TRUE(app.run_on_main_thread([&] {
      EXPECT_STREQ(gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog)), "perfiles.torvane");
      GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
      EXPECT_STREQ(filter != nullptr ? gtk_file_filter_get_name(filter) : "", "Torvane");
      gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
    }));
    // A cancelled dialog answers null, not an error.
    EXPECT_EQ(text(cancelled.get()), "null");

    auto saved = ask(save);
    ASSERT_TRUE(wait_main(app, [&] { return (dialog = open_chooser()) != nullptr; }));
    ASSERT_TRUE(app.run_on_main_thread([&] {
      // The folder and the name are both set so that the chooser's filename becomes `target`.
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), dir.path().c_str());
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "perfiles.torvane");
    }));
    // The test waits until the chooser reports exactly `target`, so accepting cannot return
    // another path.
    ASSERT_TRUE(wait_main(app, [&] { return chosen(dialog) == target; }));
    ASSERT_TRUE(app.run_on_main_thread([&] { gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT); }));
    // The path comes back as a JSON string.
    EXPECT_EQ(text(saved.get()), "\"" + target + "\"");

    // The file is created so that the open dialog has an existing file to select.
    std::ofstream(target) << "x";
    auto opened = ask("window.__TORVANE__.dialog.open({ multiple: false })");
    ASSERT_TRUE(wait_main(app, [&] { return (dialog = open_chooser()) != nullptr; }));
    ASSERT_TRUE(app.run_on_main_thread(
        [&] { gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), target.c_str()); }));
    // The folder loads in the background; the dialog accepts only a selection.
    ASSERT_TRUE(wait_main(app, [&] { return chosen(dialog) == target; }));
    ASSERT_TRUE(app.run_on_main_thread([&] { gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT); }));
    EXPECT_EQ(text(opened.get()), "\"" + target + "\"");
  });
  EXPECT_EQ(code, 0);
}

TEST(SingleInstanceTest, ASecondLaunchHandsOverAndEndsWithZero) {
  Reports reports;
  Builder builder;
  builder.invoke_handler(handler(reports));
  // The handler runs for a second launch with that launch's arguments and working directory, and
  // it checks that it runs on the main thread.
  builder.with_single_instance([&](App& app, std::vector<std::string> args, std::string cwd) {
    EXPECT_TRUE(app.is_main_thread());
    std::string joined;
    // Brackets around each argument show that "dos palabras" arrives as one argument.
    for (const std::string& a : args) joined += "[" + a + "]";
    reports.put("second", joined + " in " + cwd);
  });
  const int code = run_with(builder, page_context(), [&](App&) {
    const std::string self = test_support::self_path();
    // This same test binary is launched through env with DESKTOP_GUI_SECOND_INSTANCE=1; the second
    // process must hand over and exit with 0.
    EXPECT_EQ(run_program({"env", "DESKTOP_GUI_SECOND_INSTANCE=1", self, "--minimized", "dos palabras"}), 0);
    auto second = reports.wait("second");
    ASSERT_TRUE(second);
    // The first argument is the program path as launched, and the directory is the one shared with
    // the test process.
    EXPECT_EQ(*second,
              "[" + self + "][--minimized][dos palabras] in " + std::filesystem::current_path().string());
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace desktop
