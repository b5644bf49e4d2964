/*
 * AppWindow wraps a GTK toplevel window that hosts a WebKit view loading pages from kOrigin.
 * create builds the window and connects its signals, while the web view and its content manager
 * are built lazily by make_page, at creation for visible windows or later through reveal. Public
 * calls such as show or hide run on the main thread through on_main, which holds a shared pointer
 * so the object outlives the call. Every signal callback gets `this` as user data and forwards to
 * GtkApp (window_event, page_starting, page_unloaded, page_settled, page_message), so forget must
 * disconnect them and drop the widget pointers before the widgets go away. A page whose web
 * process keeps ending is no longer reloaded until the window is shown again.
 */
#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "desktop/gtk_testing.hpp"
#include "gtk_app.hpp"

namespace desktop::gtk {

namespace {

// True when the URI is exactly the origin or continues with a path, so an origin followed by any
// other character, as in a longer host name, does not match; a null URI is read as an empty
// string.
bool same_origin(const char* uri) {
  const std::string_view u = uri != nullptr ? uri : "";
  const std::string_view origin = kOrigin;
  return u.starts_with(origin) && (u.size() == origin.size() || u[origin.size()] == '/');
}

// Rounds to the nearest pixel, halves away from zero: 799.5 becomes 800 and 799.4 becomes 799.
int pixels(double logical) { return static_cast<int>(std::lround(logical)); }

// How long after its first load a page may still register listeners for the
// events that were sent while it loaded.
constexpr guint kPageSettleSeconds = 10;

}  // namespace

// No widgets exist until create; every widget pointer starts null.
AppWindow::AppWindow(GtkApp& app, WindowConfig config) : app_(app), config_(std::move(config)) {}

AppWindow::~AppWindow() = default;

// The timer goes first so its callback cannot fire on a forgotten object, then every handler whose
// data is `this` is disconnected. Only content_ is unreffed, because this object holds the
// reference from webkit_user_content_manager_new; the view belongs to the window's container.
// Calling it again does nothing, since all pointers end up null.
void AppWindow::forget() {
  if (settle_timer_ != 0) g_source_remove(settle_timer_);
  settle_timer_ = 0;
  if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
  if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
  if (content_ != nullptr) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
  window_ = nullptr;
  view_ = nullptr;
  content_ = nullptr;
}

// The widget is taken before forget clears window_, and handlers are disconnected before
// destroying it, so on_destroy does not run for a close made here: no Destroyed event and no
// window_destroyed come from this path.
void AppWindow::close() {
  GtkWidget* widget = window_ != nullptr ? GTK_WIDGET(window_) : nullptr;
  forget();
  if (widget != nullptr) gtk_widget_destroy(widget);
}

void AppWindow::create() {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_default_size(window_, pixels(config_.width), pixels(config_.height));
  gtk_window_set_resizable(window_, config_.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window_, config_.decorations ? TRUE : FALSE);
  gtk_window_set_keep_above(window_, config_.always_on_top ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window_, config_.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_accept_focus(window_, config_.focus ? TRUE : FALSE);
  GdkGeometry geometry{};
  int hints = 0;
  // A minimum hint is set when either bound is given; the missing one becomes 0.
  if (config_.min_width || config_.min_height) {
    geometry.min_width = pixels(config_.min_width.value_or(0));
    geometry.min_height = pixels(config_.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  // A missing maximum falls back to G_MAXINT16, so only max_width 800 gives a 800 by 32767 limit.
  if (config_.max_width || config_.max_height) {
    geometry.max_width = pixels(config_.max_width.value_or(G_MAXINT16));
    geometry.max_height = pixels(config_.max_height.value_or(G_MAXINT16));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0)
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  // Positioned before the first show, so the window appears centred rather than moving afterwards.
  if (config_.center) center();

  g_signal_connect(window_, "delete-event", G_CALLBACK(&AppWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&AppWindow::on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&AppWindow::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&AppWindow::on_focus_out), this);
  // A hidden window gets no web view until it is revealed; the page is built before showing so the
  // view is in place when the window maps.
  if (config_.visible) {
    make_page();
    gtk_widget_show(GTK_WIDGET(window_));
  }
}

void AppWindow::make_page() {
  // Returns without a window or when the view already exists, so repeated reveals never build a
  // second view.
  if (window_ == nullptr || view_ != nullptr) return;
  content_ = webkit_user_content_manager_new();
  // Injected at document start in the top frame only, so the bridge exists before any page script
  // runs; the manager keeps its own reference, hence the unref right after adding it.
  WebKitUserScript* bridge =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, bridge);
  webkit_user_script_unref(bridge);
  // The signal detail must equal the registered handler name, or messages from the page reach no
  // callback.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandler, nullptr);
  g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(&AppWindow::on_script_message), this);

  WebKitSettings* settings = webkit_settings_new();
  // Software rendering without compositing: far less memory in the web process.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Developer extras are on when the variable is set at all, whatever its value; the same holds
  // for console output below.
  webkit_settings_set_enable_developer_extras(settings,
                                              std::getenv("TORVANE_DEVTOOLS") != nullptr);  // NOLINT
  webkit_settings_set_enable_write_console_messages_to_stdout(
      settings, std::getenv("TORVANE_PAGE_CONSOLE") != nullptr);  // NOLINT(concurrency-mt-unsafe)
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Every view shares the application's web context; the view keeps its own reference to the
  // settings, so ours is released just after.
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(), "user-content-manager", content_, "settings",
      settings, "is-controlled-by-automation", app_.automation() ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&AppWindow::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&AppWindow::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&AppWindow::on_web_process_terminated), this);
  g_signal_connect(view_, "create", G_CALLBACK(&AppWindow::on_create), this);

  gtk_widget_show(GTK_WIDGET(view_));
  std::string url = config_.url;
  // A relative URL gets a leading slash: "index.html" loads as the origin plus "/index.html".
  if (!url.starts_with("/")) url = "/" + url;
  spdlog::debug("desktop: loading the page of window {}", config_.label);
  // What is sent while it loads (the tray's "navigate" right after showing it)
  // waits for the page's listeners.
  app_.page_starting(config_.label);
  webkit_web_view_load_uri(view_, (std::string(kOrigin) + url).c_str());
}

// Builds the page on first reveal; a page that was given up on is reloaded with its crash history
// cleared, so it gets a fresh allowance of restarts.
void AppWindow::reveal() {
  if (view_ == nullptr) {
    make_page();
  } else if (gave_up_) {
    // A page that kept ending gets one more chance when the user asks for it.
    gave_up_ = false;
    page_ends_.clear();
    webkit_web_view_reload(view_);
  }
}

// Centred on the primary monitor's work area from the start, not when first shown.
void AppWindow::center() {
  // Falls back from the primary monitor to the first monitor, then to GTK's own centring when the
  // display reports none.
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    return;
  }
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // A 1920-wide work area at x 0 and an 800-wide window give x 560; a window larger than the area
  // gives a negative offset, clamped to the area's edge.
  const int x = area.x + (area.width - pixels(config_.width)) / 2;
  const int y = area.y + (area.height - pixels(config_.height)) / 2;
  gtk_window_move(window_, std::max(area.x, x), std::max(area.y, y));
}

// The lambda fails when window_ is null, that is after close or destruction; the outer result
// carries a failure to run on the main thread, the inner one the lambda's own result.
Result<void> AppWindow::on_main(std::function<void(GtkWindow*)> fn) {
  auto self = shared_from_this();
  auto done = app_.run_on_main_thread([self, &fn]() -> Result<void> {
    if (self->window_ == nullptr) return fail("the window " + self->config_.label + " is gone");
    fn(self->window_);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return *done;
}

Result<void> AppWindow::show() {
  // reveal runs first so the page exists, or is reloaded, before the window maps.
  return on_main([this](GtkWindow* w) {
    reveal();
    gtk_widget_show(GTK_WIDGET(w));
  });
}

Result<void> AppWindow::hide() {
  return on_main([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}

Result<void> AppWindow::unminimize() {
  return on_main([](GtkWindow* w) { gtk_window_deiconify(w); });
}

Result<void> AppWindow::set_focus() {
  // Presenting a hidden window shows it.
  return on_main([this](GtkWindow* w) {
    reveal();
    gtk_window_present(w);
  });
}

Result<bool> AppWindow::is_visible() {
  // Written inside the main-thread lambda and read only after on_main returns.
  bool visible = false;
  if (auto ok = on_main([&](GtkWindow* w) { visible = gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE; });
      !ok) {
    return std::unexpected(ok.error());
  }
  return visible;
}

// Does nothing without a view; the script's result is discarded and errors are only logged at
// debug level, so callers learn nothing of failures.
void AppWindow::evaluate(const std::string& script) {
  if (view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) {
          spdlog::debug("desktop: page script failed: {}", error->message);
          g_error_free(error);
        }
      },
      nullptr);
}

void AppWindow::send_event(WindowEvent::Kind kind) {
  WindowEvent event(kind);
  app_.window_event(*this, event);
}

gboolean AppWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<AppWindow*>(self);
  // The shared pointer keeps this object alive even if a close-requested handler drops the
  // application's own reference to it.
  auto keep = window->shared_from_this();
  WindowEvent event(WindowEvent::Kind::CloseRequested);
  window->app_.window_event(*window, event);
  // TRUE keeps the window; otherwise GTK destroys it.
  return event.close_prevented() ? TRUE : FALSE;
}

void AppWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<AppWindow*>(self);
  // forget runs before the events so any handler sees null widget pointers and no signal can reach
  // this object again.
  auto keep = window->shared_from_this();
  window->forget();
  window->send_event(WindowEvent::Kind::Destroyed);
  window->app_.window_destroyed(window->config_.label);
}

gboolean AppWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<AppWindow*>(self)->send_event(WindowEvent::Kind::Focused);
  // FALSE lets GTK's default focus handling continue.
  return FALSE;
}

gboolean AppWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<AppWindow*>(self)->send_event(WindowEvent::Kind::Unfocused);
  return FALSE;
}

// The view never leaves our origin and never opens another window.
gboolean AppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
  // New-window requests are always dropped; returning TRUE tells WebKit the decision is made.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Navigations outside the origin are refused; every other decision, such as responses, falls
    // through to WebKit's default by returning FALSE.
    if (!same_origin(uri)) {
      spdlog::warn("desktop: navigation to {} refused", uri != nullptr ? uri : "");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Returning null refuses the new view, so no extra window is ever created.
GtkWidget* AppWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void AppWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<AppWindow*>(self);
  // A new document: the old one's listeners are gone with it.
  if (event == WEBKIT_LOAD_COMMITTED) {
    window->called_ = false;
    window->app_.page_unloaded(window->config_.label);
  }
  // The first document has loaded: its listeners register soon after, if at all.
  if (event == WEBKIT_LOAD_FINISHED && window->settle_timer_ == 0 && !window->settled_) {
    window->settle_timer_ = g_timeout_add_seconds(
        kPageSettleSeconds,
        [](gpointer data) -> gboolean {
          auto* w = static_cast<AppWindow*>(data);
          // The id is cleared before page_settled so forget does not remove a source that is
          // already ending.
          w->settle_timer_ = 0;
          w->settled_ = true;
          w->app_.page_settled(w->config_.label);
          return G_SOURCE_REMOVE;
        },
        window);
  }
}

void AppWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer self) {
  auto* window = static_cast<AppWindow*>(self);
  window->app_.page_unloaded(window->config_.label);
  // A termination the view asked for is not reloaded.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ran out of memory";
  // Loaded again, unless it keeps ending: then the window stays empty.
  const auto now = std::chrono::steady_clock::now();
  // Only ends within the last minute count: ends at 0s, 10s and 20s each reload, a fourth at 30s
  // gives up, but one arriving more than a minute after the others finds the list emptied and
  // reloads.
  std::erase_if(window->page_ends_, [&](auto at) { return now - at > std::chrono::minutes(1); });
  window->page_ends_.push_back(now);
  if (window->page_ends_.size() > 3) {
    spdlog::error("desktop: the page of window {} {} again; it is loaded again only when the window is shown",
                  window->config_.label, why);
    window->gave_up_ = true;
    return;
  }
  spdlog::warn("desktop: the page of window {} {}; loading it again", window->config_.label, why);
  webkit_web_view_reload(view);
}

gboolean AppWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self) {
  auto* window = static_cast<AppWindow*>(self);
  // Only our own page may call.
  if (window->view_ == nullptr || !same_origin(webkit_web_view_get_uri(window->view_))) {
    webkit_script_message_reply_return_error_message(reply,
                                                     "calls are only accepted from the application's page");
    return TRUE;
  }
  // called_ is reset on each committed load, so this logs the first call of each document.
  if (!window->called_) {
    window->called_ = true;
    spdlog::debug("desktop: the page of window {} made its first call", window->config_.label);
  }
  window->app_.page_message(*window, value, reply);
  return TRUE;
}

// These casts assume every Window passed in is an AppWindow.
GtkWindow* testing::gtk_window_of(Window& window) { return static_cast<AppWindow&>(window).gtk_window(); }
WebKitWebView* testing::web_view_of(Window& window) { return static_cast<AppWindow&>(window).web_view(); }

}  // namespace desktop::gtk
