// The executable in its elevated worker mode, run as a real process: a copy of it
// sits in a scratch folder beside a fake netsh, which it must prefer to the one on PATH.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <filesystem>
#include <netcore/exec.hpp>
#include <netcore/worker.hpp>
#include <optional>

#include "test_support/env.hpp"
#include "test_support/scratch.hpp"

namespace torvane {
namespace {

using test_support::read_file;
using test_support::ScratchDir;

// The fixture uses two scratch folders: dir, which holds the copied executable with its own fake
// netsh, and on_path, whose fake netsh comes first on PATH. A calls file in on_path would
// therefore show that the worker took netsh from PATH.
class WorkerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The copy_file overload without an error_code throws on failure, so a missing built binary
    // stops the test at setup.
    std::filesystem::copy_file(std::filesystem::path(TORVANE_BIN_DIR) / "torvane", dir / "torvane");
    test_support::write_fake_netsh(dir.path());
    test_support::write_fake_netsh(on_path.path());
    // Prepending on_path makes its fake netsh the one a PATH lookup finds first. Tests can then
    // tell which copy ran by which folder has a calls file.
    path_guard.prepend_path(on_path.path());
  }

  struct Outcome {
    std::string code;
    std::string err;
  };
  // Runs the copy with these arguments; gives its exit code and its whole error output.
  Outcome run(const std::vector<std::string>& args) {
    // The shell runs the copy with its error output redirected to a file and then echoes $?, so
    // the captured stdout is the exit code plus a line break, e.g. "0\n". "sh" becomes $0, $1 and
    // $2 are the executable and the error file, and shift 2 leaves the test's arguments as "$@".
    std::vector<std::string> sh_args = {"-c", "exe=$1; err=$2; shift 2; \"$exe\" \"$@\" 2>\"$err\"; echo $?",
                                        "sh", (dir / "torvane").string(), (dir / "stderr").string()};
    sh_args.insert(sh_args.end(), args.begin(), args.end());
    auto out = netcore::run_command({"/bin/sh", sh_args});
    // If the shell itself cannot run, the failure text goes into code, so the exit-code
    // expectation prints it.
    if (!out) return {"run failed: " + out.error().text(), ""};
    return {*out, read_file(dir / "stderr")};
  }
  // An absent file gives nullopt, which lets tests assert that netsh was never called or that no
  // result was written.
  std::optional<std::string> file(const std::filesystem::path& path) {
    if (!std::filesystem::exists(path)) return std::nullopt;
    return read_file(path);
  }

  test_support::EnvGuard path_guard;
  ScratchDir dir;
  ScratchDir on_path;
  // A DHCP address and automatic DNS on "Wi Fi". value() throws if encoding fails.
  const std::string payload =
      netcore::encode_apply_payload({"Wi Fi", {netcore::Ipv4Config::Dhcp{}}, {netcore::DnsConfig::Auto{}}})
          .value();
};

TEST_F(WorkerProcessTest, AppliesWithTheNetshBesideIt) {
  // Seeding "previous" shows that a successful run leaves the result file as it was.
  test_support::write_file(dir / "result", "previous");
  const auto outcome = run({"--apply", payload, "--result", (dir / "result").string()});
  EXPECT_EQ(outcome.code, "0\n");
  EXPECT_EQ(outcome.err, "");
  // Two calls, address then DNS, each logged with '|' after every argument. "Wi Fi" stays one
  // argument despite its space.
  EXPECT_EQ(file(dir / "calls"),
            "interface|ipv4|set|address|Wi Fi|dhcp|\ninterface|ipv4|set|dnsservers|Wi Fi|source=dhcp|\n");
  EXPECT_EQ(file(on_path / "calls"), std::nullopt);
  EXPECT_EQ(file(dir / "result"), "previous");
}

TEST_F(WorkerProcessTest, ReportsAFailedStep) {
  // With "2", the expected text is the DNS step's failure. The arguments come in a different
  // order, with --minimized, so their order does not matter.
  test_support::write_file(dir / "fail-at", "2\n");
  const std::string text =
      "el comando `netsh interface ipv4 set dnsservers \"Wi Fi\" source=dhcp` falló (código Some(1)): "
      "El par\xC3\xA1metro es incorrecto.";
  const auto outcome = run({"--minimized", "--result", (dir / "result").string(), "--apply", payload});
  EXPECT_EQ(outcome.code, "1\n");
  EXPECT_EQ(outcome.err, text + "\n");
  EXPECT_EQ(file(dir / "result"), text);
}

// Every kind of failure, through the real process: exit code 1, the text and a line
// break on the error output, the text alone in the result file, and no netsh call
// unless the failure is netsh's own.
TEST_F(WorkerProcessTest, EveryFailureReachesErrorOutputAndResultFile) {
  // Encodes bytes in URL-safe base64 without padding. The encoded length counts a terminating NUL,
  // so strlen trims the string to the text.
  const auto encode = [](std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::strlen(out.c_str()));
    return out;
  };
  const std::string result = (dir / "result").string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string text;
    bool netsh_ran;
  };
  const Case cases[] = {
      {"no payload", {"--result", result, "--apply"}, "configuración inválida: falta payload", false},
      {"padded payload",
       {"--apply", payload + "==", "--result", result},
       "configuración inválida: payload no es base64 válido",
       false},
      {"standard alphabet",
       {"--apply", "a+/A", "--result", result},
       "configuración inválida: payload no es base64 válido",
       false},
      {"not a request",
       {"--apply", encode(R"({"adapter":"Wi Fi"})"), "--result", result},
       "missing field `ipv4` at line 1 column 19",
       false},
      {"JSON and more",
       {"--apply", encode(R"({"adapter":"x","ipv4":{"mode":"dhcp"},"dns":{"mode":"auto"}} {})"), "--result",
        result},
       "trailing characters at line 1 column 62",
       false},
      {"validation",
       {"--apply", encode(R"({"adapter":"-x","ipv4":{"mode":"dhcp"},"dns":{"mode":"auto"}})"), "--result",
        result},
       "configuración inválida: nombre de adaptador no válido: \"-x\"",
       false},
  };
  for (const auto& c : cases) {
    // Removing the result before each case keeps an earlier case's text from passing a later one.
    std::filesystem::remove(dir / "result");
    const auto outcome = run(c.args);
    EXPECT_EQ(outcome.code, "1\n") << c.what;
    EXPECT_EQ(outcome.err, c.text + "\n") << c.what;
    EXPECT_EQ(file(dir / "result"), c.text) << c.what;
    // Every case fails before netsh runs, so no calls file may appear.
    EXPECT_EQ(file(dir / "calls").has_value(), c.netsh_ran) << c.what;
  }
}

TEST_F(WorkerProcessTest, NetshThatCannotStartIsReported) {
  // With both fake copies gone and PATH holding only on_path, no netsh can be found, and starting
  // it fails.
  std::filesystem::remove(dir / "netsh");
  std::filesystem::remove(on_path / "netsh");
  path_guard.set("PATH", on_path.path().string());
  const auto outcome = run({"--apply", payload, "--result", (dir / "result").string()});
  EXPECT_EQ(outcome.code, "1\n");
  EXPECT_EQ(outcome.err, "program not found\n");
  EXPECT_EQ(file(dir / "result"), "program not found");
}

TEST_F(WorkerProcessTest, ResultFileInAMissingFolder) {
  // Both the payload and the result folder are bad. The error still reaches the error output with
  // exit code 1, and the folder is not created.
  const auto outcome = run({"--apply", "x=", "--result", (dir / "no-such-folder" / "result").string()});
  EXPECT_EQ(outcome.code, "1\n");
  EXPECT_EQ(outcome.err, "configuración inválida: payload no es base64 válido\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
}

TEST_F(WorkerProcessTest, AnyApplyArgumentSelectsTheWorker) {
  // A bare --apply after another flag still selects the worker, which reports the missing payload
  // without calling netsh.
  const auto outcome = run({"--minimized", "--apply"});
  EXPECT_EQ(outcome.code, "1\n");
  EXPECT_EQ(outcome.err, "configuración inválida: falta payload\n");
  EXPECT_EQ(file(dir / "calls"), std::nullopt);
}

}  // namespace
}  // namespace torvane
