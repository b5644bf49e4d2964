// The menu that a process has open, as the accessibility bus shows it, in plain
// records: what a user sees of a tray menu and where to click on it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct MenuEntry {
  enum class Kind { Item, Check, Separator };
  struct Point {
    int x = 0;
    int y = 0;
  };

  Kind kind = Kind::Item;
  std::string name;             // empty for a separator
  bool checked = false;         // a check entry's mark
  bool sensitive = true;        // false when the entry is disabled; separators are always true
  std::optional<Point> centre;  // on the screen, when the bus tells
};

// The entries of the first showing menu among the accessible objects of the
// process (depth first, eight levels down), if it has one open.
std::optional<std::vector<MenuEntry>> shown_menu(pid_t pid);

}  // namespace test_support
