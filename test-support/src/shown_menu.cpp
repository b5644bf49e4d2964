/*
 * Finds, through the AT-SPI accessibility bus, a menu that a given process currently shows and
 * describes each of its items. shown_menu picks the desktop's applications whose process id
 * matches and clears each one's cache. It walks that application's tree depth first. The first
 * accessible with the menu role and the showing state has its children turned into MenuEntry
 * values by entry_of, and the search stops. The result is empty when no application matches or
 * none shows a menu, and holds an empty vector when the menu has no children.
 */
#include "test_support/shown_menu.hpp"

#include <atspi/atspi.h>

#include <functional>
#include <memory>

namespace test_support {

namespace {

template <class T>
struct Unref {
  // Ref holds one GObject reference and drops it with g_object_unref when it goes out of scope.
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using Ref = std::unique_ptr<T, Unref<T>>;

std::string name_of(AtspiAccessible* a) {
  gchar* name = atspi_accessible_get_name(a, nullptr);
  // A null name becomes an empty string.
  std::string text = name != nullptr ? name : "";
  g_free(name);
  return text;
}

bool has_state(AtspiAccessible* a, AtspiStateType state) {
  Ref<AtspiStateSet> set(atspi_accessible_get_state_set(a));
  // A state set that cannot be fetched reads as the state being absent.
  return set && atspi_state_set_contains(set.get(), state);
}

// Visits the accessible tree below `a` depth first until `visit` says stop.
bool walk(AtspiAccessible* a, int depth, const std::function<bool(AtspiAccessible*)>& visit) {
  if (visit(a)) return true;
  // Nodes down to depth 9 are visited, but children are read only up to depth 8, which bounds the
  // walk in deep trees.
  if (depth > 8) return false;
  const int count = atspi_accessible_get_child_count(a, nullptr);
  for (int i = 0; i < count; ++i) {
    Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(a, i, nullptr));
    // A child that cannot be fetched is skipped, and a true from below ends the whole walk.
    if (child && walk(child.get(), depth + 1, visit)) return true;
  }
  return false;
}

MenuEntry entry_of(AtspiAccessible* item) {
  MenuEntry entry;
  const AtspiRole role = atspi_accessible_get_role(item, nullptr);
  // Separators read no name or states, so those fields keep MenuEntry's defaults.
  if (role == ATSPI_ROLE_SEPARATOR) {
    entry.kind = MenuEntry::Kind::Separator;
  } else {
    entry.name = name_of(item);
    if (role == ATSPI_ROLE_CHECK_MENU_ITEM) {
      entry.kind = MenuEntry::Kind::Check;
      entry.checked = has_state(item, ATSPI_STATE_CHECKED);
    }
    entry.sensitive = has_state(item, ATSPI_STATE_SENSITIVE);
  }
  if (Ref<AtspiComponent> component{atspi_accessible_get_component_iface(item)}) {
    if (AtspiRect* r = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, nullptr)) {
      // The centre is in screen coordinates with integer division, so x 100 and width 31 give 100
      // + 15 = 115.
      entry.centre = MenuEntry::Point{r->x + r->width / 2, r->y + r->height / 2};
      g_free(r);
    }
  }
  return entry;
}

}  // namespace

std::optional<std::vector<MenuEntry>> shown_menu(pid_t pid) {
  atspi_init();  // once; later calls do nothing
  std::optional<std::vector<MenuEntry>> menu;
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
  const int apps = atspi_accessible_get_child_count(desktop.get(), nullptr);
  // Applications are tried only until one yields a showing menu.
  for (int i = 0; i < apps && !menu; ++i) {
    Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
    if (!app || atspi_accessible_get_process_id(app.get(), nullptr) != static_cast<guint>(pid)) continue;
    // Cleared so that role, states and children are read fresh rather than from earlier cached
    // reads.
    atspi_accessible_clear_cache(app.get());
    walk(app.get(), 0, [&](AtspiAccessible* a) {
      if (atspi_accessible_get_role(a, nullptr) != ATSPI_ROLE_MENU || !has_state(a, ATSPI_STATE_SHOWING))
        return false;
      std::vector<MenuEntry> entries;
      const int count = atspi_accessible_get_child_count(a, nullptr);
      for (int e = 0; e < count; ++e) {
        if (Ref<AtspiAccessible> item{atspi_accessible_get_child_at_index(a, e, nullptr)}) {
          entries.push_back(entry_of(item.get()));
        }
      }
      menu = std::move(entries);
      // True stops the walk, so any later menu in the same application is ignored.
      return true;
    });
  }
  return menu;
}

}  // namespace test_support
