// The process entry, run as a real process without a display: only the exact
// word "--apply" selects the elevated worker; everything else starts the
// application, which cannot open the display here and says so.
#include <gtest/gtest.h>

#include <netcore/exec.hpp>

#include "test_support/scratch.hpp"

namespace torvane {
namespace {

using test_support::ScratchDir;

struct Outcome {
  std::string code;
  std::string err;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) { return out << o.code << " / " << o.err; }

// Runs the program with these arguments, with no display and folders of its own.
Outcome run_without_display(const ScratchDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> sh_args = {
      "-c",
      "err=$1; shift; env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR=\"${err%/*}\" "
      "XDG_CONFIG_HOME=\"${err%/*}/config\" HOME=\"${err%/*}\" " TORVANE_BIN_DIR "/torvane \"$@\" 2>\"$err\"; echo $?",
      "sh", (dir / "stderr").string()};
  sh_args.insert(sh_args.end(), args.begin(), args.end());
  auto out = netcore::run_command({"/bin/sh", sh_args});
  if (!out) return {"run failed: " + out.error().text(), ""};
  return {*out, test_support::read_file(dir / "stderr")};
}

TEST(EntryTest, OnlyTheExactApplyArgumentSelectsTheWorker) {
  const Outcome worker{"1\n", "configuración inválida: falta payload\n"};
  const Outcome application{"1\n", "error al iniciar Torvane: cannot open the display\n"};
  struct Case {
    std::vector<std::string> args;
    Outcome expected;
  };
  const Case cases[] = {
      {{"--apply"}, worker},
      {{"a", "b", "--apply"}, worker},
      {{"--minimized", "--apply"}, worker},
      {{"--APPLY"}, application},
      {{"--Apply"}, application},
      {{"--apply=x"}, application},
      {{"--applyx"}, application},
      {{" --apply"}, application},
      {{"-apply"}, application},
      {{"apply"}, application},
      {{}, application},
      {{"--minimized"}, application},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(run_without_display(dir, c.args), c.expected) << shown;
  }
}

}  // namespace
}  // namespace torvane
