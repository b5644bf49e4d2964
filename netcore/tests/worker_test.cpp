#include "netcore/worker.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "netcore/json.hpp"
#include "test_support/env.hpp"
#include "test_support/scratch.hpp"

namespace netcore {
namespace {

using test_support::ScratchDir;

std::string url_safe(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

const std::string kRequest =
    R"({"adapter":"Wi Fi","ipv4":{"mode":"dhcp"},"dns":{"mode":"manual","servers":["1.1.1.1","8.8.8.8"]}})";
const std::string kCalls =
    "interface|ipv4|set|address|Wi Fi|dhcp|\n"
    "interface|ipv4|set|dnsservers|Wi Fi|source=static|address=1.1.1.1|register=primary|validate=no|\n"
    "interface|ipv4|add|dnsservers|Wi Fi|address=8.8.8.8|index=2|validate=no|\n";

// A payload whose URL-safe form holds "-": any three bytes "~~~" encode as "fn5-",
// and a run of five holds such a group at every alignment.
std::string payload_with_url_safe_symbol() { return url_safe(R"({"x":"~~~~~",)" + kRequest.substr(1)); }

// A good payload in which "_" ("???" encodes as "Pz8_") is replaced by a byte above
// 0x7F, which libsodium 1.0.18 reads as "_".
std::string payload_with_high_byte() {
  std::string p = url_safe(R"({"x":"?????",)" + kRequest.substr(1));
  p[p.find('_')] = '\xFF';
  return p;
}

std::string to_standard_alphabet(std::string p) {
  for (auto& c : p) c = c == '-' ? '+' : c == '_' ? '/' : c;
  return p;
}

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::write_fake_netsh(dir.path());
    path_guard.set("PATH", dir.path().string());
  }

  struct Outcome {
    int code;
    std::string err;
  };
  Outcome run(const std::vector<std::string>& args) {
    ::testing::internal::CaptureStderr();
    const int code = run_elevated_apply(args);
    return {code, ::testing::internal::GetCapturedStderr()};
  }
  std::optional<std::string> file(const std::string& name) {
    if (!std::filesystem::exists(dir / name)) return std::nullopt;
    return test_support::read_file(dir / name);
  }

  test_support::EnvGuard path_guard;
  ScratchDir dir;
  const std::string result = (dir / "result.txt").string();
};

TEST_F(WorkerTest, AppliesAValidPayload) {
  test_support::write_file(dir / "result.txt", "previous");
  const auto outcome = run({"torvane", "--apply", url_safe(kRequest), "--result", result});
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(file("calls"), kCalls);
  EXPECT_EQ(file("result.txt"), "previous");  // untouched on success
}

TEST_F(WorkerTest, FailuresReachErrorOutputAndResultFile) {
  const std::string bad_payload = "configuración inválida: payload no es base64 válido";
  const auto good = url_safe(kRequest);
  struct Case {
    const char* what;
    std::string payload;
    std::string text;
    std::optional<std::string> calls;
  };
  const Case cases[] = {
      {"padding", url_safe(kRequest + "x") + "=", bad_payload, std::nullopt},
      {"standard alphabet", to_standard_alphabet(payload_with_url_safe_symbol()), bad_payload, std::nullopt},
      {"white space inside", good.substr(0, 8) + " " + good.substr(8), bad_payload, std::nullopt},
      {"one symbol too many",
       good + (good.size() % 4 == 0   ? "A"
               : good.size() % 4 == 2 ? "AAA"
                                      : "AA"),
       bad_payload, std::nullopt},
      // "QR" carries bits past the byte "A"; "QQ" is the canonical form.
      {"set bits after the last byte", "QR", bad_payload, std::nullopt},
      {"a byte above 0x7F", payload_with_high_byte(), bad_payload, std::nullopt},
      {"JSON with trailing text", url_safe(kRequest + " x"), "trailing characters at line 1 column 100",
       std::nullopt},
      {"not a request", url_safe("{\"adapter\":\"x\"}"), "missing field `ipv4` at line 1 column 15",
       std::nullopt},
      {"empty payload", "", "EOF while parsing a value at line 1 column 0", std::nullopt},
      {"validation", url_safe(R"({"adapter":"eth*","ipv4":{"mode":"dhcp"},"dns":{"mode":"auto"}})"),
       "configuración inválida: nombre de adaptador no válido: \"eth*\"", std::nullopt},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir / "result.txt");
    const auto outcome = run({"torvane", "--apply", c.payload, "--result", result});
    EXPECT_EQ(outcome.code, 1) << c.what;
    EXPECT_EQ(outcome.err, c.text + "\n") << c.what;
    EXPECT_EQ(file("result.txt"), c.text) << c.what;
    EXPECT_EQ(file("calls"), c.calls) << c.what;
  }
}

TEST_F(WorkerTest, AcceptedPayloads) {
  // "~~~" encodes as "fn5-" and "???" as "Pz8_"; runs of five hold such a group at
  // every alignment.
  const auto url_safe_symbols = url_safe(R"({"x":"~~~~~","y":"?????",)" + kRequest.substr(1));
  ASSERT_NE(url_safe_symbols.find('-'), std::string::npos);
  ASSERT_NE(url_safe_symbols.find('_'), std::string::npos);
  const std::pair<const char*, std::string> cases[] = {
      {"white space around the JSON", url_safe(" \n" + kRequest + " \r\n\t")},
      {"both URL-safe symbols, unknown keys", url_safe_symbols},
  };
  for (const auto& [what, payload] : cases) {
    std::filesystem::remove(dir / "calls");
    EXPECT_EQ(run({"torvane", "--apply", payload}).code, 0) << what;
    EXPECT_EQ(file("calls"), kCalls) << what;
  }
}

TEST_F(WorkerTest, FailedNetshStep) {
  test_support::write_file(dir / "fail-at", "3\n");
  const std::string text =
      "el comando `netsh interface ipv4 add dnsservers \"Wi Fi\" address=8.8.8.8 index=2 validate=no` "
      "falló (código Some(1)): El par\xC3\xA1metro es incorrecto.";
  const auto outcome = run({"torvane", "--apply", url_safe(kRequest), "--result", result});
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.err, text + "\n");
  EXPECT_EQ(file("result.txt"), text);
  EXPECT_EQ(file("calls"), kCalls);
}

TEST_F(WorkerTest, ArgumentSearch) {
  const std::string missing = "configuración inválida: falta payload";
  const auto good = url_safe(kRequest);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    std::string err;
    std::optional<std::string> result_file;
  };
  const Case cases[] = {
      {"--apply last, result before it",
       {"torvane", "--result", result, "--apply"},
       1,
       missing + "\n",
       missing},
      {"no --apply at all", {"torvane", "--result", result}, 1, missing + "\n", missing},
      {"no --result: error output only", {"torvane", "--apply"}, 1, missing + "\n", std::nullopt},
      {"--result last has no path",
       {"torvane", "--apply", "x", "--result"},
       1,
       "configuración inválida: payload no es base64 válido\n",
       std::nullopt},
      {"--result before --apply", {"torvane", "--result", result, "--apply", good}, 0, "", std::nullopt},
      {"other arguments ignored", {"torvane", "--minimized", "--apply", good, "extra"}, 0, "", std::nullopt},
      {"second --apply ignored", {"torvane", "--apply", good, "--apply", "x=="}, 0, "", std::nullopt},
      {"case matters", {"torvane", "--APPLY", good, "--apply"}, 1, missing + "\n", std::nullopt},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir / "result.txt");
    std::filesystem::remove(dir / "calls");
    const auto outcome = run(c.args);
    EXPECT_EQ(outcome.code, c.code) << c.what;
    EXPECT_EQ(outcome.err, c.err) << c.what;
    EXPECT_EQ(file("result.txt"), c.result_file) << c.what;
    EXPECT_EQ(file("calls"), c.code == 0 ? std::optional(kCalls) : std::nullopt) << c.what;
  }
}

TEST_F(WorkerTest, ResultFileProblemsLeaveExitCodeOne) {
  const auto outcome =
      run({"torvane", "--apply", "", "--result", (dir / "no-such-folder" / "r.txt").string()});
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.err, "EOF while parsing a value at line 1 column 0\n");

  // The result path may lie in a folder that others can write to: a symbolic link
  // planted there is not followed.
  test_support::write_file(dir / "victim", "keep");
  std::filesystem::create_symlink(dir / "victim", dir / "result.txt");
  EXPECT_EQ(run({"torvane", "--apply", "", "--result", result}).code, 1);
  EXPECT_EQ(file("victim"), "keep");
}

// The result path is on every user's process list. Run as root for a user (as pkexec
// does), the worker writes a new file that it gives to that user, or a regular file
// of that user's, and nothing else: no FIFO (it never blocks), no other user's file,
// nothing reached through a link in any part of the path.
class ResultFileTest : public WorkerTest {
 protected:
  static constexpr uid_t kUser = 65534;
  static constexpr uid_t kOther = 4321;

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "acting for another user needs root";
    WorkerTest::SetUp();
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    ::setenv("PKEXEC_UID", "65534", 1);  // NOLINT(concurrency-mt-unsafe)
  }
  void TearDown() override { ::unsetenv("PKEXEC_UID"); }  // NOLINT(concurrency-mt-unsafe)

  // Runs the worker with a failing request; should it block on the file, a reader
  // opened after a few seconds sets it free and the outcome says so.
  Outcome run_for(const std::filesystem::path& path, bool& blocked) {
    ::testing::internal::CaptureStderr();
    auto worker = std::async(std::launch::async,
                             [path] { return run_elevated_apply({"torvane", "--result", path.string()}); });
    blocked = worker.wait_for(std::chrono::seconds(3)) != std::future_status::ready;
    if (blocked) {
      const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
      worker.wait();
      if (reader >= 0) ::close(reader);
    }
    const int code = worker.get();
    return {code, ::testing::internal::GetCapturedStderr()};
  }

  // Runs a system command line as the user.
  static int as_user(const std::string& command) {
    return std::system(("/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- " + command +
                        " >/dev/null 2>&1")
                           .c_str());
  }
};

TEST_F(ResultFileTest, OnlyANewFileOrTheUsersOwnIsWritten) {
  const std::string text = "configuración inválida: falta payload";
  const auto folder = dir / "private";
  const auto target = folder / "torvane-1.json";
  auto owned = [](const std::filesystem::path& p, uid_t uid) { ASSERT_EQ(::lchown(p.c_str(), uid, uid), 0); };
  auto make_file = [&](const std::filesystem::path& p, uid_t uid) {
    test_support::write_file(p, "theirs");
    owned(p, uid);
  };
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::filesystem::path path;  // the result path given
    std::optional<std::string> written;  // the target's contents afterwards; none: no regular file there
  };
  const Case cases[] = {
      {"nothing there", [] {}, target, text},
      {"a file of the user's", [&] { make_file(target, kUser); }, target, text},
      {"a FIFO", [&] {
         ASSERT_EQ(::mkfifo(target.c_str(), 0666), 0);
         owned(target, kUser);
       }, target, std::nullopt},
      {"another user's file", [&] { make_file(target, kOther); }, target, "theirs"},
      {"root's file", [&] { make_file(target, 0); }, target, "theirs"},
      {"a second name of the user's file", [&] {
         make_file(folder / "other", kUser);
         std::filesystem::create_hard_link(folder / "other", target);
       }, target, "theirs"},
      {"a link to the user's file", [&] {
         make_file(folder / "other", kUser);
         std::filesystem::create_symlink(folder / "other", target);
         owned(target, kUser);
       }, target, std::nullopt},
      {"a link as a folder of the path", [&] {
         std::filesystem::create_symlink(folder, dir / "link");
         owned(dir / "link", kUser);
       }, dir / "link" / "torvane-1.json", std::nullopt},
      {"a folder of a third user", [&] { owned(folder, kOther); }, target, std::nullopt},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(folder);
    std::filesystem::remove(dir / "link");
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    owned(folder, kUser);
    c.plant();

    bool blocked = false;
    const auto outcome = run_for(c.path, blocked);
    EXPECT_FALSE(blocked) << c.what;
    EXPECT_EQ(outcome.code, 1) << c.what;
    EXPECT_EQ(outcome.err, text + "\n") << c.what;
    const bool regular = std::filesystem::is_regular_file(std::filesystem::symlink_status(target));
    EXPECT_EQ(regular, c.written.has_value()) << c.what;
    if (c.written && regular) {
      EXPECT_EQ(test_support::read_file(target), *c.written) << c.what;
    }
    if (std::filesystem::exists(folder / "other")) {
      EXPECT_EQ(test_support::read_file(folder / "other"), "theirs") << c.what;
    }
  }
  // Nothing planted: the user owns the new file, reads it and removes it.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  owned(folder, kUser);
  bool blocked = false;
  const mode_t umask_before = ::umask(077);
  const auto outcome = run_for(target, blocked);
  ::umask(umask_before);
  EXPECT_EQ(outcome.code, 1);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_EQ(st.st_mode & 07777, 0600U);
  EXPECT_EQ(as_user("/bin/cat " + target.string()), 0);
  EXPECT_EQ(as_user("/bin/rm " + target.string()), 0);
  EXPECT_FALSE(std::filesystem::exists(target));
}

// The folder of an apply's result file: new, the user's alone, held while the apply
// runs, and gone with its files afterwards.
TEST(ResultFolderTest, NewPrivateHeldAndRemovedWithItsFiles) {
  ScratchDir temp;
  std::filesystem::path made_path;
  {
    auto folder = ResultFolder::make(temp.path());
    ASSERT_TRUE(folder) << folder.error().text();
    made_path = folder->path();
    EXPECT_EQ(made_path.parent_path(), temp.path());
    EXPECT_TRUE(made_path.filename().string().starts_with("torvane-"));
    EXPECT_EQ(made_path.filename().string().size(), 14u);
    struct stat st {};
    ASSERT_EQ(::lstat(made_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    test_support::write_file(made_path / "torvane-1.json", "error");

    remove_result_folder_leftovers(temp.path());
    EXPECT_TRUE(std::filesystem::exists(made_path / "torvane-1.json")) << "a running apply keeps its folder";
  }
  EXPECT_FALSE(std::filesystem::exists(made_path));
  EXPECT_FALSE(ResultFolder::make(temp / "none"));
}

// Folders that applies ended half-way left go at the next start; nothing else does:
// not a link, not another user's folder (0777 or not), not a name of another
// pattern, not a file, not a folder with anything but files of ours in it, not a
// folder that a running apply holds.
TEST(ResultFolderTest, LeftoversOfAppliesAreRemoved) {
  ScratchDir temp;
  ScratchDir outside;
  test_support::write_file(outside / "mío", "mío");
  auto folder = [](const std::filesystem::path& p) { ASSERT_TRUE(std::filesystem::create_directory(p)); };
  auto with_result = [&](const std::filesystem::path& p) {
    folder(p);
    test_support::write_file(p / "torvane-0b5e5b39-3d0c-4f4e-9a4e-5d3c7d6f1a2b.json", "falló");
  };
  auto other_user = [&](mode_t mode) {
    return [=](const std::filesystem::path& p) {
      with_result(p);
      ASSERT_EQ(::chown(p.c_str(), 12345, 12345), 0);
      ASSERT_EQ(::chown((p / "torvane-0b5e5b39-3d0c-4f4e-9a4e-5d3c7d6f1a2b.json").c_str(), 12345, 12345), 0);
      ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    };
  };
  struct Entry {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    bool stays;
  };
  std::vector<Entry> entries = {
      {"torvane-Ab3dE9", with_result, false},
      {"torvane-000000", folder, false},
      {"torvane-Ab3dE", with_result, true},
      {"torvane-Ab3dE99", with_result, true},
      {"torvane-Ab_dE9", with_result, true},
      {"Torvane-Ab3dE9", with_result, true},
      {"otro-Ab3dE9", with_result, true},
      {"torvane-F1le00", [](const auto& p) { test_support::write_file(p, "x"); }, true},
      {"torvane-L1nk00", [&](const auto& p) { std::filesystem::create_directory_symlink(outside.path(), p); }, true},
      {"torvane-Nest00",
       [&](const auto& p) {
         with_result(p);
         folder(p / "inner");
       },
       true},
      {"torvane-Ln2in0",
       [&](const auto& p) {
         folder(p);
         std::filesystem::create_symlink(outside / "mío", p / "torvane-1.json");
       },
       true},
  };
  if (::geteuid() == 0) {
    entries.push_back({"torvane-Other0", other_user(0700), true});
    entries.push_back({"torvane-Open77", other_user(0777), true});
  }
  for (const Entry& e : entries) e.make(temp / e.name);
  auto running = ResultFolder::make(temp.path());
  ASSERT_TRUE(running);
  test_support::write_file(running->path() / "torvane-1.json", "en curso");

  remove_result_folder_leftovers(temp.path());

  EXPECT_EQ(test_support::read_file(running->path() / "torvane-1.json"), "en curso");
  for (const Entry& e : entries)
    EXPECT_EQ(std::filesystem::symlink_status(temp / e.name).type() != std::filesystem::file_type::not_found,
              e.stays)
        << e.name;
  EXPECT_TRUE(std::filesystem::exists(temp / "torvane-Nest00" / "torvane-0b5e5b39-3d0c-4f4e-9a4e-5d3c7d6f1a2b.json"))
      << "a folder that stays keeps all it holds";
  EXPECT_EQ(test_support::read_file(outside / "mío"), "mío");
  remove_result_folder_leftovers(temp / "none");
}

// The program quits or is killed while the elevated copy runs: the folder stays
// held by the programs that the apply started, and goes once they have ended.
TEST(ResultFolderTest, HeldByTheRelaunchAfterTheProgramHasEnded) {
  ScratchDir temp;
  ScratchDir work;
  const auto started = work / "started";
  const auto release = work / "release";
  ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
  int path_pipe[2];
  ASSERT_EQ(::pipe(path_pipe), 0);
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    auto folder = ResultFolder::make(temp.path());
    const std::string path = folder ? folder->path().string() : "";
    (void)!::write(path_pipe[1], path.data(), path.size());
    ::close(path_pipe[1]);
    // The relaunch, waiting for the elevated copy: until the test lets it end.
    (void)folder->run(
        {"/bin/sh", {"-c", "echo > \"$0\"; read line < \"$1\"", started.string(), release.string()}});
    ::_exit(0);
  }
  ::close(path_pipe[1]);
  std::string path(4096, '\0');
  const ssize_t n = ::read(path_pipe[0], path.data(), path.size());
  ::close(path_pipe[0]);
  ASSERT_GT(n, 0);
  path.resize(static_cast<std::size_t>(n));
  {
    std::string line;
    std::getline(std::ifstream(started), line);
  }
  // The program ends at once, as "Salir" ends it, while the relaunch runs.
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);

  remove_result_folder_leftovers(temp.path());
  EXPECT_TRUE(std::filesystem::is_directory(path)) << "the relaunch still runs";

  {
    std::ofstream(release) << "fin\n";
  }
  // The relaunch ends by itself; nobody waits for it, so look a few times.
  for (int i = 0; i < 100 && std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    remove_result_folder_leftovers(temp.path());
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(EncodeApplyPayloadTest, IsCompactUnpaddedUrlSafeJson) {
  ApplyRequest request{"Wi Fi", {Ipv4Config::Dhcp{}}, {DnsConfig::Manual{{*parse_ip_addr("1.1.1.1")}}}};
  const auto payload = encode_apply_payload(request);
  ASSERT_TRUE(payload);
  EXPECT_EQ(
      *payload,
      url_safe(
          R"({"adapter":"Wi Fi","ipv4":{"mode":"dhcp"},"dns":{"mode":"manual","servers":["1.1.1.1"]}})"));
  EXPECT_EQ(payload->find_first_of("+/="), std::string::npos);
}

}  // namespace
}  // namespace netcore
