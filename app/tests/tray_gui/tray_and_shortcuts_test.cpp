// The real program's tray menu and global shortcuts under Xvfb: a tray host
// (trayer) takes the icon, xdotool plays the user, and the accessibility bus
// tells what the open menu shows. The program runs from a scratch folder beside
// a fake whoami (elevated) and a fake netsh that records each call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <netcore/exec.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../process_support.hpp"
#include "../tray_fixture.hpp"
#include "test_support/shown_menu.hpp"
#include "test_support/x_view.hpp"

namespace torvane {
namespace {

using namespace std::chrono_literals;
using namespace torvane::testing;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

std::string output_of(const std::string& program, std::vector<std::string> args) {
  auto out = netcore::run_command({program, std::move(args)});
  return out ? *out : std::string();
}

void xdotool(std::vector<std::string> args) {
  auto out = netcore::run_command({"xdotool", std::move(args)});
  ASSERT_TRUE(out) << out.error().text();
}

struct Point {
  int x = 0;
  int y = 0;
};

// The middle of the tray host's panel, which holds only our icon, once the
// host has taken the icon and stopped resizing.
std::optional<Point> tray_icon_position() {
  static const std::regex panel(
      R"re("panel": \("panel" "trayer"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))re");
  std::optional<Point> last;
  int steady = 0;
  const bool settled = eventually(
      [&] {
        std::smatch m;
        const std::string tree = output_of("xwininfo", {"-root", "-tree"});
        if (!std::regex_search(tree, m, panel)) return false;
        const int width = std::stoi(m[1]);
        const int height = std::stoi(m[2]);
        if (width < 16) return false;  // no icon in it yet
        const Point now{std::stoi(m[3]) + width / 2, std::stoi(m[4]) + height / 2};
        steady = last && last->x == now.x && last->y == now.y ? steady + 1 : 0;
        last = now;
        return steady >= 5;
      },
      30s);
  if (!settled) return std::nullopt;
  return last;
}

// One entry of an open menu as the accessibility bus reports it.
struct ShownEntry {
  std::string line;  // "Casa  ·  DHCP [x]" (the name between isolate marks), "Torvane (off)", "---"
  Point centre;
};

// The entries of the menu that the program with this process id shows, if one is showing.
std::optional<std::vector<ShownEntry>> shown_menu(pid_t pid) {
  auto menu = test_support::shown_menu(pid);
  if (!menu) return std::nullopt;
  std::vector<ShownEntry> entries;
  for (const test_support::MenuEntry& item : *menu) {
    ShownEntry entry;
    if (item.kind == test_support::MenuEntry::Kind::Separator) {
      entry.line = "---";
    } else {
      entry.line = item.name;
      if (item.kind == test_support::MenuEntry::Kind::Check) entry.line += item.checked ? " [x]" : " [ ]";
      if (!item.sensitive) entry.line += " (off)";
    }
    if (item.centre) entry.centre = {item.centre->x, item.centre->y};
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string> lines_of(const std::vector<ShownEntry>& entries) {
  std::vector<std::string> lines;
  for (const ShownEntry& e : entries) lines.push_back(e.line);
  return lines;
}

class TrayAndShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin);
    fs::create_directories(config);
    fs::copy_file(fs::path(TORVANE_BIN_DIR) / "torvane", bin / "torvane");
    write_fake_apply_programs(bin);
    ASSERT_TRUE(netcore::save_profiles(
        config, {dhcp_profile(1, "Casa", "CmdOrCtrl+Alt+1"), static_profile(2, "Oficina", "192.168.1.50")}));
    netcore::Settings settings;
    settings.notify = false;  // no notification server in this session
    settings.active_profile = uuid(1);
    ASSERT_TRUE(netcore::save_settings(config, settings));
  }

  // Starts the program (its window shown), waits until its icon sits in the tray.
  void start() {
    program.emplace(std::vector<std::string>{(bin / "torvane").string()},
                    std::vector<std::string>{"NO_AT_BRIDGE", "XDG_CONFIG_HOME=" + (scratch / "xdg").string()},
                    scratch / "stderr");
    ASSERT_GT(program->pid(), 0);
    auto at = tray_icon_position();
    ASSERT_TRUE(at) << "the tray host did not take the icon\n" << read_file(scratch / "stderr");
    icon = *at;
  }

  // A left click on the icon; gives the menu once it shows.
  std::vector<ShownEntry> open_menu() {
    xdotool({"mousemove", std::to_string(icon.x), std::to_string(icon.y), "click", "1"});
    std::optional<std::vector<ShownEntry>> menu;
    EXPECT_TRUE(eventually([&] { return (menu = shown_menu(program->pid())).has_value(); }))
        << "no menu after a left click on the icon";
    return menu.value_or(std::vector<ShownEntry>{});
  }

  // Escape, then waits until the menu has let go of the keyboard.
  void close_menu() {
    xdotool({"key", "Escape"});
    EXPECT_TRUE(eventually([&] { return !shown_menu(program->pid()); })) << "the menu stays open";
  }

  void click(const ShownEntry& entry) {
    xdotool({"mousemove", std::to_string(entry.centre.x), std::to_string(entry.centre.y), "click", "1"});
  }

  std::vector<netcore::HistoryEntry> history() const {
    return netcore::load_history(config).value_or(std::vector<netcore::HistoryEntry>{});
  }

  static std::string read_file(const fs::path& path) { return test_support::read_file(path); }

  test_support::ScratchDir scratch;
  fs::path bin = scratch / "bin";
  fs::path config = scratch / "xdg/Dravelion/Torvane/config";
  std::optional<Process> trayer{
      std::in_place,
      std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                               "--height", "32", "--SetDockType", "false", "--SetPartialStrut", "false"},
      std::vector<std::string>{}};
  std::optional<Process> program;
  Point icon;
};

TEST_F(TrayAndShortcutsTest, MenuEntryAndShortcutApplyAndTheCheckMarkMoves) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto menu = open_menu();
  ASSERT_THAT(lines_of(menu), ElementsAre("Torvane (off)", "---", "\u2068Casa\u2069  ·  DHCP [x]",
                                          "\u2068Oficina\u2069  ·  192.168.1.50 [ ]", "---",
                                          "Diagnóstico rápido", "Abrir Torvane", "---", "Salir"));

  click(menu[3]);
  ASSERT_TRUE(eventually([&] { return history().size() == 1; })) << read_file(scratch / "stderr");
  EXPECT_EQ(history()[0].trigger, "tray");
  EXPECT_EQ(history()[0].profile_id, uuid(2));
  EXPECT_TRUE(history()[0].ok) << history()[0].message.value_or("");
  EXPECT_THAT(read_file(bin / "calls"), ::testing::HasSubstr("192.168.1.50"));

  // The menu rebuilt after the apply carries the mark on the applied profile.
  std::vector<std::string> after;
  EXPECT_TRUE(eventually([&] {
    after = lines_of(open_menu());
    close_menu();
    return after.size() > 3 && after[3] == "\u2068Oficina\u2069  ·  192.168.1.50 [x]";
  }));
  EXPECT_THAT(after, ElementsAre("Torvane (off)", "---", "\u2068Casa\u2069  ·  DHCP [ ]",
                                 "\u2068Oficina\u2069  ·  192.168.1.50 [x]", "---", "Diagnóstico rápido",
                                 "Abrir Torvane", "---", "Salir"));

  // Casa's shortcut: one press and release, one apply.
  xdotool({"key", "ctrl+alt+1"});
  ASSERT_TRUE(eventually([&] { return history().size() >= 2; })) << read_file(scratch / "stderr");
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(history().size(), 2u);
  EXPECT_EQ(history()[0].trigger, "hotkey");
  EXPECT_EQ(history()[0].profile_id, uuid(1));
  EXPECT_TRUE(history()[0].ok) << history()[0].message.value_or("");
}

// Lines that GLib's logging writes for a warning or a critical of this program
// (GTK's, GDK's, GLib's or one of ours without a domain), as opposed to the
// lines of the processes it starts.
std::vector<std::string> glib_complaints(const std::string& output) {
  static const std::regex complaint(R"(\(torvane:\d+\): ([\w-]+-)?(CRITICAL|WARNING) \*\*)");
  std::vector<std::string> found;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, complaint)) found.push_back(line);
  }
  return found;
}

TEST_F(TrayAndShortcutsTest, ShowHideSecondLaunchAndQuitEndWithZeroAndNoGtkComplaint) {
  test_support::XView x;
  ASSERT_TRUE(x.open());
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(eventually([&] { return x.toplevel_viewable("Torvane"); })) << "the main window is not shown";

  for (auto window : x.toplevels_named("Torvane")) x.request_close(window);
  EXPECT_TRUE(eventually([&] { return !x.toplevel_viewable("Torvane"); })) << "closing does not hide it";
  {
    Process second({(bin / "torvane").string()},
                   {"NO_AT_BRIDGE", "XDG_CONFIG_HOME=" + (scratch / "xdg").string()},
                   scratch / "second-stderr");
    EXPECT_EQ(second.wait_exit(30s), 0);
  }
  EXPECT_TRUE(eventually([&] { return x.toplevel_viewable("Torvane"); }))
      << "a second launch does not show it";

  // "Salir" while the window is open.
  const auto menu = open_menu();
  ASSERT_EQ(menu.size(), 9u);
  ASSERT_EQ(menu[8].line, "Salir");
  click(menu[8]);
  EXPECT_EQ(program->wait_exit(15s), 0) << read_file(scratch / "stderr");

  EXPECT_THAT(glib_complaints(read_file(scratch / "stderr")), ::testing::IsEmpty());
  EXPECT_THAT(glib_complaints(read_file(scratch / "second-stderr")), ::testing::IsEmpty());
}

}  // namespace
}  // namespace torvane
