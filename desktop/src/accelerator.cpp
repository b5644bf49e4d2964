/*
 * Parses shortcut text such as "CmdOrCtrl+Shift+F5" into an Accelerator, which is a set of
 * modifier bits plus one Key, and renders it back as display text or as a GTK accelerator name.
 * parse_accelerator splits the text on '+', trims blanks and lower-cases each token. It tries each
 * token first as a modifier through modifier_of, then as a key through key_of. key_of recognises
 * letters, digits, function keys and numpad digits by their shape before it scans the kNamedKeys
 * table. parse_shortcut wraps the parser and adds an FNV-1a hash of the canonical text, so
 * different spellings of one accelerator get the same number.
 */
#include "desktop/accelerator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace desktop {

namespace {

// One row of the named-key table: has_name matches a lower-cased token against each '|'
// alternative in names, and the row's Key is returned whole.
struct NamedKey {
  std::string_view names;  // accepted names, '|'-separated, lower case
  Key key;
};

// Keys other than letters, digits and function keys. Names follow the
// accelerator texts of common frameworks and the DOM's key and code values.
constexpr NamedKey kNamedKeys[] = {
    {"space", {"Space", "space", 0x20}},
    {"enter|return", {"Enter", "Return", 0xff0d}},
    {"tab", {"Tab", "Tab", 0xff09}},
    {"escape|esc", {"Escape", "Escape", 0xff1b}},
    {"backspace", {"Backspace", "BackSpace", 0xff08}},
    {"delete|del", {"Delete", "Delete", 0xffff}},
    {"insert|ins", {"Insert", "Insert", 0xff63}},
    {"home", {"Home", "Home", 0xff50}},
    {"end", {"End", "End", 0xff57}},
    {"pageup", {"PageUp", "Page_Up", 0xff55}},
    {"pagedown", {"PageDown", "Page_Down", 0xff56}},
    {"up|arrowup", {"Up", "Up", 0xff52}},
    {"down|arrowdown", {"Down", "Down", 0xff54}},
    {"left|arrowleft", {"Left", "Left", 0xff51}},
    {"right|arrowright", {"Right", "Right", 0xff53}},
    {"plus", {"Plus", "plus", 0x2b}},
    {"-|minus", {"Minus", "minus", 0x2d}},
    {"=|equal", {"Equal", "equal", 0x3d}},
    {",|comma", {"Comma", "comma", 0x2c}},
    {".|period", {"Period", "period", 0x2e}},
    {"/|slash", {"Slash", "slash", 0x2f}},
    {"\\|backslash", {"Backslash", "backslash", 0x5c}},
    {";|semicolon", {"Semicolon", "semicolon", 0x3b}},
    {"'|quote", {"Quote", "apostrophe", 0x27}},
    {"[|bracketleft", {"BracketLeft", "bracketleft", 0x5b}},
    {"]|bracketright", {"BracketRight", "bracketright", 0x5d}},
    {"`|backquote", {"Backquote", "grave", 0x60}},
    {"printscreen", {"PrintScreen", "Print", 0xff61}},
    {"scrolllock", {"ScrollLock", "Scroll_Lock", 0xff14}},
    {"pause", {"Pause", "Pause", 0xff13}},
    {"capslock", {"CapsLock", "Caps_Lock", 0xffe5}},
    {"numlock", {"NumLock", "Num_Lock", 0xff7f}},
    {"numadd|numpadadd", {"NumAdd", "KP_Add", 0xffab}},
    {"numsub|numpadsubtract", {"NumSub", "KP_Subtract", 0xffad}},
    {"nummult|numpadmultiply", {"NumMult", "KP_Multiply", 0xffaa}},
    {"numdiv|numpaddivide", {"NumDiv", "KP_Divide", 0xffaf}},
    {"numdec|numpaddecimal", {"NumDec", "KP_Decimal", 0xffae}},
    {"numenter|numpadenter", {"NumEnter", "KP_Enter", 0xff8d}},
};

// Indexed by the letter's offset from 'a', so "q" gives kLetters[16], which is "Q".
constexpr std::string_view kLetters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                         "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
// Same indexing as kLetters; these are the lower-case keysym names that gtk_name emits.
constexpr std::string_view kLetterSyms[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
                                            "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"};
// Digits use one string both as display name and as keysym name.
constexpr std::string_view kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
// Indexed by n - 1 for key Fn, so F1 is element 0 and F24 is element 23.
constexpr std::string_view kFunctionKeys[] = {"F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",
                                              "F9",  "F10", "F11", "F12", "F13", "F14", "F15", "F16",
                                              "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};
// Indexed by the digit, for both the "numpadN" and the "numN" spellings.
constexpr std::string_view kNumpad[] = {"Num0", "Num1", "Num2", "Num3", "Num4",
                                        "Num5", "Num6", "Num7", "Num8", "Num9"};
constexpr std::string_view kNumpadSyms[] = {"KP_0", "KP_1", "KP_2", "KP_3", "KP_4",
                                            "KP_5", "KP_6", "KP_7", "KP_8", "KP_9"};

// Each byte is cast to unsigned char before std::tolower, because a negative char value passed to
// tolower is undefined behaviour.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// For the last alternative, bar is npos and substr takes the rest of the string. For example, with
// "-|minus" and "minus", the segment "-" fails, start becomes 2, and substr(2) equals "minus".
bool has_name(std::string_view names, std::string_view name) {
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = names.find('|', start);
    if (names.substr(start, bar == std::string_view::npos ? bar : bar - start) == name) return true;
    if (bar == std::string_view::npos) return false;
    start = bar + 1;
  }
}

// Matches exact lower-case names only. Every CmdOrCtrl spelling sets kControl, and cmd, command,
// meta and win all set kSuper.
std::optional<std::uint8_t> modifier_of(std::string_view name) {
  static constexpr std::pair<std::string_view, std::uint8_t> kModifiers[] = {
      {"cmdorctrl", kControl},
      {"commandorcontrol", kControl},
      {"cmdorcontrol", kControl},
      {"commandorctrl", kControl},
      {"ctrl", kControl},
      {"control", kControl},
      {"alt", kAlt},
      {"option", kAlt},
      {"shift", kShift},
      {"super", kSuper},
      {"meta", kSuper},
      {"cmd", kSuper},
      {"command", kSuper},
      {"win", kSuper},
  };
  for (const auto& [text, bit] : kModifiers) {
    if (text == name) return bit;
  }
  return std::nullopt;
}

// `name` is lower case.
std::optional<Key> key_of(std::string_view name) {
  // DOM code values: "KeyA", "Digit1", "Numpad1".
  if (name.size() == 4 && name.starts_with("key")) name.remove_prefix(3);
  // The prefix strips turn "keya" into "a" and "digit7" into "7", which the single-character cases
  // below then handle.
  if (name.size() == 6 && name.starts_with("digit")) name.remove_prefix(5);
  // "numpad3" gives Num3 / KP_3 with code 0xffb0 + 3 = 0xffb3.
  if (name.size() == 7 && name.starts_with("numpad") && name[6] >= '0' && name[6] <= '9') {
    const int n = name[6] - '0';
    return Key{kNumpad[n], kNumpadSyms[n], 0xffb0u + static_cast<std::uint32_t>(n)};
  }
  // The code of a letter is its lower-case ASCII value, so "q" gives 0x71.
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') {
    const int n = name[0] - 'a';
    return Key{kLetters[n], kLetterSyms[n], static_cast<std::uint32_t>(name[0])};
  }
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
    const int n = name[0] - '0';
    return Key{kDigits[n], kDigits[n], static_cast<std::uint32_t>(name[0])};
  }
  // This accepts 'f' followed by one or two digits with no leading zero, so "f0" and "f05" never
  // get here. A lone "f" was already taken as a letter above.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      name[1] != '0') {
    // stoi cannot overflow, because at most two digits remain.
    const int n = std::stoi(std::string(name.substr(1)));
    // "f12" gives 0xffbe + 11 = 0xffc9. "f25" returns none and is not looked up among the named
    // keys.
    if (n >= 1 && n <= 24)
      return Key{kFunctionKeys[n - 1], kFunctionKeys[n - 1], 0xffbeu + static_cast<std::uint32_t>(n - 1)};
    return std::nullopt;
  }
  if (name.size() == 4 && name.starts_with("num") && name[3] >= '0' && name[3] <= '9') {
    const int n = name[3] - '0';
    return Key{kNumpad[n], kNumpadSyms[n], 0xffb0u + static_cast<std::uint32_t>(n)};
  }
  // Linear scan, and the first row with a matching alternative wins.
  for (const NamedKey& k : kNamedKeys) {
    if (has_name(k.names, name)) return k.key;
  }
  return std::nullopt;
}

}  // namespace

// Modifiers always come out in the order Ctrl, Alt, Shift, Super, whatever the input order was, so
// "shift+ctrl+a" gives "Ctrl+Shift+A".
std::string Accelerator::text() const {
  std::string out;
  if (modifiers & kControl) out += "Ctrl+";
  if (modifiers & kAlt) out += "Alt+";
  if (modifiers & kShift) out += "Shift+";
  if (modifiers & kSuper) out += "Super+";
  out += key.name;
  return out;
}

// Uses the keysym name, so Ctrl+PageUp gives "<Control>Page_Up".
std::string Accelerator::gtk_name() const {
  std::string out;
  if (modifiers & kControl) out += "<Control>";
  if (modifiers & kAlt) out += "<Alt>";
  if (modifiers & kShift) out += "<Shift>";
  if (modifiers & kSuper) out += "<Super>";
  out += key.keysym_name;
  return out;
}

Result<Accelerator> parse_accelerator(std::string_view text) {
  if (text.empty()) return fail("empty shortcut");
  Accelerator acc;
  bool have_key = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    std::string_view token = text.substr(start, plus == std::string_view::npos ? plus : plus - start);
    // Blanks around the joining "+" are allowed.
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    // A literal plus must be spelled "plus": "Ctrl++" and "Ctrl+" both leave an empty token and
    // fail here.
    if (token.empty()) return fail(fmt::format("empty key name in \"{}\"", text));
    // Checked before the token is classified, so any token after the key fails, including
    // "A+Ctrl".
    if (have_key) return fail(fmt::format("\"{}\": the key must come last", text));
    const std::string name = lower(token);
    if (auto bit = modifier_of(name)) {
      // Two spellings of one bit count as a repeat, so "Ctrl+CmdOrCtrl+A" fails.
      if (acc.modifiers & *bit) return fail(fmt::format("\"{}\": modifier \"{}\" given twice", text, token));
      acc.modifiers |= *bit;
    } else if (auto key = key_of(name)) {
      acc.key = *key;
      have_key = true;
    } else {
      return fail(fmt::format("unknown key \"{}\"", token));
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Reached by modifier-only text such as "Ctrl+Shift".
  if (!have_key) return fail(fmt::format("\"{}\" has no key", text));
  return acc;
}

Result<Shortcut> parse_shortcut(std::string_view text) {
  auto acc = parse_accelerator(text);
  if (!acc) return std::unexpected(acc.error());
  // FNV-1a of the canonical text: stable across processes and builds.
  std::uint32_t hash = 2166136261u;
  // The hash is taken over text(), not over the input, so "cmdorctrl+a" and "Ctrl+A" hash alike.
  for (unsigned char c : acc->text()) {
    hash ^= c;
    hash *= 16777619u;
  }
  return Shortcut{*acc, hash};
}

}  // namespace desktop
