// The menu that the program with this process id has open, as the accessibility
// bus reports it: one line per entry, "X Y|KIND|TEXT" with the entry's centre on
// the screen and KIND one of item, off (disabled), check, checked, separator.
// Exits 1 when it has no menu open.
#include <cstdio>
#include <cstdlib>

#include "test_support/shown_menu.hpp"

namespace {

const char* kind_of(const test_support::MenuEntry& entry) {
  using Kind = test_support::MenuEntry::Kind;
  if (entry.kind == Kind::Separator) return "separator";
  if (entry.kind == Kind::Check) return entry.checked ? "checked" : "check";
  return entry.sensitive ? "item" : "off";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: accessible PID\n");
    return 2;
  }
  const auto pid = static_cast<pid_t>(std::strtoul(argv[1], nullptr, 10));
  const auto menu = test_support::shown_menu(pid);
  if (!menu) return 1;
  for (const test_support::MenuEntry& entry : *menu) {
    const auto centre = entry.centre.value_or(test_support::MenuEntry::Point{-1, -1});
    std::printf("%d %d|%s|%s\n", centre.x, centre.y, kind_of(entry), entry.name.c_str());
  }
  return 0;
}
