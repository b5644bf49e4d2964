// Key combinations written as text ("CmdOrCtrl+Alt+1"): the menu accelerator
// parser and the global-shortcut parser. Both read the same grammar: modifier
// names, then one key name, joined by "+", in any letter case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/context.hpp"

namespace desktop {

enum Modifier : std::uint8_t {
  kShift = 1,
  kControl = 2,
  kAlt = 4,
  kSuper = 8,
};

// One key as the X keyboard names it.
struct Key {
  std::string_view name;         // canonical name, e.g. "A", "1", "F5", "Space"
  std::string_view keysym_name;  // X keysym name, e.g. "a", "1", "F5", "space"
  std::uint32_t keysym = 0;

  bool operator==(const Key& other) const { return keysym == other.keysym; }
};

struct Accelerator {
  std::uint8_t modifiers = 0;  // Modifier bits
  Key key;

  // Canonical text, e.g. "Ctrl+Alt+1"; equal combinations give equal texts.
  std::string text() const;
  // The combination in GTK's accelerator syntax, e.g. "<Control><Alt>1".
  std::string gtk_name() const;
  bool operator==(const Accelerator& other) const { return modifiers == other.modifiers && key == other.key; }
};

// A global shortcut: a combination with a stable 32-bit identifier (the same
// combination gives the same identifier in every process).
struct Shortcut {
  Accelerator keys;
  std::uint32_t id = 0;

  bool operator==(const Shortcut& other) const { return keys == other.keys; }
};

enum class ShortcutState { Pressed, Released };

Result<Accelerator> parse_accelerator(std::string_view text);
Result<Shortcut> parse_shortcut(std::string_view text);

}  // namespace desktop
