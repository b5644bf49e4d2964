// Before the X headers, whose macros (Bool, None) clash with C++ names.
#include "gtk_app.hpp"
// clang-format off
#include <X11/Xlib.h>
#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <keybinder.h>
// clang-format on

#include <algorithm>
#include <mutex>

namespace desktop::gtk {

// One per grabbed combination, kept on the heap so that its address, given to keybinder and to the
// release timer as their data, stays fixed while bindings_ grows. down is set from the reported
// press until the reported release; poll is the release timer's source id, 0 when no timer runs.
struct Hotkeys::Binding {
  Hotkeys* owner;
  Accelerator keys;
  std::string keystring;
  KeyCode keycode = 0;
  bool down = false;
  guint poll = 0;
};

namespace {

// How often a held key is checked, so a release is reported up to about 25 ms late.
constexpr guint kReleasePollMs = 25;

// XQueryKeymap fills a 32-byte bit vector with one bit per keycode 0 to 255; keycode 38, for
// example, is bit 6 of byte 4.
bool key_is_down(KeyCode keycode) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  char keys[32] = {};
  XQueryKeymap(display, keys);
  return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

}  // namespace

// keybinder is set up once per process, however many Hotkeys objects are made.
Hotkeys::Hotkeys(GtkApp& app) : app_(app) {
  static std::once_flag once;
  std::call_once(once, [] { keybinder_init(); });
}

Hotkeys::~Hotkeys() {
  while (!bindings_.empty()) release(bindings_.back()->keys);
}

Result<void> Hotkeys::grab(const Accelerator& keys) {
  auto binding = std::make_unique<Binding>();
  binding->owner = this;
  binding->keys = keys;
  binding->keystring = keys.gtk_name();
  binding->keycode =
      XKeysymToKeycode(gdk_x11_display_get_xdisplay(gdk_display_get_default()), keys.key.keysym);
  // A keycode of 0 means no key in the current keyboard map carries this keysym, so there is
  // nothing to grab.
  if (binding->keycode == 0) return fail(fmt::format("{}: the keyboard has no such key", keys.text()));
  // keybinder refuses a combination that another X client has grabbed.
  if (!keybinder_bind_full(binding->keystring.c_str(), &Hotkeys::on_key, binding.get(), nullptr)) {
    return fail(fmt::format("{} is taken by another program", keys.text()));
  }
  bindings_.push_back(std::move(binding));
  return {};
}

// Only the first binding equal to keys is dropped, and unknown keys do nothing. The pending poll
// is removed before the erase so that it never runs on a freed Binding.
void Hotkeys::release(const Accelerator& keys) {
  auto it = std::find_if(bindings_.begin(), bindings_.end(), [&](const auto& b) { return b->keys == keys; });
  if (it == bindings_.end()) return;
  Binding* b = it->get();
  keybinder_unbind(b->keystring.c_str(), &Hotkeys::on_key);
  if (b->poll != 0) g_source_remove(b->poll);
  bindings_.erase(it);
}

// A press, or an automatic repeat while the key is held.
void Hotkeys::on_key(const char*, void* data) {
  auto* b = static_cast<Binding*>(data);
  // Repeats while the key is held find down already set and are dropped, so each key-down gives
  // one press.
  if (b->down) return;
  b->down = true;
  b->poll = g_timeout_add(kReleasePollMs, &Hotkeys::poll_release, b);
  // The handler runs outside keybinder's dispatch, which it may change.
  GtkApp& app = b->owner->app_;
  (void)app.post([&app, keys = b->keys] { app.shortcut_event(keys, ShortcutState::Pressed); });
}

gboolean Hotkeys::poll_release(gpointer data) {
  auto* b = static_cast<Binding*>(data);
  // Still held: checked again after another kReleasePollMs.
  if (key_is_down(b->keycode)) return G_SOURCE_CONTINUE;
  b->down = false;
  b->poll = 0;
  GtkApp& app = b->owner->app_;
  (void)app.post([&app, keys = b->keys] { app.shortcut_event(keys, ShortcutState::Released); });
  return G_SOURCE_REMOVE;
}

}  // namespace desktop::gtk
