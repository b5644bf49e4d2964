// Start-up on the headless framework: the configuration folder, the plug-ins,
// the setup steps in their order with each failure, the window at start, the
// close request and a second launch.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <app_config/app_config.hpp>
#include <cstdio>
#include <desktop/headless.hpp>
#include <filesystem>
#include <fstream>
#include <netcore/storage.hpp>
#include <netcore/worker.hpp>

#include "process_support.hpp"
#include "test_support/env.hpp"
#include "test_support/scratch.hpp"
#include "torvane/application.hpp"
#include "torvane/tray.hpp"

namespace torvane {
namespace {

using test_support::ScratchDir;

TEST(ConfigFolderTest, ChosenFromTheEnvironmentAndThePasswordDatabase) {
  test_support::EnvGuard env;
  // The password database's home folder of this user.
  env.set("HOME", std::nullopt);
  env.set("XDG_CONFIG_HOME", std::nullopt);
  const auto from_database = roaming_app_data();
  ASSERT_TRUE(from_database.has_value());
  EXPECT_EQ(from_database->filename(), ".config");
  EXPECT_TRUE(from_database->is_absolute());

  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"/x/cfg", "/h", "/x/cfg"},
      {"relative/cfg", "/h", "/h/.config"},
      {"", "/h", "/h/.config"},
      {std::nullopt, "/h", "/h/.config"},
      {std::nullopt, std::nullopt, *from_database},
      {std::nullopt, "relative", *from_database},
      {"/x/cfg", std::nullopt, "/x/cfg"},
  };
  for (const Case& c : cases) {
    env.set("XDG_CONFIG_HOME", c.xdg);
    env.set("HOME", c.home);
    EXPECT_EQ(roaming_app_data(), c.expected)
        << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

TEST(ConfigFolderTest, CreatedWithItsParentsOrReportedAsAValue) {
  ScratchDir dir;
  const auto made = make_config_dir(dir / "deep" / "base");
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(*made, dir.path() / "deep" / "base" / "Dravelion" / "Torvane" / "config");
  EXPECT_TRUE(std::filesystem::is_directory(*made));
  EXPECT_EQ(make_config_dir(dir / "deep" / "base"), made) << "an existing folder is fine";

  const auto none = make_config_dir(std::nullopt);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().is<netcore::CoreError::Invalid>());
  EXPECT_EQ(none.error().text(), "configuración inválida: no hay directorio de configuración");

  test_support::write_file(dir / "file", "");
  const auto blocked = make_config_dir(dir / "file");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().is<netcore::CoreError::Io>());
  EXPECT_EQ(blocked.error().text(), "Not a directory (os error 20)");
}

// The folder holds the user's networks: other users may not even list it,
// whatever the umask, and one that an earlier version left open is closed.
TEST(ConfigFolderTest, TheOwnersAloneWhateverTheUmask) {
  auto mode = [](const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01;
  };
  for (const mode_t mask : {0022, 0, 0077, 0277}) {
    SCOPED_TRACE(mask);
    ScratchDir dir;
    const mode_t old_mask = ::umask(mask);
    const auto made = make_config_dir(dir.path());
    ::umask(old_mask);
    ASSERT_TRUE(made.has_value()) << made.error().text();
    for (const auto& folder : {dir / "Dravelion", dir / "Dravelion" / "Torvane", *made})
      EXPECT_EQ(mode(folder), 0700u) << folder;

    ::chmod(made->c_str(), 0755);
    ::chmod((dir / "Dravelion").c_str(), 0755);
    ASSERT_TRUE(make_config_dir(dir.path()).has_value());
    EXPECT_EQ(mode(*made), 0700u);
    EXPECT_EQ(mode(dir / "Dravelion"), 0755u) << "only the configuration folder itself is ours to close";
  }
}

TEST(PluginTest, RegisteredWithTheirSettings) {
  const desktop::Builder builder = application_builder({"torvane"});
  EXPECT_TRUE(builder.single_instance.has_value());
  EXPECT_EQ(builder.autostart_args, std::vector<std::string>{"--minimized"});
  EXPECT_TRUE(builder.notifications);
  EXPECT_TRUE(builder.dialogs);
  EXPECT_TRUE(builder.global_shortcuts.has_value());
  EXPECT_TRUE(builder.setup);
  EXPECT_TRUE(builder.window_event);
  EXPECT_TRUE(builder.commands);
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_CONFIG_HOME", (dir / "config").string());
    // Setup removes what applies left in the temporary folder: one of the test's own.
    std::filesystem::create_directory(dir / "tmp");
    env.set("TMPDIR", (dir / "tmp").string());
    // The watcher's netsh: no Wi-Fi, so its passes change nothing that a test looks at.
    std::filesystem::create_directory(dir / "fakes");
    test_support::write_script(dir / "fakes" / "netsh", "exit 1\n");
    env.prepend_path(dir / "fakes");
  }

  std::filesystem::path config_dir() const {
    return dir.path() / "config" / "Dravelion" / "Torvane" / "config";
  }

  // A headless application built as the program builds its own; setup has not
  // run yet. It is never destroyed: the watcher thread that setup starts keeps
  // using it for the life of the process, as in the program.
  desktop::HeadlessApp& make_app(const std::vector<std::string>& args,
                                 desktop::Context context = app_config::build_app_context({})) {
    static auto* kept = new std::vector<desktop::HeadlessApp*>;  // NOLINT(cppcoreguidelines-owning-memory)
    kept->push_back(new desktop::HeadlessApp(application_builder(args), std::move(context)));
    return *kept->back();
  }

  // Runs `body` in a fresh process of its own that ends with it. A setup that
  // succeeds starts the watcher thread, which uses the application and runs netsh
  // until its process ends: it must not outlive the test nor reach other tests.
  // The child's failures are written to its error output, which the parent shows.
  void in_child(const std::function<void()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [&] {
      body();
      const ::testing::TestResult& result =
          *::testing::UnitTest::GetInstance()->current_test_info()->result();
      for (int i = 0; i < result.total_part_count(); ++i) {
        const ::testing::TestPartResult& part = result.GetTestPartResult(i);
        if (part.failed()) std::fprintf(stderr, "line %d: %s\n", part.line_number(), part.message());
      }
      test_support::end_child(result.Failed() ? 1 : 0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
  }

 public:
  test_support::EnvGuard env;
  ScratchDir dir;
};

TEST_F(StartupTest, SetupLaysTheGroundAndShowsTheWindow) {
  in_child([&] {
    const netcore::Profile profile{
        netcore::Uuid::new_v4(),      "Casa", std::nullopt, "eth0",      {netcore::Ipv4Config::Dhcp{}},
        {netcore::DnsConfig::Auto{}}, {},     false,        "Ctrl+Alt+1"};
    std::filesystem::create_directories(config_dir());
    ASSERT_TRUE(netcore::save_profiles(config_dir(), {profile}));

    auto& app = make_app({"torvane"});
    ASSERT_EQ(app.start(), desktop::Result<void>{});

    auto state = app_state(app);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->config_dir, config_dir());
    EXPECT_EQ(**state->current_ssid.lock(), std::nullopt);
    EXPECT_TRUE(state->apply_lock.lock().has_value());

    // The tray's menu and the shortcuts found the state: it came first.
    auto tray = app.tray(kTrayId);
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->tooltip(), "Torvane");
    EXPECT_TRUE(tray->menu_on_left_click());
    EXPECT_EQ(tray->icon(), app.default_window_icon());
    EXPECT_FALSE(tray->menu().entries.empty());
    ASSERT_EQ(app.shortcuts().size(), 1U);
    EXPECT_EQ(app.shortcuts()[0].keys, desktop::parse_accelerator("Ctrl+Alt+1").value());
    EXPECT_EQ((**state->hotkeys.lock()).size(), 1U);

    EXPECT_NE(std::ranges::count(testing::thread_names(), "ssid-watcher"), 0);

    auto window = app.window("main");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->visible());
    EXPECT_TRUE(window->focused());
  });
}

// "--minimized" (the whole argument, any position) keeps the window hidden; the
// settings' start-minimised flag takes no part.
TEST_F(StartupTest, TheWindowAtStart) {
  in_child([&] {
    struct Case {
      std::vector<std::string> args;
      bool start_minimized_setting;
      bool shown;
    };
    const Case cases[] = {
        {{"torvane"}, true, true},
        {{"torvane"}, false, true},
        {{"torvane", "--minimized"}, false, false},
        {{"torvane", "--minimized"}, true, false},
        {{"--minimized"}, true, false},
        {{"torvane", "x", "--minimized"}, true, false},
        {{"torvane", "--MINIMIZED"}, true, true},
        {{"torvane", "--minimized "}, true, true},
    };
    for (const Case& c : cases) {
      std::filesystem::create_directories(config_dir());
      netcore::Settings settings;
      settings.start_minimized = c.start_minimized_setting;
      ASSERT_TRUE(netcore::save_settings(config_dir(), settings));
      auto& app = make_app(c.args);
      ASSERT_EQ(app.start(), desktop::Result<void>{});
      EXPECT_EQ(app.window("main")->visible(), c.shown) << c.args.back() << " " << c.start_minimized_setting;
      EXPECT_NE(app.tray(kTrayId), nullptr);
    }
  });
}

// Stored files far larger than any the program writes start as any other file
// that cannot be read: the tray, the window and the watcher come up, with no
// profiles and the default settings; none of the files is read, and all stay.
TEST_F(StartupTest, OversizedStoredFilesNeitherStopNorSwellTheStart) {
  in_child([&] {
    const char* const names[] = {"profiles.json", "settings.json", "history.json"};
    std::filesystem::create_directories(config_dir());
    for (const char* name : names) {
      test_support::write_file(config_dir() / name, "");
      ASSERT_EQ(::truncate((config_dir() / name).c_str(), off_t{4} << 30), 0);
    }
    auto& app = make_app({"torvane"});
    desktop::Result<void> started = desktop::fail("not run");
    const unsigned long grew = test_support::peak_growth_mib([&] { started = app.start(); });
    ASSERT_EQ(started, desktop::Result<void>{});
    EXPECT_LT(grew, 256U);
    EXPECT_NE(app.tray(kTrayId), nullptr);
    EXPECT_TRUE(app.window("main")->visible());
    EXPECT_TRUE(app.shortcuts().empty());
    for (const char* name : names)
      EXPECT_EQ(std::filesystem::file_size(config_dir() / name), std::uintmax_t{4} << 30);
  });
}

TEST_F(StartupTest, EachFailureEndsStartUpWithItsText) {
  struct Case {
    const char* what;
    std::function<void(StartupTest&, desktop::Context&)> arrange;
    std::function<void(desktop::HeadlessApp&)> fault;
    std::string text;
    bool state_registered;
  };
  std::vector<Case> cases = {
      {"configuration folder cannot be created",
       [](StartupTest& t, desktop::Context&) {
         test_support::write_file(t.dir / "file", "");
         t.env.set("XDG_CONFIG_HOME", (t.dir / "file").string());
       },
       nullptr, "Not a directory (os error 20)", false},
      {"no default window icon", [](StartupTest&, desktop::Context& c) { c.default_window_icon.reset(); },
       nullptr, "falta icono", true},
      {"tray icon refused", nullptr,
       [](desktop::HeadlessApp& app) { app.set_fault(desktop::Fault::CreateTray, "no tray host"); },
       "no tray host", true},
  };
  if (::geteuid() == 0) {
    // The configuration folder is a link to a folder that anyone may write to.
    cases.push_back({"configuration folder of another user",
                     [config = config_dir()](StartupTest& t, desktop::Context&) {
                       const auto theirs = t.dir / "theirs";
                       std::filesystem::create_directories(theirs);
                       ASSERT_EQ(::chown(theirs.c_str(), 12345, 12345), 0);
                       ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
                       std::filesystem::remove_all(config);
                       std::filesystem::create_directories(config.parent_path());
                       std::filesystem::create_directory_symlink(theirs, config);
                     },
                     nullptr,
                     "la carpeta de configuración «" + config_dir().string() +
                         "» es de otro usuario; quítela (o quite el enlace a ella) y vuelva a abrir Torvane",
                     false});
  }
  for (const Case& c : cases) {
    desktop::Context context = app_config::build_app_context({});
    if (c.arrange) c.arrange(*this, context);
    auto& app = make_app({"torvane"}, std::move(context));
    if (c.fault) c.fault(app);
    const auto outcome = app.start();
    ASSERT_FALSE(outcome.has_value()) << c.what;
    EXPECT_EQ(outcome.error().text(), c.text) << c.what;
    EXPECT_EQ(app.tray(kTrayId), nullptr) << c.what;
    EXPECT_EQ(app_state(app) != nullptr, c.state_registered) << c.what;
    EXPECT_TRUE(app.shortcuts().empty()) << c.what;
    EXPECT_FALSE(app.window("main")->visible()) << c.what;
    env.set("XDG_CONFIG_HOME", (dir / "config").string());
  }
}

// What saves and applies that ended half-way left (the program quit or was killed)
// is gone once the program has started again; a running apply's folder and
// anything not of the program's own pattern stay.
TEST_F(StartupTest, LeftoversAreRemovedAtStart) {
  in_child([&] {
    const auto temp = dir / "tmp";
    std::filesystem::create_directories(config_dir());
    for (const char* name : {"profiles.json.Ab3dE9.tmp", "settings.json.x0X0x0.tmp", "history.json.tmp",
                             "profiles.json", "notas.tmp"})
      test_support::write_file(config_dir() / name, "[]");
    std::filesystem::create_directory(temp / "torvane-Ab3dE9");
    test_support::write_file(temp / "torvane-Ab3dE9" / "torvane-1.json", "falló");
    std::filesystem::create_directory_symlink(dir / "config", temp / "torvane-L1nk00");
    auto running = netcore::ResultFolder::make(temp);
    ASSERT_TRUE(running);

    auto& app = make_app({"torvane", "--minimized"});
    ASSERT_EQ(app.start(), desktop::Result<void>{});

    std::vector<std::string> left;
    for (const auto& folder : {config_dir(), temp})
      for (const auto& entry : std::filesystem::directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    std::vector<std::string> kept = {"notas.tmp", "profiles.json", running->path().filename().string(),
                                     "torvane-L1nk00"};
    std::ranges::sort(left);
    std::ranges::sort(kept);
    EXPECT_EQ(left, kept);
  });
}

// A process whose address space has no room left for a thread's stack cannot
// start the watcher. Run in a fresh process of its own.
TEST_F(StartupTest, AWatcherThatCannotStartEndsStartUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto start_without_room = [this] {
    auto& app = make_app({"torvane", "--minimized"});
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    // Room for setup's own allocations, not for a stack of the default size.
    const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (4UL << 20);
    const rlimit cap{limit, limit};
    ::setrlimit(RLIMIT_AS, &cap);
    const auto outcome = app.start();
    std::fprintf(stderr, "%s|%d\n", outcome ? "ok" : outcome.error().text().c_str(),
                 app.tray(kTrayId) != nullptr);
    test_support::end_child(outcome ? 0 : 3);
  };
  EXPECT_EXIT(start_without_room(), ::testing::ExitedWithCode(3), "^no se pudo lanzar el vigilante\\|1\n$");
}

// The framework ends a run whose setup failed with a non-zero code.
TEST_F(StartupTest, AFailedSetupEndsTheRunWithANonZeroCode) {
  desktop::Context context = app_config::build_app_context({});
  context.default_window_icon.reset();
  EXPECT_EQ(make_app({"torvane"}, std::move(context)).run(), 1);
}

TEST_F(StartupTest, ClosingHidesTheWindowAndTheApplicationLivesOn) {
  in_child([&] {
    auto& app = make_app({"torvane"});
    ASSERT_EQ(app.start(), desktop::Result<void>{});
    EXPECT_TRUE(app.request_close("main"));
    auto window = app.window("main");
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->visible());
    EXPECT_EQ(app.exit_code(), std::nullopt);
    EXPECT_NE(app.tray(kTrayId), nullptr);

    // A window that cannot be hidden is still kept.
    show_main_window(app);
    app.set_fault(desktop::Fault::Hide, "cannot hide");
    EXPECT_TRUE(app.request_close("main"));
    EXPECT_TRUE(window->visible());
  });
}

TEST_F(StartupTest, OnlyACloseRequestIsPrevented) {
  in_child([&] {
    auto& app = make_app({"torvane", "--minimized"});
    ASSERT_EQ(app.start(), desktop::Result<void>{});
    auto window = app.window("main");
    for (auto kind : {desktop::WindowEvent::Kind::Focused, desktop::WindowEvent::Kind::Unfocused,
                      desktop::WindowEvent::Kind::Resized, desktop::WindowEvent::Kind::Destroyed}) {
      desktop::WindowEvent event(kind);
      on_window_event(app, *window, event);
      EXPECT_FALSE(event.close_prevented());
    }
  });
}

TEST_F(StartupTest, ASecondLaunchBringsTheWindowForward) {
  in_child([&] {
    auto& app = make_app({"torvane", "--minimized"});
    ASSERT_EQ(app.start(), desktop::Result<void>{});
    auto window = app.window("main");
    window->minimize();
    ASSERT_FALSE(window->visible());

    app.launch_again({"torvane", "--minimized"}, "/");
    EXPECT_TRUE(window->visible());
    EXPECT_FALSE(window->minimized());
    EXPECT_TRUE(window->focused());
  });
}

// Each step of bringing the window forward is tried even when one fails.
TEST_F(StartupTest, ShowingGoesOnPastAFailedStep) {
  in_child([&] {
    auto& app = make_app({"torvane", "--minimized"});
    ASSERT_EQ(app.start(), desktop::Result<void>{});
    auto window = app.window("main");
    window->minimize();
    app.set_fault(desktop::Fault::Show, "cannot show");
    show_main_window(app);
    EXPECT_FALSE(window->minimized());
    EXPECT_FALSE(window->visible());

    desktop::Context no_window = app_config::build_app_context({});
    no_window.config.windows.clear();
    auto& bare = make_app({"torvane"}, std::move(no_window));
    ASSERT_EQ(bare.start(), desktop::Result<void>{});
    show_main_window(bare);  // nothing to show, nothing fails
  });
}

}  // namespace
}  // namespace torvane
