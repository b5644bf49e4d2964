/*
 * GtkApp runs AppCore on GTK 3 and WebKitGTK. init sets the environment (automation switch,
 * inspector variables, GDK_GL), takes the single-instance lock, opens the X11 display and creates
 * optional services. run then enters the GLib main loop, whose first idle creates the configured
 * windows and runs setup. Other threads reach the loop through post: wake_main adds an idle that
 * calls drain, and page replies made off the main thread travel the same way. Pages send messages
 * through page_message, load assets over the custom scheme answered by serve, and get events as
 * evaluated script.
 */
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <thread>

#include "automation.hpp"
#include "gtk_app.hpp"
#include "json.hpp"

namespace desktop::gtk {

namespace {

// Where WebKit keeps its data and cache: per application, under the XDG folders.
std::string xdg_folder(const char* variable, const char* fallback, const std::string& identifier) {
  const char* value = std::getenv(variable);  // NOLINT(concurrency-mt-unsafe)
  std::string base;
  // Only an absolute value is used; an unset, empty or relative one falls back under the home
  // folder. With identifier "id" and XDG_CACHE_HOME unset, the result is "<home>/.cache/id".
  if (value != nullptr && value[0] == '/') {
    base = value;
  } else {
    base = std::string(g_get_home_dir()) + "/" + fallback;
  }
  return base + "/" + identifier;
}

// WebKit warns, once, that GTK has no GL for it: that is the intended state
// (see GtkApp::init). Every other message goes where it went.
void without_gl_notice(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  // Only warnings starting with this text are dropped.
  if (message != nullptr && g_str_has_prefix(message, "Disabled hardware acceleration because GTK failed"))
    return;
  g_log_default_handler(domain, level, message, nullptr);
}

// Only an explicit yes allows automation: a value meant as "no" never opens
// the page to a driver.
bool automation_requested() {
  const char* value = std::getenv(automation::kSwitchVariable);  // NOLINT(concurrency-mt-unsafe)
  const auto state =
      automation::read_switch(value != nullptr ? std::optional<std::string_view>(value) : std::nullopt);
  // Unrecognised values are logged, quoted so empty or odd values stay visible, and treated like
  // off.
  if (state == automation::Switch::Unrecognised) {
    spdlog::warn("desktop: {}={} is not 1, true, yes or on; automation stays off",
                 automation::kSwitchVariable, json::quote(value));
  }
  return state == automation::Switch::On;
}

// WEBKIT_INSPECTOR_SERVER and WEBKIT_INSPECTOR_HTTP_SERVER, and whatever later
// WebKit versions name alike: without automation every one goes; with it, the
// two known ones stay when they name a loopback address, so that no one beyond
// this machine's own users reaches the page.
void limit_inspector_servers(bool automation_on) {
  // g_listenv returns a copy of the names, so unsetting variables during the loop is fine;
  // g_strfreev frees the copy.
  gchar** names = g_listenv();
  for (gchar** name = names; *name != nullptr; ++name) {
    if (!g_str_has_prefix(*name, "WEBKIT_INSPECTOR")) continue;
    if (automation_on) {
      const std::string_view variable = *name;
      const std::string value = g_getenv(*name) != nullptr ? g_getenv(*name) : "";
      // With automation, any other WEBKIT_INSPECTOR* name always fails the check and is removed.
      auto checked = variable == "WEBKIT_INSPECTOR_SERVER" || variable == "WEBKIT_INSPECTOR_HTTP_SERVER"
                         ? automation::check_inspector_address(value)
                         : fail("not an inspector server address this program checks");
      if (checked) continue;
      spdlog::warn("desktop: {}={} refused: {}; no inspector server listens there", variable,
                   json::quote(value), checked.error().text());
    }
    // Reached without automation, or when the address check failed.
    g_unsetenv(*name);
  }
  g_strfreev(names);
}

// Objects of WebKit that must be released on the main thread (the caller's).
template <class T>
std::shared_ptr<T> main_thread_owned(T* object) {
  // The deleter captures the creating thread's id. If the last reference is dropped on another
  // thread, the delete goes to an idle on the default main context, the one loop_ runs.
  return std::shared_ptr<T>(object, [main = std::this_thread::get_id()](T* o) {
    if (std::this_thread::get_id() == main) {
      delete o;
    } else {
      g_idle_add(
          [](gpointer p) -> gboolean {
            delete static_cast<T*>(p);
            return G_SOURCE_REMOVE;
          },
          o);
    }
  });
}

// Holds one reference to the reply and one to the JS context, both released by the destructor.
// main_thread_owned makes those unrefs happen on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

}  // namespace

GtkApp::GtkApp(Builder builder, Context context, std::vector<std::string> args)
    : AppCore(std::move(builder), std::move(context)), args_(std::move(args)) {}

// Order matters. The queue is closed first, so late posts fail instead of running on a
// half-destroyed app. The pool is stopped and services are released before the windows close. The
// loop then removes every GLib source whose data is this, such as pending drain and start idles,
// one per call until none is left.
GtkApp::~GtkApp() {
  close_queue();
  stop_pool();
  hotkeys_.reset();
  notifier_.reset();
  single_instance_.reset();
  {
    std::lock_guard lock(windows_mutex_);
    for (auto& [label, window] : windows_) window->close();
    windows_.clear();
  }
  while (g_source_remove_by_user_data(this)) {
  }
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

Result<void> GtkApp::init() {
  const std::string& identifier = context_.config.identifier;
  // Driving the page from outside (WebDriver) is for tests only. Otherwise no
  // inspector server may start: it would listen on a port that every local
  // user reaches and drive the page, commands included. Done before any thread
  // of ours runs and before WebKit reads the environment; the processes WebKit
  // starts inherit it.
  automation_ = automation_requested();
  // Must run before gtk_init_check and WebKit read the environment.
  limit_inspector_servers(automation_);
  if (builder_.single_instance) {
    auto outcome =
        SingleInstance::acquire(identifier, args_, [this](std::vector<std::string> args, std::string cwd) {
          if (!post([this, args = std::move(args), cwd = std::move(cwd)]() mutable {
                second_instance(std::move(args), std::move(cwd));
              })) {
            spdlog::warn("desktop: a second launch arrived after the event loop ended");
          }
        });
    if (!outcome) return std::unexpected(outcome.error());
    // Another instance took the arguments, so this process exits with 0 before opening a display.
    if (std::holds_alternative<SingleInstance::HandedOver>(*outcome))
      std::exit(0);  // NOLINT(concurrency-mt-unsafe)
    single_instance_ = std::move(std::get<std::unique_ptr<SingleInstance>>(*outcome));
  }

  // The tray, key grabs and the release check are X11 facilities.
  gdk_set_allowed_backends("x11");
  // GDK would load the GL driver to choose visuals for GL, which nothing here
  // draws with (the page is drawn without compositing); with software
  // rendering that driver maps LLVM. Not passed on to the processes we start.
  const bool gl_unset = g_getenv("GDK_GL") == nullptr;
  // GDK_GL is set only when the user has not set it, and removed again after GTK init. The warning
  // handler stays installed.
  if (gl_unset) {
    g_setenv("GDK_GL", "disable", TRUE);
    g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, &without_gl_notice, nullptr);
  }
  const bool opened = gtk_init_check(nullptr, nullptr) != FALSE;
  // Unset whether or not the display opened.
  if (gl_unset) g_unsetenv("GDK_GL");
  if (!opened) return fail("cannot open the display");
  become_main_thread();

  // The driver attaches through the web context, so that one is there from the start.
  if (automation_) web_context();

  if (builder_.autostart_args) {
    auto exe = current_executable();
    if (!exe) return std::unexpected(exe.error());
    autostart_ =
        std::make_unique<Autostart>(identifier, context_.package_info.name, context_.package_info.description,
                                    *exe, *builder_.autostart_args);
  }
  if (builder_.notifications) notifier_ = std::make_unique<Notifier>(context_.package_info.name);
  if (builder_.global_shortcuts) hotkeys_ = std::make_unique<Hotkeys>(*this);
  // nullptr selects the default main context, the same one g_idle_add uses.
  loop_ = g_main_loop_new(nullptr, FALSE);
  return {};
}

WebKitWebContext* GtkApp::web_context() {
  // The context is created on the first call and then cached.
  if (web_context_ != nullptr) return web_context_;
  const std::string& identifier = context_.config.identifier;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", xdg_folder("XDG_DATA_HOME", ".local/share", identifier).c_str(),
      "base-cache-directory", xdg_folder("XDG_CACHE_HOME", ".cache", identifier).c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  // The web context holds its own reference to the data manager.
  g_object_unref(data);
  // One page of our own: no need for a large page cache.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Requests for kScheme go to serve with this app as the user data.
  webkit_web_context_register_uri_scheme(web_context_, kScheme, &GtkApp::serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Pages from kScheme are treated as secure for WebKit's security checks and may be CORS targets.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkApp::on_automation_started), this);
  }
  return web_context_;
}

void GtkApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->context_.package_info.name.c_str());
  const Version& v = app->context_.package_info.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  // The session keeps its own reference to the info.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkApp::on_automation_view), self);
}

WebKitWebView* GtkApp::on_automation_view(WebKitAutomationSession*, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  std::shared_ptr<AppWindow> window;
  {
    std::lock_guard lock(app->windows_mutex_);
    // The driver gets the first entry of windows_, or no view when there are no windows.
    if (app->windows_.empty()) return nullptr;
    window = app->windows_.begin()->second;
  }
  if (window->gtk_window() == nullptr) return nullptr;
  // The page is made and the window shown before the view is handed to the driver.
  window->make_page();
  gtk_widget_show(GTK_WIDGET(window->gtk_window()));
  return window->web_view();
}

// Each call adds one idle at default priority, which drains the queue once.
void GtkApp::wake_main() { g_idle_add_full(G_PRIORITY_DEFAULT, &GtkApp::drain, this, nullptr); }

gboolean GtkApp::drain(gpointer self) {
  static_cast<GtkApp*>(self)->run_queued();
  // The idle removes itself; the next push into an empty queue adds a new one.
  return G_SOURCE_REMOVE;
}

int GtkApp::run() {
  become_main_thread();
  {
    std::lock_guard lock(exit_mutex_);
    // If exit ran before run, its code is returned without entering the loop, and the queue is
    // closed so later posts fail.
    if (exit_code_) {
      close_queue();
      return *exit_code_;
    }
  }
  // The windows are made and setup runs once the loop turns.
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer self) -> gboolean {
        static_cast<GtkApp*>(self)->start();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_main_loop_run(loop_);
  // Calls queued before close still run once after the loop ends; later posts fail.
  close_queue();
  run_queued();
  std::lock_guard lock(exit_mutex_);
  // 0 when exit was never called.
  return exit_code_.value_or(0);
}

void GtkApp::start() {
  for (const WindowConfig& config : context_.config.windows) {
    if (!config.create) continue;
    auto window = std::make_shared<AppWindow>(*this, config);
    {
      std::lock_guard lock(windows_mutex_);
      // The window is registered before create(), so lookups made during creation find it.
      windows_[config.label] = window;
    }
    window->create();
  }
  if (auto ok = run_setup(); !ok) {
    spdlog::error("{}", ok.error().text());
    std::fprintf(stderr, "%s\n", ok.error().text().c_str());
    // This is GtkApp::exit: it records code 1 and quits the loop, and it does not end the process.
    exit(1);
  }
}

void GtkApp::exit(int code) {
  std::lock_guard lock(exit_mutex_);
  // The first code wins: exit(2) followed by exit(0) makes run return 2.
  if (!exit_code_) exit_code_ = code;
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

std::shared_ptr<Window> GtkApp::get_window(std::string_view label) { return app_window(label); }

std::shared_ptr<AppWindow> GtkApp::app_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void GtkApp::window_destroyed(const std::string& label) {
  std::shared_ptr<AppWindow> gone;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // The window is moved out, so it is released when this function ends, after windows_mutex_ is
    // released.
    gone = std::move(it->second);
    windows_.erase(it);
  }
  // A page still loading when its window goes keeps no events for a later one.
  AppCore::page_settled(label);
  AppCore::page_unloaded(label);
}

void GtkApp::page_message(AppWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  // The reply and context are referenced so respond can be called later, from any thread.
  auto pending = main_thread_owned(new PendingReply{webkit_script_message_reply_ref(reply),
                                                    JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
  auto respond = [this, pending](Reply answer) {
    auto send = [pending, answer = std::move(answer)] {
      if (answer) {
        JSCValue* result = jsc_value_new_string(pending->context, answer->c_str());
        webkit_script_message_reply_return_value(pending->reply, result);
        g_object_unref(result);
      } else {
        webkit_script_message_reply_return_error_message(pending->reply, answer.error().c_str());
      }
    };
    // WebKit objects are touched only on the main thread. Answers from other threads are posted,
    // and dropped with a debug log once the loop has ended.
    if (is_main_thread()) {
      send();
    } else if (!post(std::move(send))) {
      spdlog::debug("desktop: an answer to the page came after the event loop ended");
    }
  };
  // A message that is not a string is answered as malformed without parsing.
  if (!jsc_value_is_string(value)) {
    respond(std::unexpected(std::string("malformed bridge message")));
    return;
  }
  gchar* text = jsc_value_to_string(value);
  // A null conversion becomes an empty string, which then fails parsing as malformed.
  std::string message = text != nullptr ? text : "";
  g_free(text);
  handle_page_message(window.label(), message, std::move(respond));
}

void GtkApp::deliver_event(const std::string& window, const std::string& event,
                           const std::string& payload_json) {
  auto target = app_window(window);
  // A window that has gone is skipped silently.
  if (!target) return;
  // Both values travel as string literals: nothing in them is read as code.
  target->evaluate(fmt::format("window.__TORVANE_IPC__ && window.__TORVANE_IPC__.dispatch({}, {});",
                               json::quote(event), json::quote(payload_json)));
}

Result<std::shared_ptr<TrayIcon>> GtkApp::make_tray_icon(TrayIconOptions options) {
  return make_status_icon(*this, std::move(options));
}

// hotkeys_ exists only when global_shortcuts is set, and register_shortcut checks that before
// calling.
Result<void> GtkApp::grab_shortcut(const Shortcut& shortcut) { return hotkeys_->grab(shortcut.keys); }

void GtkApp::release_shortcut(const Shortcut& shortcut) { hotkeys_->release(shortcut.keys); }

Result<void> GtkApp::notify(const Notification& notification) {
  if (auto ok = require(notifier_ != nullptr, "notification"); !ok) return ok;
  return notifier_->show(notification);
}

Result<bool> GtkApp::autostart_is_enabled() {
  if (auto ok = require(autostart_ != nullptr, "autostart"); !ok) return std::unexpected(ok.error());
  return autostart_->is_enabled();
}

Result<void> GtkApp::autostart_enable() {
  if (auto ok = require(autostart_ != nullptr, "autostart"); !ok) return ok;
  return autostart_->enable();
}

Result<void> GtkApp::autostart_disable() {
  if (auto ok = require(autostart_ != nullptr, "autostart"); !ok) return ok;
  return autostart_->disable();
}

void GtkApp::open_file_dialog(FileDialogOptions options, OpenDialogCallback done) {
  file_dialog(false, std::move(options), std::move(done));
}

void GtkApp::save_file_dialog(FileDialogOptions options, SaveDialogCallback done) {
  file_dialog(true, std::move(options),
              [done = std::move(done)](std::optional<std::vector<std::string>> paths) {
                // A save yields one path: the first chosen one, or none when cancelled or empty.
                if (!paths || paths->empty()) return done(std::nullopt);
                done(std::move(paths->front()));
              });
}

namespace {

// "*.torvane" in either letter case: GTK 3 filters compare patterns exactly.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = static_cast<char>(g_ascii_tolower(c));
    const char upper = static_cast<char>(g_ascii_toupper(c));
    if (lower == upper) {
      if (c == '*' || c == '?' || c == '[' || c == ']') {
        pattern += '[';
        pattern += c;
        pattern += ']';
      } else {
        pattern += c;
      }
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

// Owns the callback until on_dialog_response takes and frees it; native is released by an idle
// after the response.
struct DialogRun {
  GtkFileChooserNative* native;
  OpenDialogCallback done;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Ownership of the DialogRun passes to this unique_ptr, which frees it on return.
  std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
  std::optional<std::vector<std::string>> paths;
  // The chooser reports a file name even when cancelled: only the response counts.
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> chosen;
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f != nullptr; f = f->next) {
      chosen.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    // An accepted dialog with no file names is answered like a cancelled one.
    if (!chosen.empty()) paths = std::move(chosen);
  }
  run->done(std::move(paths));
  // Released once the response has been delivered.
  g_idle_add(
      [](gpointer native) -> gboolean {
        g_object_unref(native);
        return G_SOURCE_REMOVE;
      },
      run->native);
}

}  // namespace

void GtkApp::file_dialog(bool save, FileDialogOptions options, OpenDialogCallback done) {
  // Without the dialog plug-in, the answer is an immediate "no selection".
  if (!builder_.dialogs) {
    spdlog::warn("desktop: the dialog plug-in is not registered");
    done(std::nullopt);
    return;
  }
  // Off the main thread the whole request is posted and redone on the main thread.
  if (!is_main_thread()) {
    if (!post([this, save, options = std::move(options), done = std::move(done)]() mutable {
          file_dialog(save, std::move(options), std::move(done));
        })) {
      spdlog::warn("desktop: dialog dropped: the event loop has ended");
    }
    return;
  }
  // The dialog gets a parent, and is modal, only when the window labelled "main" exists and is
  // visible.
  GtkWindow* parent = nullptr;
  if (auto main = app_window("main");
      main && main->gtk_window() != nullptr && gtk_widget_get_visible(GTK_WIDGET(main->gtk_window()))) {
    parent = main->gtk_window();
  }
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      options.title.empty() ? nullptr : options.title.c_str(), parent,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), parent != nullptr);
  for (const FileFilter& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (options.default_path) {
      const std::string& path = *options.default_path;
      // "/tmp/a.txt" gives folder "/tmp" and name "a.txt"; "/a.txt" gives folder "/"; "a.txt" sets
      // only the name.
      const std::size_t slash = path.rfind('/');
      if (slash == std::string::npos) {
        gtk_file_chooser_set_current_name(chooser, path.c_str());
      } else {
        gtk_file_chooser_set_current_folder(chooser, path.substr(0, slash == 0 ? 1 : slash).c_str());
        gtk_file_chooser_set_current_name(chooser, path.substr(slash + 1).c_str());
      }
    }
  } else {
    gtk_file_chooser_set_select_multiple(chooser, options.multiple ? TRUE : FALSE);
    // For opening, default_path is used only when it names an existing directory.
    if (options.default_path && g_file_test(options.default_path->c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, options.default_path->c_str());
    }
  }
  // The DialogRun is freed by on_dialog_response.
  auto* run = new DialogRun{native, std::move(done)};
  g_signal_connect(native, "response", G_CALLBACK(on_dialog_response), run);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void GtkApp::serve(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  auto respond = [request](int status, const char* reason, std::string body, std::string_view type,
                           std::optional<std::string> csp) {
    const gsize size = body.size();
    // The body is copied into a GBytes because the string dies when the lambda returns.
    GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), size), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
    if (csp) {
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
      webkit_uri_scheme_response_set_http_headers(response, headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  };

  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  // Only host localhost is served; any other host, or an unparsable URI, gets 404.
  if (uri == nullptr || g_strcmp0(g_uri_get_host(uri), "localhost") != 0) {
    if (uri != nullptr) g_uri_unref(uri);
    respond(404, "Not Found", {}, "text/plain", std::nullopt);
    return;
  }
  std::string path = g_uri_get_path(uri);
  g_uri_unref(uri);
  // An empty path or "/" serves /index.html.
  if (path.empty() || path == "/") path = "/index.html";

  const Asset* asset = app->context_.assets.find(path);
  if (asset == nullptr) {
    respond(404, "Not Found", {}, "text/plain", std::nullopt);
    return;
  }
  auto body = decompress(*asset);
  if (!body) {
    spdlog::error("desktop: cannot serve {}", body.error().text());
    respond(500, "Internal Server Error", {}, "text/plain", std::nullopt);
    return;
  }
  const std::string_view type = content_type_for(path);
  std::optional<std::string> csp;
  // Only HTML responses get a Content-Security-Policy header, built from the configured policy and
  // that page's script hashes.
  if (type == "text/html")
    csp = csp_with_script_hashes(app->context_.config.csp, app->context_.assets.hashes_for(path));
  respond(200, "OK", std::move(*body), type, std::move(csp));
}

}  // namespace desktop::gtk

namespace desktop {

Result<std::unique_ptr<App>> build_gtk_app(Builder builder, Context context, std::vector<std::string> args) {
  auto app = std::make_unique<gtk::GtkApp>(std::move(builder), std::move(context), std::move(args));
  // If init fails, the app is destroyed here and only the error is returned.
  if (auto ok = app->init(); !ok) return std::unexpected(ok.error());
  return std::unique_ptr<App>(std::move(app));
}

}  // namespace desktop
