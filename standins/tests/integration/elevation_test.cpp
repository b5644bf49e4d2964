// whoami's integrity level and powershell.exe's relaunch: run as root and, through
// setpriv, as an ordinary user with a fake pkexec on PATH (no polkit agent exists
// here). No network is touched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "harness.hpp"

namespace standins::testing {
namespace {

std::string relaunch_script(const std::string& path, const std::string& payload, const std::string& result) {
  return "$p = Start-Process -FilePath '" + path + "' -ArgumentList '--apply','" + payload +
         "','--result','" + result + "' -Verb RunAs -WindowStyle Hidden -PassThru -Wait; exit $p.ExitCode";
}

// A stand-in for the elevated copy: prints who it runs as and its arguments, then
// exits with the code its payload names.
constexpr const char* kTarget =
    "printf 'uid=%s\\n' \"$(id -u)\"\n"
    "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
    "exit \"$2\"\n";

// powershell.exe and whoami are copied beside the fake `torvane`, into a folder with an
// apostrophe in its name that every user can reach: the build folder may be private.
class Elevation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    std::filesystem::create_directory(bin_dir());
    std::filesystem::permissions(bin_dir(), std::filesystem::perms(0755));
    write_script(bin_dir() / "torvane", kTarget);
    for (const char* name : {"powershell.exe", "whoami"}) copy_program(name, bin_dir());
  }
  // Runs as nobody with PATH = the fake folder (when given), then the system's.
  Finished as_user(const Command& command, const std::string& fake_dir = "", bool system_path = true) const {
    std::string path = fake_dir;
    if (system_path) path += (path.empty() ? "" : ":") + std::string("/usr/bin:/bin");
    Command with_path{"/usr/bin/env", "PATH=" + path};
    with_path.insert(with_path.end(), command.begin(), command.end());
    return run_command(as_nobody(with_path));
  }
  std::filesystem::path bin_dir() const { return dir_.path() / "o'bin"; }
  std::string copy(const char* name) const { return (bin_dir() / name).string(); }
  std::string target() const { return copy("torvane"); }
  std::string quoted_target() const { return (dir_.path() / "o''bin" / "torvane").string(); }
  Command powershell(const std::string& script) const {
    return {copy("powershell.exe"), "-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command",
            script};
  }

  TempDir dir_;
};

TEST_F(Elevation, WhoamiTellsRootByTheHighLevel) {
  const auto root = run_command({program("whoami"), "/groups"});
  EXPECT_EQ(root.code, 0) << root.err;
  EXPECT_NE(root.out.find("S-1-16-12288"), std::string::npos) << root.out;
  EXPECT_EQ(root.out.find("S-1-16-8192"), std::string::npos);

  const auto user = as_user({copy("whoami"), "/groups"});
  EXPECT_EQ(user.code, 0) << user.err;
  EXPECT_NE(user.out.find("S-1-16-8192"), std::string::npos) << user.out;
  EXPECT_EQ(user.out.find("S-1-16-12288"), std::string::npos);

  for (const Command& bad : {Command{program("whoami")}, Command{program("whoami"), "/GROUPS"},
                             Command{program("whoami"), "/groups", "/fo"}}) {
    const auto result = run_command(bad);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "uso: whoami /groups\n");
  }
}

TEST_F(Elevation, RootRunsTheTargetDirectlyAndTakesItsExitCode) {
  for (const char* code : {"0", "1", "7"}) {
    const auto result =
        run_command(powershell(relaunch_script(quoted_target(), code, "/tmp/it''s a result.json")));
    EXPECT_EQ(result.code, std::stoi(code)) << result.err;
    EXPECT_EQ(result.out,
              std::string("uid=0\n[--apply]\n[") + code + "]\n[--result]\n[/tmp/it's a result.json]\n");
  }
}

TEST_F(Elevation, UsersGoThroughPkexec) {
  // pkexec hands over to the target as root would; here it runs it as it is.
  write_script(dir_.path() / "pkexec", "printf 'pkexec %s\\n' \"$1\"\nexec \"$@\"\n");
  const auto result = as_user(powershell(relaunch_script(quoted_target(), "3", "/tmp/r.json")), dir_.path());
  EXPECT_EQ(result.code, 3) << result.err;
  EXPECT_EQ(result.out, "pkexec " + target() + "\nuid=65534\n[--apply]\n[3]\n[--result]\n[/tmp/r.json]\n");
}

TEST_F(Elevation, PkexecOutcomesReachTheSwitcher) {
  struct Case {
    const char* pkexec;  // its script body, or none for "not installed"
    int code;
    const char* err;
  };
  const std::vector<Case> cases{
      {"exit 126\n", 126, ""},
      {"echo 'Error executing command as another user: No authentication agent found.' >&2\nexit 127\n", 127,
       "Error executing command as another user: No authentication agent found.\n"},
      {nullptr, 1, "No se puede elevar: no se encontró pkexec.\n"},
  };
  for (const auto& c : cases) {
    TempDir fake;
    if (c.pkexec != nullptr) write_script(fake.path() / "pkexec", c.pkexec);
    // Without a fake, PATH holds no pkexec at all.
    const auto result = as_user(powershell(relaunch_script(quoted_target(), "0", "/tmp/r.json")), fake.path(),
                                c.pkexec != nullptr);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");  // the target never ran
  }
}

// The system's own pkexec, where installed: without a polkit daemon and an agent it
// fails with its own message, and that failure is passed on unchanged.
TEST_F(Elevation, RealPkexecWithoutPolkitFails) {
  if (!find_program("pkexec", "/usr/bin:/bin")) GTEST_SKIP() << "pkexec is not installed";
  const auto result = as_user(powershell(relaunch_script(quoted_target(), "0", "/tmp/r.json")));
  EXPECT_EQ(result.code, 127);
  EXPECT_NE(result.err, "");
  EXPECT_EQ(result.out, "");
}

TEST_F(Elevation, AnythingButTheRelaunchIsRefusedUnrun) {
  const auto refused = run_command(powershell("Start-Process '" + target() + "'"));
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err,
            "Script no admitido: se esperaba «$p = Start-Process -FilePath » en la posición 1\n");
  EXPECT_EQ(refused.out, "");

  // The script's exact shape, but another program or other arguments: nothing runs,
  // as root or through pkexec, and the refusal reads as no dismissal.
  write_script(dir_.path() / "pkexec", "echo pkexec ran\nexec \"$@\"\n");
  const std::string other = "Script no admitido: solo se puede iniciar el programa torvane que está junto a "
                            "powershell.exe\n";
  const std::string arguments = "Script no admitido: los argumentos deben ser --apply, la petición, --result y "
                                "la ruta del resultado\n";
  const std::string shell_script =
      "$p = Start-Process -FilePath '/bin/sh' -ArgumentList '-c','echo ran; id','--result','x' -Verb RunAs "
      "-WindowStyle Hidden -PassThru -Wait; exit $p.ExitCode";
  struct Case {
    const char* what;
    std::string script;
    std::string err;
  };
  const Case cases[] = {
      {"a shell", shell_script, arguments},
      {"a shell with the worker's arguments", relaunch_script("/bin/sh", "0", "/tmp/r.json"), other},
      {"a program of the same name elsewhere", relaunch_script("/nonexistent/torvane", "0", "/tmp/r.json"),
       other},
      {"the arguments swapped",
       "$p = Start-Process -FilePath '" + quoted_target() +
           "' -ArgumentList '--result','/tmp/r.json','--apply','0' -Verb RunAs -WindowStyle Hidden -PassThru "
           "-Wait; exit $p.ExitCode",
       arguments},
  };
  for (const auto& c : cases) {
    for (const bool as_nobody : {false, true}) {
      const auto result = as_nobody ? as_user(powershell(c.script), dir_.path()) : run_command(powershell(c.script));
      EXPECT_EQ(result.code, 1) << c.what;
      EXPECT_EQ(result.err, c.err) << c.what;
      EXPECT_EQ(result.out, "") << c.what;
    }
  }

  // Without a torvane beside it, nothing can be started.
  std::filesystem::remove(target());
  const auto missing = run_command(powershell(relaunch_script(quoted_target(), "0", "/tmp/r.json")));
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "No se pudo iniciar el programa: No such file or directory\n");
}

}  // namespace
}  // namespace standins::testing
