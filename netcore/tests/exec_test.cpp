/*
 * Tests the command runner and its text helpers. First come the pure functions: command_line_text
 * for display, ps_quote, map_elevation_cancel, decode_lossy_utf8 and trim_white_space. Then
 * run_command is tested against small shell scripts written into a scratch folder that the
 * RunCommandTest fixture puts first in PATH, so each script runs by its bare name. These tests
 * cover output and exit codes, argument passing, the PATH search, refused arguments, large output
 * on both pipes and concurrent calls. Finally, ExecLogTest checks the debug line that run_command
 * logs under the "netcore::exec" logger before starting the child.
 */
#include "netcore/exec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <set>
#include <sstream>
#include <thread>

#include "test_support/env.hpp"
#include "test_support/scratch.hpp"

namespace netcore {
namespace {

using test_support::ScratchDir;
using test_support::write_script;

// An argument is wrapped in double quotes only when it is empty or contains a space. A lone tab or
// an inner tab stays bare, and nothing inside the quotes is escaped, so the text is for display,
// not for a shell to parse.
TEST(CommandLineTextTest, QuotesOnlyEmptyArgumentsAndThoseWithBlanks) {
  struct Case {
    CommandSpec spec;
    const char* text;
  };
  const Case cases[] = {
      {{"netsh", {"interface", "ipv4", "set", "address", "Ethernet 2", "dhcp"}},
       "netsh interface ipv4 set address \"Ethernet 2\" dhcp"},
      {{"netsh", {"a", "", "b"}}, "netsh a \"\" b"},
      {{"netsh", {"\t"}}, "netsh \t"},
      {{"netsh", {"tab\tinside"}}, "netsh tab\tinside"},
      // Display only: nothing inside the quotes is escaped.
      {{"powershell.exe", {"-Command", "Start-Process 'C:\\a \"b\"'"}},
       "powershell.exe -Command \"Start-Process 'C:\\a \"b\"'\""},
      {{"whoami", {"/groups"}}, "whoami /groups"},
      {{"ping", {"-n", "1", "-w", "1000", "10.0.0.1"}}, "ping -n 1 -w 1000 10.0.0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_line_text(c.spec), c.text);
}

// Each apostrophe is doubled, so "''" becomes four apostrophes. Double quotes, dollar signs and
// backticks pass through unchanged, and an empty input stays empty.
TEST(PsQuoteTest, DoublesApostrophesOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"C:\\Program Files\\Torvane\\torvane.exe", "C:\\Program Files\\Torvane\\torvane.exe"},
      {"C:\\Users\\O'Neil\\t.exe", "C:\\Users\\O''Neil\\t.exe"},
      {"''", "''''"},
      {"\"$x`", "\"$x`"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ps_quote(in), out) << in;
}

// A CommandFailed becomes permission_denied when its exit code is 126 or when its output contains
// "-128" or "cancel" in any letter case. The "full lower-case mapping" row shows the case folding
// is Unicode-aware, not ASCII only. Code 127, "128" without the minus, and errors of any other
// kind come back unchanged, whatever their text says.
TEST(MapElevationCancelTest, RecognisesRefusedOrCancelledPrompt) {
  const CoreError denied = CoreError::permission_denied();
  struct Case {
    const char* what;
    CoreError in;
    bool becomes_denied;
  };
  const Case cases[] = {
      {"code 126, empty output", CoreError::command_failed("powershell.exe x", 126, ""), true},
      {"-128 in the output", CoreError::command_failed("p", 1, "error -128 (0x80)"), true},
      {"cancel in upper case inside a word", CoreError::command_failed("p", 1, "Operation CANCELLED"), true},
      {"cancel without a code", CoreError::command_failed("p", std::nullopt, "user cancel"), true},
      {"full lower-case mapping", CoreError::command_failed("p", 1, "CANCEL\xC4\xB0"), true},
      {"plain failure", CoreError::command_failed("p", 1, "Access is denied."), false},
      {"128 without the minus", CoreError::command_failed("p", 1, "code 128"), false},
      {"code 127", CoreError::command_failed("p", 127, "pkexec: no agent"), false},
      {"invalid", CoreError::invalid("cancel"), false},
      {"io", CoreError::io_other("cancel -128"), false},
  };
  for (const auto& c : cases) {
    // When a row is not expected to map, the expected value is the input itself, so the function
    // must return it unchanged.
    EXPECT_EQ(map_elevation_cancel(c.in), c.becomes_denied ? denied : c.in) << c.what;
  }
}

// Each maximal ill-formed subsequence becomes one U+FFFD, whose UTF-8 bytes are EF BF BD. Valid
// text, an existing U+FFFD and embedded NUL bytes pass through untouched. A byte that cannot start
// a valid sequence with the byte after it is replaced on its own, which is why overlong forms,
// surrogates and code points past the Unicode range give one replacement per byte.
TEST(DecodeLossyUtf8Test, OneReplacementPerMaximalIllFormedSubsequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a\xC3\xB1o \xE2\x82\xAC \xF0\x9F\x98\x80", "a\xC3\xB1o \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"x\xA0y", "x\xEF\xBF\xBDy"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      // The example of the Unicode standard: truncated sequences count once each.
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xEF\xBF\xBD\xEF\xBF\xBD"
       "d"},
      // Overlong forms, surrogates and code points past U+10FFFF: every byte.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"end\xE2\x82", "end\xEF\xBF\xBD"},
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_lossy_utf8(in), out);
}

// Only characters with the Unicode White_Space property are stripped, and only at the two ends.
// Newlines between lines are kept.
TEST(TrimWhiteSpaceTest, TrimsUnicodeWhiteSpaceAtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  fallo  \r\n", "fallo"},
      {"\xC2\xA0"
       "a b\xE3\x80\x80",
       "a b"},  // no-break space, ideographic space
      {"\xC2\x85"
       "x\xE2\x80\xA8",
       "x"},  // NEL, line separator
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},  // zero width space is not White_Space
      {"l\xC3\xADnea 1\nl\xC3\xADnea 2\n", "l\xC3\xADnea 1\nl\xC3\xADnea 2"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out);
}

class RunCommandTest : public ::testing::Test {
 protected:
  // Prepending the scratch folder to PATH lets each test run its scripts by bare name, ahead of
  // any system program with the same name.
  void SetUp() override { path_guard.prepend_path(dir.path()); }
  // Writes a script with the given body into the scratch folder under that name.
  void script(const std::string& name, const std::string& body) { write_script(dir / name, body); }

  // Declared before dir, so it is built first and destroyed last.
  test_support::EnvGuard path_guard;
  ScratchDir dir;
};

// Success returns standard output decoded lossily and not trimmed. Failure returns CommandFailed
// with the trimmed standard error, or the trimmed standard output when standard error trims to
// nothing. For example, "both" exits 3 with standard error "\n error real \n", which trims to
// "error real", and its standard output "salida" is dropped. "blank-err" falls back to "mensaje"
// from standard output.
TEST_F(RunCommandTest, OutputsAndExitCodes) {
  script("silent", "exit 0\n");
  script("hello", "printf 'hola\\n'\n");
  script("out-only", "printf '  fallo en stdout \\n'; exit 1\n");
  script("blank-err", "printf 'mensaje\\n'; printf ' \\n\\t\\n' >&2; exit 2\n");
  script("both", "printf 'salida'; printf '\\n error real \\n' >&2; exit 3\n");
  script("bad-byte", "printf 'x\\240y'\n");
  script("bad-byte-fail", "printf 'x\\240y\\n' >&2; exit 4\n");
  script("max", "exit 255\n");
  script("quiet-fail", "exit 9\n");
  script("killed", "kill -9 $$\n");
  script("stdin", "if read -r line; then echo \"got $line\"; else echo eof; fi\n");

  struct Case {
    const char* program;
    Result<std::string> result;
  };
  const Case cases[] = {
      {"silent", ""},
      {"hello", "hola\n"},
      {"out-only", std::unexpected(CoreError::command_failed("out-only", 1, "fallo en stdout"))},
      {"blank-err", std::unexpected(CoreError::command_failed("blank-err", 2, "mensaje"))},
      {"both", std::unexpected(CoreError::command_failed("both", 3, "error real"))},
      {"bad-byte", "x\xEF\xBF\xBDy"},
      {"bad-byte-fail", std::unexpected(CoreError::command_failed("bad-byte-fail", 4, "x\xEF\xBF\xBDy"))},
      {"max", std::unexpected(CoreError::command_failed("max", 255, ""))},
      {"quiet-fail", std::unexpected(CoreError::command_failed("quiet-fail", 9, ""))},
      // Ended by a signal: there is no exit code to report.
      {"killed", std::unexpected(CoreError::command_failed("killed", std::nullopt, ""))},
      // Standard input is empty, never the caller's.
      {"stdin", "eof\n"},
  };
  for (const auto& c : cases) {
    // Each program runs with no arguments, so the command text in each expected error is just the
    // script name.
    EXPECT_EQ(run_command({c.program, {}}), c.result) << c.program;
  }
}

// The cmd part of the message is the command_line_text form, so the adapter name with a space
// appears quoted.
TEST_F(RunCommandTest, FailureTextNamesTheCommandLine) {
  script("netsh", "echo 'El nombre del adaptador no es v\xC3\xA1lido.' >&2; exit 1\n");
  auto result = run_command({"netsh", {"interface", "ipv4", "set", "address", "Wi Fi", "dhcp"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "el comando `netsh interface ipv4 set address \"Wi Fi\" dhcp` falló (código Some(1)): "
            "El nombre del adaptador no es v\xC3\xA1lido.");
}

// No shell parses the arguments: an empty string, a tab, quotes, "$HOME", "*", a leading dash and
// an embedded newline each reach the script as one argv entry, printed between brackets.
TEST_F(RunCommandTest, EachArgumentArrivesWhole) {
  script("args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
  const std::vector<std::string> args = {"Ethernet 2", "",    "\t", "a\"b",  "c:\\x\\", "$HOME",
                                         "*",          "'q'", "-n", "ñandú", "a\nb"};
  std::string expected;
  for (const auto& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(run_command({"args", args}), expected);
}

// An unknown name and an empty name both give an Io error whose text is "program not found", not
// an errno message.
TEST_F(RunCommandTest, ProgramNotFound) {
  for (const char* name : {"torvane-no-such-program", ""}) {
    auto result = run_command({name, {"x"}});
    ASSERT_FALSE(result) << name;
    ASSERT_TRUE(result.error().is<CoreError::Io>()) << name;
    EXPECT_EQ(result.error().text(), "program not found") << name;
  }
}

// A name containing a slash is executed as given, so a missing file gives ENOENT rather than
// "program not found".
TEST_F(RunCommandTest, NameWithFolderIsNotSearched) {
  script("here", "echo here\n");
  EXPECT_EQ(run_command({(dir / "here").string(), {}}), "here\n");
  auto missing = run_command({(dir / "sub" / "here").string(), {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CoreError::io_errno(ENOENT));
  // A relative name with a folder part is not looked up in PATH either.
  EXPECT_EQ(run_command({"./here", {}}).error(), CoreError::io_errno(ENOENT));
}

// The second prepend puts dir ahead of later. The PATH search must pass over an entry that exists
// but cannot run, whether a non-executable file or a directory, and go on to the next folder.
TEST_F(RunCommandTest, SkipsFilesThatCannotRun) {
  ScratchDir later;
  test_support::write_file(dir / "tool", "not a program\n");  // no execute permission
  std::filesystem::create_directory(dir / "dir-tool");
  write_script(later / "tool", "echo second\n");
  write_script(later / "dir-tool", "echo second\n");
  path_guard.prepend_path(later.path());
  path_guard.prepend_path(dir.path());
  EXPECT_EQ(run_command({"tool", {}}), "second\n");
  EXPECT_EQ(run_command({"dir-tool", {}}), "second\n");
}

// An argv entry cannot hold a NUL byte. The argument is refused with EINVAL before anything
// starts, as the missing marker shows. The second call proves the script itself runs and creates
// the marker.
TEST_F(RunCommandTest, ArgumentWithNulIsRefusedBeforeTheStart) {
  const auto marker = dir / "ran";
  script("mark", "touch '" + marker.string() + "'\n");
  auto result = run_command({"mark", {std::string("a\0b", 3)}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CoreError::io_errno(EINVAL));
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(run_command({"mark", {"ok"}}), "");
  EXPECT_TRUE(std::filesystem::exists(marker));
}

// If the runner read one pipe to its end before the other, the child would block writing its first
// 3 MB to standard error while the parent waited on standard output. The test passes only if both
// pipes are drained together. Standard error totals 3,000,000 + 1,000,000 = 4,000,000 'e' bytes.
TEST_F(RunCommandTest, ChildFillingBothPipesDoesNotStall) {
  // Far more than a pipe holds, on the output that is not read first, then the other.
  script("flood",
         "head -c 3000000 /dev/zero | tr '\\0' e >&2\n"
         "head -c 2000000 /dev/zero | tr '\\0' o\n"
         "head -c 1000000 /dev/zero | tr '\\0' e >&2\n"
         "exit ${1:-0}\n");
  auto ok = run_command({"flood", {}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, std::string(2000000, 'o'));
  auto failed = run_command({"flood", {"5"}});
  ASSERT_FALSE(failed);
  const auto* f = failed.error().get<CoreError::CommandFailed>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->code, 5);
  EXPECT_EQ(f->stderr_text, std::string(4000000, 'e'));
}

// The descriptors a child holds when started alone must be the same it holds while
// other threads start children: none of their pipe ends may leak into it.
TEST_F(RunCommandTest, ConcurrentCallsKeepTheirOwnPipes) {
  // Lists the child's open descriptor numbers, so any extra descriptor inherited from another call
  // would change the listing.
  script("fds", "cd /proc/self/fd && ls\n");
  script("echo-args", "printf '%s|' \"$@\"\n");
  const auto alone = run_command({"fds", {}});
  ASSERT_TRUE(alone);

  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  // Each thread appends only to its own vector, so no lock is needed, and the vectors are read
  // only after every thread has joined.
  std::vector<std::string> failures[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Even-numbered threads check that the descriptor listing matches the single-threaded one.
        // Odd-numbered threads check that their own two arguments come back unmixed.
        if (t % 2 == 0) {
          auto fds = run_command({"fds", {}});
          if (fds != alone) failures[t].push_back("fds: " + fds.value_or(fds.error().text()));
        } else {
          const std::string a = std::to_string(t), b = std::to_string(r);
          auto echoed = run_command({"echo-args", {a, b}});
          if (echoed != a + "|" + b + "|") failures[t].push_back("echo: " + echoed.value_or("error"));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_THAT(failures[t], ::testing::IsEmpty()) << "thread " << t;
}

class ExecLogTest : public ::testing::Test {
 protected:
  // Earlier run_command calls in this process have already derived the target's
  // logger from the process-wide one.
  void SetUp() override { spdlog::drop("netcore::exec"); }
  // Drops the test's registered logger and installs a default logger with no sinks at info level,
  // so later tests neither write into a destroyed stream nor inherit debug output.
  void TearDown() override {
    spdlog::drop("netcore::exec");
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("", spdlog::sinks_init_list{}));
    spdlog::set_level(spdlog::level::info);
  }
  std::ostringstream lines;
};

// A logger registered under "netcore::exec" before the call is the one run_command uses. The debug
// line appears even though the program does not exist, so it is written before the start. Once the
// logger is raised to info level, the same call writes nothing.
TEST_F(ExecLogTest, LogsTheCommandTextAtDebugBeforeTheStart) {
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
  sink->set_pattern("%n|%l|%v");
  auto logger = std::make_shared<spdlog::logger>("netcore::exec", sink);
  logger->set_level(spdlog::level::debug);
  spdlog::register_logger(logger);

  (void)run_command({"torvane-no-such-program", {"a b", ""}});
  EXPECT_EQ(lines.str(), "netcore::exec|debug|exec: torvane-no-such-program \"a b\" \"\"\n");

  lines.str("");
  logger->set_level(spdlog::level::info);
  (void)run_command({"torvane-no-such-program", {}});
  EXPECT_EQ(lines.str(), "");
}

// No logger is registered under the target name here, so run_command derives one from the default.
// The expected line shows it takes the default's sink, the pattern set through the registry and
// the debug level.
TEST_F(ExecLogTest, TargetLoggerDerivesFromTheProcessWideOne) {
  // The way the application installs its logger: one sink, the pattern and the
  // levels set through the registry.
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("torvane", sink));
  spdlog::set_pattern("%n|%l|%v");
  spdlog::drop("netcore::exec");
  spdlog::set_level(spdlog::level::debug);

  (void)run_command({"torvane-no-such-program", {"x"}});
  EXPECT_EQ(lines.str(), "netcore::exec|debug|exec: torvane-no-such-program x\n");
}

}  // namespace
}  // namespace netcore
