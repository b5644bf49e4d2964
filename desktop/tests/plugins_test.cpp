// Single instance and start with the system: the parts that need no display.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "autostart.hpp"
#include "gui_support.hpp"
#include "single_instance.hpp"
#include "test_support/env.hpp"
#include "test_support/scratch.hpp"

namespace desktop {
namespace {

using test_support::EnvGuard;
using test_support::ScratchDir;
using namespace std::chrono_literals;

// Collects the hand-overs the receiver reports, which arrive on another thread; the mutex guards
// calls and the condition variable wakes wait_for.
struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::vector<std::string>, std::string>> calls;

  SingleInstance::Receiver receiver() {
    // The callback captures this, so the Received must outlive the instance that calls it.
    return [this](std::vector<std::string> args, std::string cwd) {
      std::lock_guard lock(mutex);
      calls.emplace_back(std::move(args), std::move(cwd));
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    // Returns false after 5 seconds, so a hand-over that never arrives fails the assertion instead
    // of hanging the test.
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return calls.size() >= n; });
  }
};

TEST(SingleInstanceTest, ASecondLaunchHandsOverItsArgumentsAndFolder) {
  ScratchDir runtime;
  // The runtime folder is pointed at a scratch folder, so each test gets its own socket folder.
  EnvGuard env("XDG_RUNTIME_DIR", runtime.path().string());
  Received received;
  // acquire yields either the owning SingleInstance, for the first launch, or HandedOver when a
  // running instance took the arguments.
  auto first = SingleInstance::acquire("com.example.si", {"torvane"}, received.receiver());
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*first));

  // Empty, spaced, non-ASCII, newline and quote arguments check that the hand-over keeps each one
  // byte for byte.
  const std::vector<std::string> args = {"/usr/bin/torvane", "--minimized", "", "con espacio", "ñ\n\"x\""};
  auto second = SingleInstance::acquire("com.example.si", args, nullptr);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*second));
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.calls[0].first, args);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // The receiver gets the sender's working folder, here the test's own.
  EXPECT_EQ(received.calls[0].second, cwd);

  struct stat st {};
  ASSERT_EQ(::stat((runtime.path() / "com.example.si").c_str(), &st), 0);
  // Only the owner may enter the socket folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Once the first instance ends, the next launch runs on its own.
  first->emplace<SingleInstance::HandedOver>();
  // With the old instance's variant replaced, its object is destroyed, and this launch becomes the
  // owner again.
  auto third = SingleInstance::acquire("com.example.si", {"torvane"}, nullptr);
  ASSERT_TRUE(third);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*third));
}

TEST(SingleInstanceTest, AStaleSocketDoesNotStopTheNextLaunch) {
  ScratchDir runtime;
  EnvGuard env("XDG_RUNTIME_DIR", runtime.path().string());
  auto dir = SingleInstance::folder("com.example.stale");
  ASSERT_TRUE(dir);
  // What a killed instance leaves: a bound socket file that nobody listens on.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = *dir + "/instance.sock";
  // The path is copied with truncation to the fixed size of sun_path.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);

  Received received;
  auto first = SingleInstance::acquire("com.example.stale", {"torvane"}, received.receiver());
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*first));
  // The second launch hands over to the first, which shows the first replaced the stale file with
  // its own listening socket.
  auto second = SingleInstance::acquire("com.example.stale", {"torvane", "again"}, nullptr);
  ASSERT_TRUE(second);
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.calls[0].first.at(1), "again");
}

TEST(SingleInstanceTest, RefusesAFolderThatIsNotPrivate) {
  ScratchDir runtime;
  EnvGuard env("XDG_RUNTIME_DIR", runtime.path().string());
  const auto dir = runtime.path() / "com.example.open";
  // The mode is set again with chmod because mkdir's mode is reduced by the umask.
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  auto r = SingleInstance::acquire("com.example.open", {}, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), dir.string() + ": not a private folder of this user");
  // An application id with a path separator or ".." is refused.
  EXPECT_FALSE(SingleInstance::acquire("../x", {}, nullptr));
}

// Without XDG_RUNTIME_DIR the folder lies in the user's cache folder, not in a
// shared one: a folder that another user made first under /tmp changes nothing.
TEST(SingleInstanceTest, WithoutARuntimeFolderUsesTheCacheFolder) {
  ScratchDir home;
  // Empty variables count as unset, so the folder falls back to HOME/.cache.
  EnvGuard runtime("XDG_RUNTIME_DIR", "");
  EnvGuard home_env("HOME", home.path().string());
  EnvGuard cache_env("XDG_CACHE_HOME", "");
  // A folder under /tmp with the name a shared location could use, made before the launch and
  // owned by someone else when the test runs as root.
  const std::string claimed = "/tmp/com.example.claimed-" + std::to_string(::getuid());
  ASSERT_EQ(::mkdir(claimed.c_str(), 0755), 0);
  if (::getuid() == 0) {
    ASSERT_EQ(::chown(claimed.c_str(), 65534, 65534), 0);
  }

  Received received;
  auto first = SingleInstance::acquire("com.example.claimed", {"torvane"}, received.receiver());
  ::rmdir(claimed.c_str());
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*first));
  auto dir = SingleInstance::folder("com.example.claimed");
  ASSERT_TRUE(dir) << dir.error().text();
  EXPECT_EQ(*dir, (home.path() / ".cache" / "com.example.claimed").string());
  struct stat st {};
  ASSERT_EQ(::stat((home.path() / ".cache").c_str(), &st), 0);
  // The cache folder created for it is private to the user.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto second = SingleInstance::acquire("com.example.claimed", {"torvane", "again"}, nullptr);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*second));

  // A set XDG_CACHE_HOME takes the place of HOME/.cache, and folder() recomputes it on each call.
  EnvGuard cache("XDG_CACHE_HOME", (home.path() / "elsewhere").string());
  dir = SingleInstance::folder("com.example.claimed");
  ASSERT_TRUE(dir) << dir.error().text();
  EXPECT_EQ(*dir, (home.path() / "elsewhere" / "com.example.claimed").string());
}

// A client that sends a valid header and then one byte every half second: the
// next launch is served at once, and the slow one is cut off at its deadline.
TEST(SingleInstanceTest, ASlowClientNeitherBlocksTheNextNorStaysForever) {
  ScratchDir runtime;
  EnvGuard env("XDG_RUNTIME_DIR", runtime.path().string());
  Received received;
  auto first = SingleInstance::acquire("com.example.slow", {"torvane"}, received.receiver());
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*first));

  // A raw connection to the first instance's socket, talking the hand-over protocol by hand.
  const int slow = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (runtime.path() / "com.example.slow" / "instance.sock").string();
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string header("TVSI\xe8\x03\x00\x00", 8);  // 1000 bytes to come
  // Only the header goes out; the body it announces is never completed.
  ASSERT_EQ(::send(slow, header.data(), header.size(), MSG_NOSIGNAL), 8);
  const auto began = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::duration> cut_off;
  // Sends a byte every 500 ms, at most 16 times; the first failed send means the server closed the
  // connection, and its time is recorded.
  std::jthread trickle([&] {
    for (int i = 0; i < 16 && !cut_off; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (::send(slow, "x", 1, MSG_NOSIGNAL) != 1) cut_off = std::chrono::steady_clock::now() - began;
    }
  });

  // Waiting 700 ms leaves the slow client mid-message when the next launch connects.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  auto next = SingleInstance::acquire("com.example.slow", {"torvane", "next"}, nullptr);
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*next));
  ASSERT_TRUE(received.wait_for(1));
  // The next launch is served while the slow one is still open, so connections are not handled one
  // at a time to completion.
  EXPECT_EQ(received.calls[0].first.at(1), "next");
  trickle.join();
  ::close(slow);
  ASSERT_TRUE(cut_off.has_value());
  // The slow connection must have been closed well before the trickle's 8 seconds ran out.
  EXPECT_LT(*cut_off, std::chrono::seconds(5));
}

TEST(SingleInstanceTest, HandOverEncodingRefusesDamagedMessages) {
  const std::string wire = encode_handover({"a", "bc"}, "/home");
  // The first 8 bytes of the wire form are a header; decoding takes only the body after them.
  auto decoded = decode_handover(std::string_view(wire).substr(8));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->first, (std::vector<std::string>{"a", "bc"}));
  EXPECT_EQ(decoded->second, "/home");
  const std::string body = wire.substr(8);
  // Refused bodies: empty, one byte short, one byte too many, and two bodies of 4 bytes each.
  for (const std::string& bad : {std::string(), body.substr(0, body.size() - 1), body + "x",
                                 std::string("\0\0\0\0", 4), std::string("\xff\xff\xff\xff", 4)}) {
    EXPECT_FALSE(decode_handover(bad));
  }
}

TEST(AutostartTest, ExecLineQuoting) {
  // Following Desktop Entry Exec rules: arguments with spaces or special characters are quoted,
  // "%" is doubled, an empty argument becomes "", and backslash escapes inside quotes are doubled
  // again by the string escaping.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"/usr/bin/torvane", "--minimized"}, "/usr/bin/torvane --minimized"},
      {{"/opt/Mi Programa/torvane", "--minimized"}, "\"/opt/Mi Programa/torvane\" --minimized"},
      {{"/opt/a$b/torvane"}, R"("/opt/a\\$b/torvane")"},
      {{"/opt/50%/torvane"}, "/opt/50%%/torvane"},
      {{"/opt/x\"y/t"}, R"("/opt/x\\"y/t")"},
      {{"/opt/back\\slash/t"}, R"("/opt/back\\\\slash/t")"},
      {{"/t", ""}, "/t \"\""},
  };
  for (const auto& [argv, line] : cases) {
    // The first element is the program; the rest are its arguments.
    std::vector<std::string> rest(argv.begin() + 1, argv.end());
    EXPECT_EQ(desktop_exec_line(argv[0], rest), line);
  }
}

// A missing file reads as empty, which the launcher test's polling loop relies on.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AutostartTest, AProgramPathWithPercentStartsThroughTheShell) {
  // A program path containing "%" is started through /bin/sh with the path as $0 and the arguments
  // as "$@"; a path without it is quoted directly.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/Torvane App/torvane", "\"/opt/Torvane App/torvane\" --minimized"},
      {"/opt/50%/torvane", R"(/bin/sh -c "exec \\"\\$0\\" \\"\\$@\\"" /opt/50%%/torvane --minimized)"},
      {"/opt/a b%u/torvane", R"(/bin/sh -c "exec \\"\\$0\\" \\"\\$@\\"" "/opt/a b%%u/torvane" --minimized)"},
  };
  for (const auto& [program, line] : cases) EXPECT_EQ(autostart_exec_line(program, {"--minimized"}), line);
}

TEST(AutostartTest, EnableWritesAValidEntryAndDisableRemovesIt) {
  ScratchDir home;
  EnvGuard config("XDG_CONFIG_HOME", (home.path() / "config").string());
  const Autostart autostart("com.example.torvane", "Torvane", "Cambio rápido de perfiles",
                            "/opt/Torvane App/torvane", {"--minimized"});
  const std::string path = (home.path() / "config/autostart/com.example.torvane.desktop").string();
  // The entry lives at <XDG_CONFIG_HOME>/autostart/<id>.desktop.
  EXPECT_EQ(autostart.entry_path().value(), path);
  EXPECT_EQ(autostart.is_enabled().value(), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled().value(), true);
  EXPECT_EQ(
      read_file(path),
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Torvane\nComment=Cambio rápido de perfiles\n"
      "Exec=\"/opt/Torvane App/torvane\" --minimized\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  // The validator check runs only where desktop-file-validate is installed.
  if (::access("/usr/bin/desktop-file-validate", X_OK) == 0) {
    EXPECT_EQ(std::system(("desktop-file-validate '" + path + "'").c_str()), 0);  // NOLINT(cert-env33-c)
  }
  ASSERT_TRUE(autostart.disable());
  EXPECT_EQ(autostart.is_enabled().value(), false);
  // Disabling an entry that is already gone still succeeds.
  ASSERT_TRUE(autostart.disable());  // already off

  // An entry that the desktop's settings turned off counts as off.
  ASSERT_TRUE(autostart.enable());
  // An entry rewritten by the desktop's settings with autostart turned off reads as disabled even
  // though the file exists.
  std::ofstream(path) << "[Desktop Entry]\nType=Application\nExec=/x\nX-GNOME-Autostart-enabled=false\n";
  EXPECT_EQ(autostart.is_enabled().value(), false);
  // Hidden=true also reads as disabled.
  std::ofstream(path) << "[Desktop Entry]\nType=Application\nExec=/x\nHidden=true\n";
  EXPECT_EQ(autostart.is_enabled().value(), false);
}

// What a GNOME session does with the entry: GLib's launcher (`gio launch`)
// starts it. The program is a script that records its arguments, at a path with
// characters that the entry has to quote or escape.
TEST(AutostartTest, GLibsLauncherStartsTheProgramFromAnOddPath) {
  ScratchDir home;
  EnvGuard config("XDG_CONFIG_HOME", (home.path() / "config").string());
  const std::string record = (home.path() / "argv").string();
  const char* const folders[] = {
      "con espacio",
      "comilla\"doble",
      "comilla'simple",
      "50%",
      "100%%d y %u",
      "dólar$HOME",
      "barra\\inv",
      "acento`grave`",
      "tab\there",
      "salto\nlinea",
      "a;b&c|d<e>f~#*?()",
      "igual=dato",
      "mezcla 50% $x `y` \\ \"q\" 'z' %%",
  };
  // Each folder name has characters the Exec line must quote or escape; the program lives in that
  // folder.
  for (const std::string folder : folders) {
    const std::filesystem::path dir = home.path() / folder;
    std::filesystem::create_directories(dir);
    const std::string program = (dir / "torvane").string();
    // The script writes its arguments NUL-separated to a temporary file and then moves it, so the
    // reader never sees a half-written record.
    test_support::write_script(program, "printf '%s\\0' \"$0\" \"$@\" > '" + record + ".tmp' && mv '" +
                                            record + ".tmp' '" + record + "'\n");
    // A record from the previous folder is removed so the poll below only sees this launch.
    std::filesystem::remove(record);
    const Autostart autostart("com.example.torvane", "Torvane", "", program, {"--minimized"});
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(gui_testing::run_program({"gio", "launch", autostart.entry_path().value()}), 0) << folder;
    EXPECT_EQ(gui_testing::run_program({"desktop-file-validate", autostart.entry_path().value()}), 0)
        << folder;
    std::string argv;
    // gio launch may return before the program has run, so the record is polled up to 200 times
    // every 25 ms, about 5 seconds.
    for (int i = 0; i < 200 && (argv = read_file(record)).empty(); ++i) std::this_thread::sleep_for(25ms);
    // The program must receive its own path as $0 and exactly one argument, "--minimized".
    EXPECT_EQ(argv, program + std::string("\0", 1) + "--minimized" + std::string("\0", 1)) << folder;
    EXPECT_EQ(autostart.is_enabled().value(), true);
  }

  // A path that is not UTF-8 cannot stand in an entry at all: refused, not written.
  ASSERT_TRUE(Autostart("com.example.torvane", "", "", "", {}).disable());
  // A byte that is not valid UTF-8 in the folder name makes the program path unfit for an entry.
  const std::string latin1_folder = std::string("ma") + '\xf1' + "ana";
  const Autostart latin1("com.example.torvane", "Torvane", "",
                         (home.path() / latin1_folder / "torvane").string(), {"--minimized"});
  EXPECT_EQ(latin1.enable().error().text(),
            "la ruta del programa no es UTF-8 válido; mueva Torvane a una carpeta con otro nombre");
  // The refused save wrote nothing, so autostart stays off.
  EXPECT_EQ(latin1.is_enabled().value(), false);
}

// The entry's folder is the user's, and what stands in it may be anything: a
// FIFO or a folder where the entry should be is refused at once (the main thread
// asks), and nothing at the old temporary name changes what a save writes.
TEST(AutostartTest, WhatStandsInTheFolderNeitherBlocksNorRedirects) {
  ScratchDir home;
  EnvGuard config("XDG_CONFIG_HOME", (home.path() / "config").string());
  const Autostart autostart("com.example.torvane", "Torvane", "", "/opt/torvane", {"--minimized"});
  const std::string path = autostart.entry_path().value();
  // The autostart folder is made up front so things can be planted at the entry's path.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());

  const std::string refused =
      "«" + path + "» no es un archivo regular; quítelo de la carpeta de inicio automático";
  struct Planted {
    const char* kind;
    std::function<void(const std::string&)> make;
  };
  const std::vector<Planted> planted = {
      {"fifo", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"folder", [](const std::string& at) { std::filesystem::create_directory(at); }},
  };
  for (const auto& [kind, make] : planted) {
    make(path);
    // Both a FIFO and a folder at the entry's path must give the "not a regular file" answer,
    // returned as text from the child run.
    EXPECT_EQ(test_support::text_from_child([&] { return autostart.is_enabled().error().text(); }), refused)
        << kind;
    std::filesystem::remove(path);
  }

  // A file the planted link points to; a save that followed the link would overwrite it.
  const std::string victim = (home.path() / "victim").string();
  const std::vector<Planted> at_temporary = {
      {"link", [&](const std::string& at) { std::filesystem::create_symlink(victim, at); }},
      {"fifo", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"leftover", [](const std::string& at) { std::ofstream(at) << "[Desktop Entry]\nExec=/old\n"; }},
  };
  for (const auto& [kind, make] : at_temporary) {
    test_support::write_file(victim, "mine");
    // The obstacle sits at the entry's path plus ".tmp", the name a save might use as its
    // temporary file.
    make(path + ".tmp");
    EXPECT_EQ(test_support::text_from_child(
                  [&] { return autostart.enable() ? std::string("ok") : std::string("failed"); }),
              "ok")
        << kind;
    // The victim still holds its text, so the link was not followed.
    EXPECT_EQ(read_file(victim), "mine") << kind;
    // symlink_status shows the entry is a regular file, not a link left in place.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << kind;
    // The saved entry holds exactly entry_text(), whatever stood at the temporary name.
    EXPECT_EQ(read_file(path), autostart.entry_text()) << kind;
    std::filesystem::remove(path + ".tmp");
    std::filesystem::remove(path);
  }
}

// The entry is read on the main thread: one far larger than any entry is refused
// before it is read (the window does not freeze, nothing grows) and stays as it is.
TEST(AutostartTest, AnOversizedEntryIsRefusedUnread) {
  ScratchDir home;
  EnvGuard config("XDG_CONFIG_HOME", (home.path() / "config").string());
  const Autostart autostart("com.example.torvane", "Torvane", "", "/opt/torvane", {"--minimized"});
  const std::string path = autostart.entry_path().value();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());

  // truncate sets the size without writing data, so even a 4 GiB file takes almost no disk.
  auto sparse = [](off_t bytes) {
    return [bytes](const std::string& at) {
      test_support::write_file(at, "");
      return ::truncate(at.c_str(), bytes) == 0;
    };
  };
  // A valid entry padded with a comment to exactly the bound still reads.
  auto padded = [&](const std::string& at) {
    std::string text = autostart.entry_text() + "#";
    // 64 << 10 is 65536; resizing to 65535 and adding the newline below gives exactly 65536 bytes.
    text.resize((std::size_t{64} << 10) - 1, 'x');
    test_support::write_file(at, text + "\n");
    return true;
  };
  const std::string too_large =
      "«" + path + "» ocupa más de 64 KiB, el máximo que se lee; quítelo de la carpeta de inicio automático";
  struct Case {
    const char* what;
    std::function<bool(const std::string&)> make;
    std::string answer;
  };
  // One byte over the bound, 4 GiB, and a link to a file whose reading has no useful end must all
  // be refused; exactly the bound still reads as on.
  const Case cases[] = {
      {"64 KiB and one byte", sparse((off_t{64} << 10) + 1), too_large},
      {"4 GiB", sparse(off_t{4} << 30), too_large},
      {"link to an endless file",
       [](const std::string& at) { return ::symlink("/proc/self/pagemap", at.c_str()) == 0; }, too_large},
      {"exactly 64 KiB", padded, "on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.make(path));
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    // The check runs through text_from_child_within, so a read that does not finish in time ends
    // the case instead of hanging.
    EXPECT_EQ(test_support::text_from_child_within(16,
                                                   [&] {
                                                     auto on = autostart.is_enabled();
                                                     if (!on) return on.error().text();
                                                     return std::string(*on ? "on" : "off");
                                                   }),
              c.answer);
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    // Same inode and size show the refused entry was neither rewritten nor replaced.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    std::filesystem::remove(path);
  }
}

// Whatever stands in the autostart folder runs at the next login: every folder a
// save creates is the user's alone, and so is the entry, whatever the umask.
// Folders that were there already keep their modes.
TEST(AutostartTest, WhatASaveCreatesIsTheUsersAloneWhateverTheUmask) {
  // The save must give the same modes whether the umask is 000, 022 or 077.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(fmt::format("umask {:03o}", mask));
    ScratchDir home;
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    // The config path does not exist yet, so the save creates new, new/config and autostart
    // itself.
    EnvGuard config("XDG_CONFIG_HOME", (home.path() / "new/config").string());
    const Autostart autostart("com.example.torvane", "Torvane", "", "/opt/torvane", {"--minimized"});
    // The umask is changed only around enable and put back at once, so other tests keep theirs.
    const mode_t old_mask = ::umask(mask);
    const auto enabled = autostart.enable();
    ::umask(old_mask);
    ASSERT_TRUE(enabled) << enabled.error().text();
    auto mode = [](const std::filesystem::path& at) {
      struct stat st {};
      // 07777 stands for a missing path and never equals an expected mode.
      return ::lstat(at.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
    };
    EXPECT_EQ(mode(home.path()), 0755u) << "already there";
    EXPECT_EQ(mode(home.path() / "new"), 0700u);
    EXPECT_EQ(mode(home.path() / "new/config"), 0700u);
    EXPECT_EQ(mode(home.path() / "new/config/autostart"), 0700u);
    EXPECT_EQ(mode(autostart.entry_path().value()), 0600u);
    EXPECT_EQ(autostart.is_enabled().value(), true);
  }
}

// An autostart folder that an earlier version made under umask 000 is open to
// anyone's entries: a save closes it to others' writes and leaves their reading,
// and the modes of a folder that was sound already, or of another folder, alone.
TEST(AutostartTest, ASaveClosesAnAutostartFolderOpenToOthersWrites) {
  const struct {
    mode_t before;
    mode_t after;
  } cases[] = {{0777, 0755}, {0775, 0755}, {0757, 0755}, {01777, 01755}, {0755, 0755}, {0700, 0700}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{:04o}", c.before));
    ScratchDir home;
    ASSERT_EQ(::mkdir((home.path() / "autostart").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((home.path() / "autostart").c_str(), c.before), 0);
    // The parent is opened wide to show the save changes only the autostart folder.
    ASSERT_EQ(::chmod(home.path().c_str(), 0777), 0);
    // With the config folder set to home, home/autostart is the folder a save writes into.
    EnvGuard config("XDG_CONFIG_HOME", home.path().string());
    const Autostart autostart("com.example.torvane", "Torvane", "", "/opt/torvane", {"--minimized"});
    const auto enabled = autostart.enable();
    ASSERT_TRUE(enabled) << enabled.error().text();
    struct stat st {};
    ASSERT_EQ(::lstat((home.path() / "autostart").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
    ASSERT_EQ(::lstat(home.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u) << "only the autostart folder is ours to close";
  }
}

TEST(AutostartTest, UsesHomeWhenTheConfigVariableIsUnset) {
  ScratchDir home;
  EnvGuard h("HOME", home.path().string());
  // A relative XDG_CONFIG_HOME is ignored, and the entry falls back to HOME/.config/autostart.
  EnvGuard x("XDG_CONFIG_HOME", "relative/not/used");
  const Autostart autostart("com.example.t", "T", "", "/t", {});
  EXPECT_EQ(autostart.entry_path().value(),
            (home.path() / ".config/autostart/com.example.t.desktop").string());
}

}  // namespace
}  // namespace desktop
