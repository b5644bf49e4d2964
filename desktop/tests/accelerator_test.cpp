/*
 * Tests that shortcut text is parsed into one canonical text and one GTK accelerator name, and
 * that each refused input gives one exact error message. Shortcuts written differently but meaning
 * the same keys must get the same numeric id. The test recomputes that id itself as FNV-1a over
 * the canonical text, so the id is tied to the text and not to the process.
 */
#include "desktop/accelerator.hpp"

#include <gtest/gtest.h>

namespace desktop {
namespace {

struct Parsed {
  const char* text;
  const char* canonical;
  const char* gtk;
};

TEST(AcceleratorTest, ReadsThePageTextsAndCommonNames) {
  // These cases show that modifier order, letter case, spaces around the plus signs and aliases
  // such as CmdOrCtrl, Control, Option, KeyQ and Digit7 all reduce to one form, with modifiers
  // ordered Ctrl, Alt, Shift.
  const Parsed cases[] = {
      {"CmdOrCtrl+Alt+1", "Ctrl+Alt+1", "<Control><Alt>1"},
      {"CmdOrCtrl+Shift+A", "Ctrl+Shift+A", "<Control><Shift>a"},
      {"Alt+Shift+F12", "Alt+Shift+F12", "<Alt><Shift>F12"},
      {"CmdOrCtrl+Alt+Shift+z", "Ctrl+Alt+Shift+Z", "<Control><Alt><Shift>z"},
      {"cmdorctrl+alt+f24", "Ctrl+Alt+F24", "<Control><Alt>F24"},
      {"Control+F1", "Ctrl+F1", "<Control>F1"},
      {"CommandOrControl+9", "Ctrl+9", "<Control>9"},
      {"Ctrl + Alt + 0", "Ctrl+Alt+0", "<Control><Alt>0"},
      {"Super+Space", "Super+Space", "<Super>space"},
      {"Option+Enter", "Alt+Enter", "<Alt>Return"},
      {"Shift+PageDown", "Shift+PageDown", "<Shift>Page_Down"},
      {"Ctrl+KeyQ", "Ctrl+Q", "<Control>q"},
      {"Ctrl+Digit7", "Ctrl+7", "<Control>7"},
      {"Alt+Numpad3", "Alt+Num3", "<Alt>KP_3"},
      {"Ctrl+-", "Ctrl+Minus", "<Control>minus"},
      {"F5", "F5", "F5"},
      {"Shift+Alt+CmdOrCtrl+x", "Ctrl+Alt+Shift+X", "<Control><Alt><Shift>x"},
  };
  for (const Parsed& c : cases) {
    auto acc = parse_accelerator(c.text);
    ASSERT_TRUE(acc) << c.text << ": " << acc.error().text();
    EXPECT_EQ(acc->text(), c.canonical) << c.text;
    EXPECT_EQ(acc->gtk_name(), c.gtk) << c.text;
  }
}

TEST(AcceleratorTest, RefusesWhatIsNotAShortcut) {
  // Error texts are compared whole, so any change of wording in the parser must be made here too.
  // F keys run from F1 to F24 and take no leading zero.
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty shortcut"},
      {"CmdOrCtrl+Alt", "\"CmdOrCtrl+Alt\" has no key"},
      {"CmdOrCtrl+Alt+Banana", "unknown key \"Banana\""},
      {"Ctrl+A+B", "\"Ctrl+A+B\": the key must come last"},
      {"A+Ctrl", "\"A+Ctrl\": the key must come last"},
      {"Ctrl++A", "empty key name in \"Ctrl++A\""},
      {"Ctrl+Alt+", "empty key name in \"Ctrl+Alt+\""},
      {"Ctrl+Control+A", "\"Ctrl+Control+A\": modifier \"Control\" given twice"},
      {"Ctrl+F25", "unknown key \"F25\""},
      {"Ctrl+F0", "unknown key \"F0\""},
      {"Ctrl+F01", "unknown key \"F01\""},
      {"Ctrl+Ñ", "unknown key \"Ñ\""},
      {"Hyper+A", "unknown key \"Hyper\""},
  };
  for (const auto& [text, error] : cases) {
    auto acc = parse_accelerator(text);
    ASSERT_FALSE(acc) << text;
    EXPECT_EQ(acc.error().text(), error) << text;
  }
}

TEST(ShortcutTest, SameCombinationSameStableId) {
  auto a = parse_shortcut("CmdOrCtrl+Alt+1");
  // This is written in a different order and case but reduces to Ctrl+Alt+1, so its id and its
  // value must equal those of a.
  auto b = parse_shortcut("alt+ctrl+1");
  auto c = parse_shortcut("CmdOrCtrl+Alt+2");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->id, b->id);
  EXPECT_NE(a->id, c->id);
  // Equality is checked on the whole shortcut as well as on its id.
  EXPECT_EQ(*a, *b);
  // FNV-1a 32 of "Ctrl+Alt+1": the same value in every process and build.
  std::uint32_t expected = 2166136261u;
  for (unsigned char ch : std::string("Ctrl+Alt+1")) {
    expected ^= ch;
    expected *= 16777619u;
  }
  EXPECT_EQ(a->id, expected);
  EXPECT_FALSE(parse_shortcut("Ctrl+Nope"));
}

}  // namespace
}  // namespace desktop
