/*
 * Checks parse_relaunch, which accepts one fixed PowerShell command line and returns the program
 * path and arguments. The line must be four switches, then a script that starts a program elevated
 * with four single-quoted arguments and exits with its code. Also checks relaunch_program, which
 * takes that result and the folder of the running executable. It returns the resolved path only
 * when the path names the torvane file in that folder and the arguments are --apply, request,
 * --result, path. No refusal from either may contain the words cancel or -128.
 */
#include "relaunch_script.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support/scratch.hpp"

namespace standins {
namespace {

using Args = std::vector<std::string>;

// Builds the exact script text the parser expects around three values pasted unescaped, so a test
// can pass values that already hold doubled apostrophes or shell syntax.
std::string script(const std::string& path, const std::string& payload, const std::string& result) {
  return "$p = Start-Process -FilePath '" + path + "' -ArgumentList '--apply','" + payload +
         "','--result','" + result + "' -Verb RunAs -WindowStyle Hidden -PassThru -Wait; exit $p.ExitCode";
}

// The switches must appear in exactly this order and number, with the script as the last element.
Args command(const std::string& text) {
  return {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command", text};
}

TEST(RelaunchScript, ReadsTheSwitchersScript) {
  const auto relaunch = parse_relaunch(
      command(script("/opt/tor vane/torvane", "eyJhZGFwdGVyIjoiZXRoMCJ9-_", "/tmp/torvane-1.json")));
  ASSERT_TRUE(relaunch) << relaunch.error();
  EXPECT_EQ(relaunch->file_path, "/opt/tor vane/torvane");
  EXPECT_EQ(relaunch->arguments,
            (Args{"--apply", "eyJhZGFwdGVyIjoiZXRoMCJ9-_", "--result", "/tmp/torvane-1.json"}));
}

TEST(RelaunchScript, DoubledApostrophesStandForOne) {
  // Inside a single-quoted PowerShell string two apostrophes stand for one, and the parser undoes
  // that in the path and in each argument.
  const auto relaunch =
      parse_relaunch(command(script("/home/o''brien/bin/torvane", "x", "/tmp/it''s ''here''.json")));
  ASSERT_TRUE(relaunch) << relaunch.error();
  EXPECT_EQ(relaunch->file_path, "/home/o'brien/bin/torvane");
  EXPECT_EQ(relaunch->arguments.back(), "/tmp/it's 'here'.json");
  // Whatever a value holds, it is only text: no expansion, no statement ends there.
  const auto inert = parse_relaunch(command(script("/bin/t", "$(id);`whoami`", "/tmp/a\"b")));
  ASSERT_TRUE(inert) << inert.error();
  EXPECT_EQ(inert->arguments[1], "$(id);`whoami`");
}

TEST(RelaunchScript, RefusesAnyOtherCommandWithItsMessage) {
  const std::string good = script("/bin/t", "p", "/tmp/r");
  struct Case {
    Args args;
    const char* message;
  };
  const char* wrong_args =
      "Argumentos no admitidos; se esperaba: -NoProfile -NonInteractive -WindowStyle Hidden -Command SCRIPT";
  // Positions are 1-based character offsets into the script. The fixed prefix is 29 characters, so
  // a quoted value must start at 30. After 'a','b','c' the character at 64 must be a comma, since
  // four arguments are required. The good script for /bin/t, p and /tmp/r is 151 characters long,
  // so trailing text starts at 152. A relative program path is refused even when the shape is
  // right.
  const std::vector<Case> cases{
      {{}, wrong_args},
      {{"-Command", good}, wrong_args},
      {{"-NoProfile", "-NonInteractive", "-WindowStyle", "Normal", "-Command", good}, wrong_args},
      {{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command", good, "extra"}, wrong_args},
      {command("Remove-Item C:\\"),
       "Script no admitido: se esperaba «$p = Start-Process -FilePath » en la posición 1"},
      {command("$p = Start-Process -FilePath \"/bin/t\""),
       "Script no admitido: se esperaba una cadena entre apóstrofos en la posición 30"},
      {command("$p = Start-Process -FilePath '/bin/t"),
       "Script no admitido: la cadena que empieza en la posición 30 no se cierra"},
      {command("$p = Start-Process -FilePath '/bin/t' -ArgumentList 'a','b','c' -Verb RunAs"),
       "Script no admitido: se esperaba «,» en la posición 64"},
      {command(good + "; Remove-Item x"), "Script no admitido: sobra texto desde la posición 152"},
      {command(script("t", "p", "/tmp/r")), "Script no admitido: la ruta del programa debe ser absoluta"},
      {command("$p = Start-Process -FilePath '/bin/t' -ArgumentList '--apply','p','--result','/tmp/r' -Verb "
               "RunAs "
               "-WindowStyle Hidden -PassThru; exit $p.ExitCode"),
       "Script no admitido: se esperaba « -Verb RunAs -WindowStyle Hidden -PassThru -Wait; exit $p.ExitCode» "
       "en la "
       "posición 86"},
  };
  for (const auto& c : cases) {
    const auto result = parse_relaunch(c.args);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error(), c.message);
    // The switcher reads these words as a dismissed prompt; no refusal may hold them.
    EXPECT_EQ(result.error().find("cancel"), std::string::npos);
    EXPECT_EQ(result.error().find("-128"), std::string::npos);
  }
}

// Only the torvane beside the stand-in, with --apply first and --result third; the
// refusals quote nothing of the script, whose paths may hold any word.
TEST(RelaunchScript, StartsOnlyTheTorvaneBesideIt) {
  namespace fs = std::filesystem;
  const test_support::ScratchDir scratch;
  const fs::path dir = scratch.path();
  // The folder name holds both words that refusals must avoid, so any message quoting a path from
  // this tree would fail the checks below.
  const fs::path own = dir / "cancel-128";
  fs::create_directory(own);
  for (const auto* name : {"torvane", "other"}) std::ofstream(own / name) << "#!/bin/sh\n";
  // The link resolves to the torvane file, so it must be accepted and reported under the target's
  // path.
  fs::create_symlink(own / "torvane", dir / "link");

  const std::string refused_program =
      "Script no admitido: solo se puede iniciar el programa torvane que está junto a powershell.exe";
  const std::string refused_args =
      "Script no admitido: los argumentos deben ser --apply, la petición, --result y la ruta del resultado";
  const Args good_args{"--apply", "p", "--result", "/tmp/r.json"};
  struct Case {
    const char* what;
    std::string path;
    Args args;
    std::string own_dir;
    std::expected<std::string, std::string> expected;
  };
  // Arguments are checked before the program, as the two shell cases show. Another name in the
  // folder, a path outside it, or a missing file all give the same program refusal. When the
  // folder has no torvane file, resolving it fails with the system error text, and an empty folder
  // string means the folder is unknown.
  const Case cases[] = {
      {"the torvane beside it", (own / "torvane").string(), good_args, own.string(), (own / "torvane").string()},
      {"another name of it", (dir / "link").string(), good_args, own.string(), (own / "torvane").string()},
      {"another program beside it", (own / "other").string(), good_args, own.string(),
       std::unexpected(refused_program)},
      {"a shell", "/bin/sh", {"-c", "id", "--result", "x"}, own.string(), std::unexpected(refused_args)},
      {"a shell with the right arguments", "/bin/sh", good_args, own.string(), std::unexpected(refused_program)},
      {"a program that does not exist", (own / "missing").string(), good_args, own.string(),
       std::unexpected(refused_program)},
      {"--result first", (own / "torvane").string(), {"--result", "/tmp/r.json", "--apply", "p"}, own.string(),
       std::unexpected(refused_args)},
      {"--result misspelt", (own / "torvane").string(), {"--apply", "p", "--Result", "/tmp/r.json"},
       own.string(), std::unexpected(refused_args)},
      {"no torvane beside it", (own / "torvane").string(), good_args, dir.string(),
       std::unexpected("No se pudo iniciar el programa: No such file or directory")},
      {"own folder unknown", (own / "torvane").string(), good_args, "",
       std::unexpected("No se pudo iniciar el programa: no se conoce la carpeta de powershell.exe")},
  };
  for (const auto& c : cases) {
    const auto program = relaunch_program(Relaunch{c.path, c.args}, c.own_dir);
    // std::expected compares equal only when both hold the same string value or both hold the same
    // error.
    EXPECT_EQ(program, c.expected) << c.what;
    if (!program) {
      EXPECT_EQ(program.error().find("cancel"), std::string::npos) << c.what;
      EXPECT_EQ(program.error().find("-128"), std::string::npos) << c.what;
    }
  }
}

}  // namespace
}  // namespace standins
