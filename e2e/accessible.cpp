// The menu that the program with this process id has open, as the accessibility
// bus reports it: one line per entry, "X Y|KIND|TEXT" with the entry's centre on
// the screen and KIND one of item, off (disabled), check, checked, separator.
// Exits 1 when it has no menu open.
#include <atspi/atspi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

std::string name_of(AtspiAccessible* a) {
  gchar* name = atspi_accessible_get_name(a, nullptr);
  std::string text = name != nullptr ? name : "";
  g_free(name);
  return text;
}

bool has_state(AtspiAccessible* a, AtspiStateType state) {
  AtspiStateSet* set = atspi_accessible_get_state_set(a);
  const bool on = set != nullptr && atspi_state_set_contains(set, state);
  if (set != nullptr) g_object_unref(set);
  return on;
}

// Visits the accessible tree below `a` depth first until `visit` says stop.
bool walk(AtspiAccessible* a, int depth, const std::function<bool(AtspiAccessible*)>& visit) {
  if (visit(a)) return true;
  if (depth > 8) return false;
  const int count = atspi_accessible_get_child_count(a, nullptr);
  for (int i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, nullptr);
    if (child == nullptr) continue;
    const bool done = walk(child, depth + 1, visit);
    g_object_unref(child);
    if (done) return true;
  }
  return false;
}

void print_entry(AtspiAccessible* item) {
  const AtspiRole role = atspi_accessible_get_role(item, nullptr);
  const char* kind = "item";
  if (role == ATSPI_ROLE_SEPARATOR) {
    kind = "separator";
  } else if (role == ATSPI_ROLE_CHECK_MENU_ITEM) {
    kind = has_state(item, ATSPI_STATE_CHECKED) ? "checked" : "check";
  } else if (!has_state(item, ATSPI_STATE_SENSITIVE)) {
    kind = "off";
  }
  int x = -1, y = -1;
  if (AtspiComponent* component = atspi_accessible_get_component_iface(item)) {
    if (AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
      x = r->x + r->width / 2;
      y = r->y + r->height / 2;
      g_free(r);
    }
    g_object_unref(component);
  }
  std::printf("%d %d|%s|%s\n", x, y, kind, role == ATSPI_ROLE_SEPARATOR ? "" : name_of(item).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: accessible PID\n");
    return 2;
  }
  const auto pid = static_cast<guint>(std::strtoul(argv[1], nullptr, 10));
  atspi_init();
  AtspiAccessible* desktop = atspi_get_desktop(0);
  bool found = false;
  const int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app == nullptr) continue;
    if (atspi_accessible_get_process_id(app, nullptr) == pid) {
      atspi_accessible_clear_cache(app);
      found = walk(app, 0, [](AtspiAccessible* a) {
        if (atspi_accessible_get_role(a, nullptr) != ATSPI_ROLE_MENU || !has_state(a, ATSPI_STATE_SHOWING)) return false;
        const int count = atspi_accessible_get_child_count(a, nullptr);
        for (int e = 0; e < count; ++e) {
          AtspiAccessible* item = atspi_accessible_get_child_at_index(a, e, nullptr);
          if (item == nullptr) continue;
          print_entry(item);
          g_object_unref(item);
        }
        return true;
      });
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return found ? 0 : 1;
}
