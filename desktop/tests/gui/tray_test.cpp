// The tray icon and its menu, global shortcuts and notifications, under Xvfb
// with a tray host (trayer), xdotool for the user, a second X client that holds
// a key, and a notification server of the test's own on the session bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "desktop/gtk.hpp"
#include "desktop/gtk_testing.hpp"
#include "gui_support.hpp"
#include "x_client.hpp"

// Opens a region where deprecation warnings are silenced, because the status icon calls used here
// are deprecated in GTK 3. The matching end macro at the bottom closes it.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace desktop {
namespace {

using namespace gui_testing;
using gtk::testing::menu_of;
using gtk::testing::status_icon_of;
using ::testing::ElementsAre;

Image test_icon() {
  // A 16 by 16 image at four bytes per pixel is 1024 bytes, with every pixel given the same four
  // values. The second tray test removes one byte to get an image that is refused.
  Image image{16, 16, std::vector<std::uint8_t>(16 * 16 * 4)};
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    image.rgba[i] = 0x25;
    image.rgba[i + 1] = 0x63;
    image.rgba[i + 2] = 0xeb;
    image.rgba[i + 3] = 0xff;
  }
  return image;
}

Menu test_menu() {
  // The header is disabled. The check entry is active and carries a shortcut, and its text is full
  // of markup and mnemonic characters, so the menu test can show that labels are displayed
  // literally.
  return Menu{{MenuEntry::item("header", "Torvane", false), MenuEntry::separator(),
               MenuEntry::check("profile:1", "Casa_1 & <b>  ·  DHCP", true, true,
                                parse_accelerator("CmdOrCtrl+Alt+1").value()),
               MenuEntry::separator(), MenuEntry::item("quit", "Salir")}};
}

struct Point {
  int x;
  int y;
};

// The middle of a widget on the screen (main thread).
Point centre_of(GtkWidget* widget) {
  // Adds the widget's allocation, which is relative to its GDK window, to that window's origin on
  // the screen, then half the size. For example, origin x 100, allocation x 0 and width 80 give x
  // 140.
  GtkAllocation a{};
  gtk_widget_get_allocation(widget, &a);
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  return {x + a.x + a.width / 2, y + a.y + a.height / 2};
}

bool menu_shown(App& app, TrayIcon& tray) {
  // Reads the mapped state on the main thread, where GTK widgets must be touched. If the
  // main-thread call fails, shown stays false.
  bool shown = false;
  (void)app.run_on_main_thread([&] { shown = gtk_widget_get_mapped(menu_of(tray)) != FALSE; });
  return shown;
}

void close_menu(App& app, TrayIcon& tray) {
  // Pops the menu down and then waits until it is really unmapped, so the next click starts with
  // no menu open.
  ASSERT_TRUE(app.run_on_main_thread([&] { gtk_menu_popdown(GTK_MENU(menu_of(tray))); }));
  ASSERT_TRUE(wait_main(app, [&] { return gtk_widget_get_mapped(menu_of(tray)) == FALSE; }));
}

int xdotool(const std::vector<std::string>& args) {
  // Puts the program name first so that args reach xdotool as its own arguments. The exit code
  // comes straight from run_program.
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

// GDK's and GTK's warnings and criticals while this lives.
class GtkComplaints {
 public:
  // Installs one handler per domain for criticals and warnings and keeps each handler's id, so the
  // destructor removes exactly these handlers.
  GtkComplaints() {
    for (const char* domain : {"Gdk", "Gtk"}) {
      handlers_.emplace_back(
          domain,
          g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                            &GtkComplaints::record, this));
    }
  }
  ~GtkComplaints() {
    for (const auto& [domain, id] : handlers_) g_log_remove_handler(domain, id);
  }
  GtkComplaints(const GtkComplaints&) = delete;
  GtkComplaints& operator=(const GtkComplaints&) = delete;
  // Returns a copy taken under the lock, because record runs on whichever thread logs.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // GLib passes back the pointer given at registration. The object must outlive its handlers,
  // which its destructor ensures by removing them.
  static void record(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer self) {
    auto* complaints = static_cast<GtkComplaints*>(self);
    std::lock_guard lock(complaints->mutex_);
    complaints->lines_.push_back(std::string(domain) + ": " + message);
  }

  // The domains are string literals, so the stored pointers stay valid for removal.
  std::vector<std::pair<const char*, guint>> handlers_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(TrayTest, ClicksOpenTheMenuAndADoubleClickIsReported) {
  Reports reports;
  // Constructed before run_with so that it covers the whole application run, from setup to
  // shutdown.
  GtkComplaints complaints;
  const int code = run_with(Builder{}, page_context(), [&](App& app) {
    // Starts a tray host at the top right. The Child's destructor ends it when the steps return.
    Child host({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                "--SetDockType", "false", "--SetPartialStrut", "false"});
    ASSERT_TRUE(host.started());
    TrayIconOptions options;
    options.id = "main";
    options.icon = test_icon();
    options.tooltip = "Torvane";
    options.menu = test_menu();
    // The check asserts that menu handlers run on the main thread. The id of the activated entry
    // is stored under "menu".
    options.on_menu_event = [&](App& a, const MenuEvent& e) {
      EXPECT_TRUE(a.is_main_thread());
      reports.put("menu", e.id);
    };
    // Any button other than left or right is reported as middle. A double click is prefixed
    // "double", every other kind "click".
    options.on_icon_event = [&](App&, const TrayIconEvent& e) {
      const char* button = e.button == MouseButton::Left    ? "left"
                           : e.button == MouseButton::Right ? "right"
                                                            : "middle";
      reports.put("icon",
                  std::string(e.kind == TrayIconEvent::Kind::DoubleClick ? "double " : "click ") + button);
    };
    auto tray = app.create_tray_icon(options);
    ASSERT_TRUE(tray) << tray.error().text();
    EXPECT_EQ(app.tray_by_id("main"), *tray);
    TrayIcon& icon = **tray;
    // The icon's geometry only means something once the host has embedded it. The 15 seconds give
    // the host time to start.
    ASSERT_TRUE(wait_main(
        app, [&] { return gtk_status_icon_is_embedded(status_icon_of(icon)) != FALSE; }, 15s))
        << "the tray host did not take the icon";
    // Trays may sort or match icons by their window's class: the application's identifier.
    guint32 xid = 0;
    ASSERT_TRUE(
        app.run_on_main_thread([&] { xid = gtk_status_icon_get_x11_window_id(status_icon_of(icon)); }));
    EXPECT_EQ(OtherXClient().window_class(xid), "com.example.desktop-test/com.example.desktop-test");
    // The host settles its size after taking the icon: wait until the icon stays put.
    Point at{-1, -1};
    int steady = 0;
    // The centre must read the same on consecutive checks until steady reaches five, and any
    // change resets the count to zero. Starting from (-1, -1), six readings at one point give
    // steady 0, 1, 2, 3, 4, 5. A missing or zero-width geometry keeps the wait going.
    ASSERT_TRUE(wait_main(
        app,
        [&] {
          GdkRectangle area{};
          if (!gtk_status_icon_get_geometry(status_icon_of(icon), nullptr, &area, nullptr) || area.width <= 0)
            return false;
          const Point now{area.x + area.width / 2, area.y + area.height / 2};
          steady = now.x == at.x && now.y == at.y ? steady + 1 : 0;
          at = now;
          return steady >= 5;
        },
        15s));
    const std::string x = std::to_string(at.x);
    const std::string y = std::to_string(at.y);

    // A left click opens the menu, once the double-click time has passed.
    ASSERT_EQ(xdotool({"mousemove", x, y, "click", "1"}), 0);
    EXPECT_EQ(reports.wait("icon"), "click left");
    EXPECT_TRUE(wait_main(app, [&] { return gtk_widget_get_mapped(menu_of(icon)) != FALSE; }));
    close_menu(app, icon);

    // A right click opens it too; a click on an entry reports the entry's id.
    ASSERT_EQ(xdotool({"mousemove", x, y, "click", "3"}), 0);
    ASSERT_TRUE(wait_main(app, [&] { return gtk_widget_get_mapped(menu_of(icon)) != FALSE; }));
    // The menu's last child is the quit entry. Its centre is read on the main thread while the
    // menu is mapped, because its window must exist for the origin to be known.
    Point quit{};
    ASSERT_TRUE(app.run_on_main_thread([&] {
      GList* items = gtk_container_get_children(GTK_CONTAINER(menu_of(icon)));
      quit = centre_of(GTK_WIDGET(g_list_last(items)->data));
      g_list_free(items);
    }));
    ASSERT_EQ(xdotool({"mousemove", std::to_string(quit.x), std::to_string(quit.y), "click", "1"}), 0);
    EXPECT_EQ(reports.wait("menu"), "quit");
    // Activating an entry closes the menu by itself, so close_menu is not called here.
    ASSERT_TRUE(wait_main(app, [&] { return gtk_widget_get_mapped(menu_of(icon)) == FALSE; }));

    // A double click is reported and opens nothing.
    ASSERT_EQ(xdotool({"mousemove", x, y, "click", "--repeat", "2", "--delay", "60", "1"}), 0);
    ASSERT_TRUE(wait_main(
        app, [&] { return !reports.all("icon").empty() && reports.all("icon").back() == "double left"; }));
    std::this_thread::sleep_for(1200ms);  // well past the double-click time
    EXPECT_FALSE(menu_shown(app, icon));
    // The first three reports come from the first left click, the right click and the first click
    // of the pair, and the last two from the pair's second click and the double. The click on the
    // quit entry lands on the menu, so it gives no icon report.
    EXPECT_THAT(reports.all("icon"),
                ElementsAre("click left", "click right", "click left", "click left", "double left"));
  });
  EXPECT_EQ(code, 0);
  // No GDK or GTK warning or critical may appear during the whole run.
  EXPECT_THAT(complaints.lines(), ::testing::IsEmpty());
}

TEST(TrayTest, MenuAndTooltipSetFromAnotherThread) {
  const int code = run_with(Builder{}, page_context(), [&](App& app) {
    TrayIconOptions options;
    options.id = "main";
    options.icon = test_icon();
    options.tooltip = "Torvane";
    ASSERT_TRUE(app.create_tray_icon(options));
    // A second icon with an id already in use is refused, and the error names that id.
    EXPECT_EQ(app.create_tray_icon(options).error().text(), "a tray icon with the id \"main\" exists");
    options.id = "bad";
    // Dropping one byte leaves 1023 bytes for a 16 by 16 image that needs 1024, so the image is
    // refused with both its size and its byte count in the message.
    options.icon.rgba.pop_back();
    EXPECT_EQ(app.create_tray_icon(options).error().text(), "invalid icon image: 16 x 16 with 1023 bytes");

    // This thread is not the main one: the calls wait for it.
    auto tray = app.tray_by_id("main");
    ASSERT_TRUE(tray);
    // These setters are called off the main thread. Reading the results back on the main thread
    // shows that the changes reached the widgets there.
    ASSERT_TRUE(tray->set_menu(test_menu()));
    ASSERT_TRUE(tray->set_tooltip("Torvane · Casa"));
    ASSERT_TRUE(app.run_on_main_thread([&] {
      gchar* tip = gtk_status_icon_get_tooltip_text(status_icon_of(*tray));
      EXPECT_STREQ(tip, "Torvane · Casa");
      g_free(tip);
      std::vector<std::string> shown;
      GList* items = gtk_container_get_children(GTK_CONTAINER(menu_of(*tray)));
      for (GList* l = items; l != nullptr; l = l->next) {
        GtkWidget* item = GTK_WIDGET(l->data);
        if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
          shown.push_back("---");
          continue;
        }
        // What the label shows: an entry's text is neither markup nor mnemonic.
        std::string line = gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(item))));
        if (!gtk_widget_get_sensitive(item)) line += " (off)";
        if (GTK_IS_CHECK_MENU_ITEM(item)) {
          line += gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) ? " [x]" : " [ ]";
        }
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
        guint key = 0;
        GdkModifierType mods{};
        // Key zero means no accelerator is attached. The expected "<Primary><Alt>1" shows that
        // gtk_accelerator_name writes Control as <Primary>.
        gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &key, &mods);
        if (key != 0) {
          gchar* accel = gtk_accelerator_name(key, mods);
          line += std::string(" ") + accel;
          g_free(accel);
        }
        shown.push_back(line);
      }
      g_list_free(items);
      EXPECT_THAT(shown, ElementsAre("Torvane (off)", "---", "Casa_1 & <b>  ·  DHCP [x] <Primary><Alt>1",
                                     "---", "Salir"));
    }));
  });
  EXPECT_EQ(code, 0);
}

// Every state other than Pressed prints "released".
std::string state_text(ShortcutState s) { return s == ShortcutState::Pressed ? "pressed" : "released"; }

TEST(ShortcutTest, AHeldKeyIsOnePressAndOneRelease) {
  Reports reports;
  Builder builder;
  // Each report holds the canonical text, the id and the state, so one comparison checks all
  // three. The handler is also checked to run on the main thread.
  builder.with_global_shortcuts([&](App& app, const Shortcut& s, ShortcutState state) {
    EXPECT_TRUE(app.is_main_thread());
    reports.put("key", s.keys.text() + " " + std::to_string(s.id) + " " + state_text(state));
  });
  const int code = run_with(builder, page_context(), [&](App& app) {
    auto shortcut = parse_shortcut("CmdOrCtrl+Alt+1");
    ASSERT_TRUE(shortcut);
    ASSERT_TRUE(app.register_shortcut(*shortcut));
    const std::string prefix = "Ctrl+Alt+1 " + std::to_string(shortcut->id) + " ";
    // Held long enough for the keyboard to repeat it.
    ASSERT_EQ(
        run_program({"sh", "-c", "xdotool keydown ctrl+alt+1 && sleep 0.8 && xdotool keyup ctrl+alt+1"}), 0);
    // Waits for two reports, then pauses 300 ms. Any extra reports from key repeat would arrive
    // during the pause, before the list is required to be exactly one press and one release.
    ASSERT_TRUE(wait_main(app, [&] { return reports.all("key").size() >= 2; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_THAT(reports.all("key"), ElementsAre(prefix + "pressed", prefix + "released"));

    // This tap adds reports three and four. Ctrl+Alt+2 is not registered, and the last tap comes
    // after unregistering, so after the pause the count must still be four.
    ASSERT_EQ(xdotool({"key", "ctrl+alt+1"}), 0);
    ASSERT_TRUE(wait_main(app, [&] { return reports.all("key").size() >= 4; }));
    ASSERT_EQ(xdotool({"key", "ctrl+alt+2"}), 0);  // not registered
    ASSERT_TRUE(app.unregister_all_shortcuts());
    ASSERT_EQ(xdotool({"key", "ctrl+alt+1"}), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(reports.all("key").size(), 4u);
  });
  EXPECT_EQ(code, 0);
}

TEST(ShortcutTest, ACombinationThatIsTakenIsRefused) {
  Builder builder;
  builder.with_global_shortcuts([](App&, const Shortcut&, ShortcutState) {});
  const int code = run_with(builder, page_context(), [&](App& app) {
    // Another X client holds Ctrl+Alt+2.
    OtherXClient other;
    ASSERT_TRUE(other.connected());
    // A zero return is taken as a successful grab by the other client.
    ASSERT_EQ(other.grab_ctrl_alt("2"), 0);

    EXPECT_EQ(app.register_shortcut(*parse_shortcut("Ctrl+Alt+2")).error().text(),
              "Ctrl+Alt+2 is taken by another program");
    ASSERT_TRUE(app.register_shortcut(*parse_shortcut("Ctrl+Alt+3")));
    // Written in another order, this still reduces to Ctrl+Alt+3, so it is refused as already
    // registered.
    EXPECT_EQ(app.register_shortcut(*parse_shortcut("alt+cmdorctrl+3")).error().text(),
              "Ctrl+Alt+3 is already registered");
    // A nonzero return shows that the other client cannot grab the combination while it is
    // registered here.
    EXPECT_NE(other.grab_ctrl_alt("3"), 0);  // ours now

    // Once we let go, the other client can take it.
    ASSERT_TRUE(app.unregister_all_shortcuts());
    EXPECT_EQ(other.grab_ctrl_alt("3"), 0);
  });
  EXPECT_EQ(code, 0);
}

// A notification server on the session bus: it records what it is sent and
// answers as the test asks.
class NotificationServer {
 public:
  // Answer replies to Notify with id 7. Refuse replies with a D-Bus error. Silent leaves the call
  // unanswered until release or shutdown.
  enum class Mode { Answer, Refuse, Silent };

  // Blocks until the server thread has asked for the bus name, so owns_name gives its final value
  // once construction returns.
  explicit NotificationServer(Mode mode, std::vector<std::string> capabilities = {"body"})
      : mode_(mode), capabilities_(std::move(capabilities)), thread_([this] { serve(); }) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return ready_; });
  }
  ~NotificationServer() {
    // loop_ is set before ready_, and the constructor waited for ready_, so the loop exists here.
    // Quitting it lets serve answer held calls and free its objects before join returns.
    g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owns_name() const { return owned_; }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Answers the calls that were held back.
  void release() {
    // Hands the work to the server thread's context, because held_ is touched only on that thread.
    // Held calls are answered with id 1.
    g_main_context_invoke(
        context_,
        [](gpointer self) -> gboolean {
          auto* server = static_cast<NotificationServer*>(self);
          for (GDBusMethodInvocation* call : server->held_)
            g_dbus_method_invocation_return_value(call, g_variant_new("(u)", 1));
          server->held_.clear();
          return G_SOURCE_REMOVE;
        },
        this);
  }

 private:
  // Introspection data for the four methods. Its only interface is the one registered on the
  // object path.
  static constexpr const char* kInterface = R"(<node><interface name="org.freedesktop.Notifications">
    <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface></node>)";

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* call, gpointer self) {
    auto* server = static_cast<NotificationServer*>(self);
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      std::vector<const gchar*> caps;
      // Builds a null-terminated array of pointers into capabilities_, which stays alive while the
      // reply is built.
      for (const std::string& c : server->capabilities_) caps.push_back(c.c_str());
      caps.push_back(nullptr);
      g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps.data()));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    } else if (g_strcmp0(method, "CloseNotification") == 0) {
      g_dbus_method_invocation_return_value(call, nullptr);
    } else {
      const gchar* app = nullptr;
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      // The &s formats borrow strings from parameters rather than copying them, and the null
      // pointers skip the fields the test does not record.
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, nullptr, nullptr, &summary, &body, nullptr,
                    nullptr, nullptr);
      {
        std::lock_guard lock(server->mutex_);
        // Recorded as "app|summary|body", the form the tests compare against, and recorded before
        // any reply. A caller that has its answer therefore already finds the call in received().
        server->received_.push_back(std::string(app) + "|" + summary + "|" + body);
      }
      if (server->mode_ == Mode::Refuse) {
        g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.Notifications.Error.Refused",
                                                   "no se admiten avisos");
      } else if (server->mode_ == Mode::Silent) {
        // The invocation is kept without a reply, so the client waits. The silent-server test
        // measures how long that wait lasts.
        server->held_.push_back(call);
      } else {
        g_dbus_method_invocation_return_value(call, g_variant_new("(u)", 7));
      }
    }
  }

  void serve() {
    // A private context is pushed as thread-default before the bus object is registered. Its
    // method calls are therefore dispatched on this thread's loop, not on the application's main
    // loop.
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {&NotificationServer::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    // A reply of 1 is what owns_name reports as holding the name. A failed call leaves result at
    // 0.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 result = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
    }
    {
      std::lock_guard lock(mutex_);
      owned_ = result == 1;
      ready_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    // Calls still held when the loop stops are answered here, so none is left open once the server
    // is gone.
    for (GDBusMethodInvocation* call : held_)
      g_dbus_method_invocation_return_value(call, g_variant_new("(u)", 1));
    g_dbus_node_info_unref(info);
    g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  Mode mode_;
  std::vector<std::string> capabilities_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool owned_ = false;
  std::vector<std::string> received_;
  std::vector<GDBusMethodInvocation*> held_;  // server thread only
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  // Declared last, so every other member is constructed before the thread starts running serve.
  std::thread thread_;
};

TEST(NotificationTest, TheServerGetsTitleBodyAndOurName) {
  NotificationServer server(NotificationServer::Mode::Answer);
  // The test needs the notification name on the session bus. If another server already holds it,
  // the test stops here.
  ASSERT_TRUE(server.owns_name());
  const int code = run_with(Builder{}.with_notifications(), page_context(), [&](App& app) {
    // From a thread that is not the main one, as the switcher does.
    EXPECT_TRUE(app.notify({"Torvane", "Perfil «Casa» aplicado"}));
    // Checked as soon as notify returns, because the server records a call before replying and
    // notify has had its reply. The application name comes from the context.
    EXPECT_THAT(server.received(), ElementsAre("Torvane|Torvane|Perfil «Casa» aplicado"));
  });
  EXPECT_EQ(code, 0);
}

// What the program sends is plain text: a server that reads markup in the body
// gets it escaped, one that does not gets it as it is. The summary is plain
// text for every server.
TEST(NotificationTest, TextsAreShownLiterallyWhetherOrNotTheServerReadsMarkup) {
  struct Case {
    std::vector<std::string> capabilities;
    Notification sent;
    std::string received;
  };
  // Only servers that list body-markup get the body escaped. The summary is never escaped, and a
  // server with no capabilities gets the body unchanged.
  const Case cases[] = {
      {{"body", "body-markup"},
       {"Torvane", "Perfil «AT&T <casa>» aplicado"},
       "Torvane|Torvane|Perfil «AT&amp;T &lt;casa&gt;» aplicado"},
      {{"body", "body-markup", "body-hyperlinks", "body-images"},
       {"Torvane", R"(No se pudo aplicar «<b>x</b> &amp; <a href="h"><img src="/i.png"/>»: 'no')"},
       R"(Torvane|Torvane|No se pudo aplicar «&lt;b&gt;x&lt;/b&gt; &amp;amp; &lt;a href="h"&gt;&lt;img src="/i.png"/&gt;»: 'no')"},
      {{"body", "body-markup"}, {"A&B <c>", "x"}, "Torvane|A&B <c>|x"},
      {{"body"},
       {"Torvane", "Perfil «AT&T <casa>» aplicado"},
       "Torvane|Torvane|Perfil «AT&T <casa>» aplicado"},
      {{}, {"A&B <c>", "<b>&amp;</b>"}, "Torvane|A&B <c>|<b>&amp;</b>"},
  };
  for (const Case& c : cases) {
    // Each case gets a new server and a new application, so the capability list and the received
    // record start fresh.
    NotificationServer server(NotificationServer::Mode::Answer, c.capabilities);
    ASSERT_TRUE(server.owns_name());
    const int code = run_with(Builder{}.with_notifications(), page_context(), [&](App& app) {
      EXPECT_TRUE(app.notify(c.sent));
      EXPECT_THAT(server.received(), ElementsAre(c.received)) << c.sent.body;
    });
    EXPECT_EQ(code, 0);
  }
}

TEST(NotificationTest, AFailureIsAnErrorAndASilentServerCostsABoundedWait) {
  {
    NotificationServer server(NotificationServer::Mode::Refuse);
    ASSERT_TRUE(server.owns_name());
    const int code = run_with(Builder{}.with_notifications(), page_context(), [&](App& app) {
      auto shown = app.notify({"Torvane", "x"});
      ASSERT_FALSE(shown);
      // The server's refusal text is carried into the error the caller sees.
      EXPECT_THAT(shown.error().text(), ::testing::HasSubstr("no se admiten avisos"));
    });
    EXPECT_EQ(code, 0);
  }
  NotificationServer silent(NotificationServer::Mode::Silent);
  ASSERT_TRUE(silent.owns_name());
  const int code = run_with(Builder{}.with_notifications(), page_context(), [&](App& app) {
    // The call must fail with the fixed text, and within eight seconds, although the server never
    // answers.
    const auto start = std::chrono::steady_clock::now();
    auto shown = app.notify({"Torvane", "y"});
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().text(), "the notification server did not answer");
    EXPECT_LT(waited, 8s);
    // Answers the held call while the test still runs. The server's shutdown would answer it
    // otherwise.
    silent.release();
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace desktop

// Ends the region, opened at the top of the file, in which deprecation warnings are silenced.
G_GNUC_END_IGNORE_DEPRECATIONS
