// The executable in its elevated worker mode, run as a real process: a copy of it
// sits in a scratch folder beside a fake netsh, which it must prefer to the one on PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <netcore/exec.hpp>
#include <netcore/worker.hpp>
#include <optional>

#include "scratch.hpp"

namespace torvane {
namespace {

using netcore::testing::read_file;
using netcore::testing::ScratchDir;

class WorkerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(std::filesystem::path(TORVANE_BIN_DIR) / "torvane", dir / "torvane");
    netcore::testing::write_fake_netsh(dir.path());
    netcore::testing::write_fake_netsh(on_path.path());
    netcore::testing::prepend_path(on_path.path());
  }

  struct Outcome {
    std::string code;
    std::string err;
  };
  // Runs the copy with these arguments; gives its exit code and its whole error output.
  Outcome run(const std::vector<std::string>& args) {
    std::vector<std::string> sh_args = {"-c", "exe=$1; err=$2; shift 2; \"$exe\" \"$@\" 2>\"$err\"; echo $?",
                                        "sh", (dir / "torvane").string(), (dir / "stderr").string()};
    sh_args.insert(sh_args.end(), args.begin(), args.end());
    auto out = netcore::run_command({"/bin/sh", sh_args});
    if (!out) return {"run failed: " + out.error().text(), ""};
    return {*out, read_file(dir / "stderr")};
  }
  std::optional<std::string> file(const std::filesystem::path& path) {
    if (!std::filesystem::exists(path)) return std::nullopt;
    return read_file(path);
  }

  netcore::testing::PathGuard path_guard;
  ScratchDir dir;
  ScratchDir on_path;
  const std::string payload =
      netcore::encode_apply_payload({"Wi Fi", {netcore::Ipv4Config::Dhcp{}}, {netcore::DnsConfig::Auto{}}})
          .value();
};

TEST_F(WorkerProcessTest, AppliesWithTheNetshBesideIt) {
  netcore::testing::write_file(dir / "result", "previous");
  const auto outcome = run({"--apply", payload, "--result", (dir / "result").string()});
  EXPECT_EQ(outcome.code, "0\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(file(dir / "calls"),
            "interface|ipv4|set|address|Wi Fi|dhcp|\ninterface|ipv4|set|dnsservers|Wi Fi|source=dhcp|\n");
  EXPECT_EQ(file(on_path / "calls"), std::nullopt);
  EXPECT_EQ(file(dir / "result"), "previous");
}

TEST_F(WorkerProcessTest, ReportsAFailedStep) {
  netcore::testing::write_file(dir / "fail-at", "2\n");
  const std::string text =
      "el comando `netsh interface ipv4 set dnsservers \"Wi Fi\" source=dhcp` falló (código Some(1)): "
      "El par\xC3\xA1metro es incorrecto.";
  const auto outcome = run({"--minimized", "--result", (dir / "result").string(), "--apply", payload});
  EXPECT_EQ(outcome.code, "1\n");
  EXPECT_EQ(outcome.err, text + "\n");
  EXPECT_EQ(file(dir / "result"), text);
}

TEST_F(WorkerProcessTest, AnyApplyArgumentSelectsTheWorker) {
  const auto outcome = run({"--minimized", "--apply"});
  EXPECT_EQ(outcome.code, "1\n");
  EXPECT_EQ(outcome.err, "configuración inválida: falta payload\n");
  EXPECT_EQ(file(dir / "calls"), std::nullopt);
}

}  // namespace
}  // namespace torvane
