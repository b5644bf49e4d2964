/*
 * Tests the storage layer that keeps profiles, settings and history as JSON files in a
 * configuration folder. Each test gets an empty ScratchDir folder. Small helpers build profiles,
 * turn results of any type into a Result<void>, and turn that into text, so one string comparison
 * covers success and every error. The tests pin the exact bytes written and the defaults used when
 * files are missing. They check what is refused: unreadable, oversized and non-regular files, and
 * files or folders of another user. They also cover replacement through temporary files, cleanup
 * of leftovers, file modes, the profile cap, and concurrent or killed writers. Cases that must run
 * as another user go through test_support's text_from_child helpers, and cases that need root skip
 * otherwise.
 */
#include "netcore/storage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <atomic>
#include <cerrno>
#include <random>
#include <thread>

#include "test_support/scratch.hpp"

namespace netcore {
namespace {

using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;
using ::testing::ElementsAre;

// Throws if the text does not parse, so a mistyped test id fails loudly instead of giving an empty
// id.
Uuid uuid(std::string_view text) { return Uuid::parse(text).value(); }

// A minimal profile with DHCP, automatic DNS and no color, rules or hotkey. With kId2 and "Casa"
// it is exactly the profile that kCasaElement describes.
Profile dhcp_profile(std::string_view id, std::string name) {
  Profile p;
  p.id = uuid(id);
  p.name = std::move(name);
  p.adapter = "Ethernet";
  p.ipv4 = {Ipv4Config::Dhcp{}};
  p.dns = {DnsConfig::Auto{}};
  return p;
}

// Sets every field, with values chosen to test the writer. The name holds a quote and the SSID
// holds a tab, so both must be escaped. The id is given in upper case but written in lower case.
// The IPv6 server is given in long form but written compressed as "::1111".
Profile full_profile() {
  Profile p;
  p.id = uuid("6F9619FF-8B86-D011-B42D-00C04FC964FF");
  p.name = "Oficina \"norte\"";
  p.color = "#3b82f6";
  p.adapter = "Wi-Fi";
  p.ipv4 = {Ipv4Config::Static{*Ipv4Addr::parse("192.168.1.10"), 24, Ipv4Addr::parse("192.168.1.1")}};
  p.dns = {DnsConfig::Manual{{*parse_ip_addr("1.1.1.1"), *parse_ip_addr("2606:4700:4700:0:0:0:0:1111")}}};
  p.rules = {AutoRule{AutoRule::WifiSsid{"Casa\tWiFi"}}};
  p.auto_apply = true;
  p.hotkey = "Ctrl+Alt+1";
  return p;
}

// The two profiles above in the written form, each as a list element.
const std::string kFullElement = R"(  {
    "id": "6f9619ff-8b86-d011-b42d-00c04fc964ff",
    "name": "Oficina \"norte\"",
    "color": "#3b82f6",
    "adapter": "Wi-Fi",
    "ipv4": {
      "mode": "static",
      "address": "192.168.1.10",
      "prefix": 24,
      "gateway": "192.168.1.1"
    },
    "dns": {
      "mode": "manual",
      "servers": [
        "1.1.1.1",
        "2606:4700:4700::1111"
      ]
    },
    "rules": [
      {
        "kind": "wifiSsid",
        "ssid": "Casa\tWiFi"
      }
    ],
    "autoApply": true,
    "hotkey": "Ctrl+Alt+1"
  })";
// Absent optional fields are written as null, and an empty rule list as [], rather than being left
// out. Each element is indented two spaces, so joining elements with "[\n", ",\n" and "\n]"
// rebuilds the whole file.
const std::string kCasaElement = R"(  {
    "id": "00000000-0000-0000-0000-000000000002",
    "name": "Casa",
    "color": null,
    "adapter": "Ethernet",
    "ipv4": {
      "mode": "dhcp"
    },
    "dns": {
      "mode": "auto"
    },
    "rules": [],
    "autoApply": false,
    "hotkey": null
  })";

// Puts i in hex into both the first and the last group of the id, so each i gives a distinct id.
// For example, i=500 gives "000001f4-0000-4000-8000-0000000001f4" with the name "perfil 500".
Profile numbered_profile(std::size_t i) {
  return dhcp_profile(fmt::format("{:08x}-0000-4000-8000-{:012x}", i, i), "perfil " + std::to_string(i));
}

// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  // Directory order is unspecified, so the names are sorted before ElementsAre compares them
  // against a fixed order.
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path().filename());
  std::ranges::sort(out);
  return out;
}

// Drops the success value and keeps any error, so operations with different result types fit one
// std::function<Result<void>(path)>.
template <class T>
Result<void> as_void(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// Gives "ok" on success, so one expected string can cover both the success and the failure cases.
std::string error_text(const Result<void>& result) { return result ? "ok" : result.error().text(); }

// Binding a Unix socket creates a socket file at the path. Closing the descriptor leaves that file
// in place, which is all these tests need.
bool bind_socket(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// These ids differ only in the last digit; kId2 with the name "Casa" matches kCasaElement.
constexpr const char* kId1 = "00000000-0000-0000-0000-000000000001";
constexpr const char* kId2 = "00000000-0000-0000-0000-000000000002";
constexpr const char* kId3 = "00000000-0000-0000-0000-000000000003";

// Each test gets a fresh folder in dir. file() reads a stored file from it, and names() reduces a
// profile list to its names so that order can be checked.
class StorageTest : public ::testing::Test {
 protected:
  std::string file(const char* name) { return read_file(dir / name); }
  std::vector<std::string> names(const std::vector<Profile>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.name);
    return out;
  }

  ScratchDir dir;
};

// Pins the exact bytes: two-space indentation, fixed key order and no trailing newline. An empty
// list is written as "[]". Every save must also load back equal.
TEST_F(StorageTest, WrittenFormToTheByte) {
  ASSERT_TRUE(save_profiles(dir.path(), {full_profile(), dhcp_profile(kId2, "Casa")}));
  EXPECT_EQ(file("profiles.json"), "[\n" + kFullElement + ",\n" + kCasaElement + "\n]");
  EXPECT_EQ(load_profiles(dir.path()), (std::vector<Profile>{full_profile(), dhcp_profile(kId2, "Casa")}));

  ASSERT_TRUE(save_profiles(dir.path(), {}));
  EXPECT_EQ(file("profiles.json"), "[]");

  // The fields are positional: autoswitch, notify, startMinimized, then activeProfile, in the
  // order the expected text shows.
  ASSERT_TRUE(save_settings(dir.path(), Settings{true, false, true, uuid(kId1)}));
  EXPECT_EQ(file("settings.json"),
            "{\n  \"autoswitch\": true,\n  \"notify\": false,\n  \"startMinimized\": true,\n"
            "  \"activeProfile\": \"00000000-0000-0000-0000-000000000001\"\n}");

  HistoryEntry entry;
  // The fractional ".5" second is written back as given. The entry sets no ssid, so "ssid" is
  // written as null.
  entry.at = DateTime::parse_rfc3339("2026-03-01T08:30:00.5Z").value();
  entry.profile_id = uuid(kId1);
  entry.profile_name = "Casa";
  entry.ok = false;
  entry.message = "permiso denegado o elevación cancelada";
  entry.trigger = "hotkey";
  ASSERT_TRUE(save_history(dir.path(), {entry}));
  EXPECT_EQ(
      file("history.json"),
      "[\n  {\n    \"at\": \"2026-03-01T08:30:00.5Z\",\n"
      "    \"profileId\": \"00000000-0000-0000-0000-000000000001\",\n"
      "    \"profileName\": \"Casa\",\n    \"ssid\": null,\n    \"ok\": false,\n"
      "    \"message\": \"permiso denegado o elevación cancelada\",\n    \"trigger\": \"hotkey\"\n  }\n]");
  EXPECT_EQ(load_history(dir.path()), std::vector<HistoryEntry>{entry});

  // Nothing is left beside the files.
  EXPECT_THAT(folder_names(dir.path()), ElementsAre("history.json", "profiles.json", "settings.json"));
}

TEST_F(StorageTest, MissingFilesAndFolder) {
  // Both an existing empty folder and a nested path that does not exist give the defaults: empty
  // lists, and Settings with all three flags true and no active profile.
  for (const auto& folder : {dir.path(), dir / "no" / "such" / "folder"}) {
    EXPECT_EQ(load_profiles(folder), std::vector<Profile>{}) << folder;
    EXPECT_EQ(load_settings(folder), (Settings{true, true, true, std::nullopt})) << folder;
    EXPECT_EQ(load_history(folder), std::vector<HistoryEntry>{}) << folder;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // loads write nothing

  const auto gone = dir / "gone";
  // Saves never create the folder. Each save, and upsert, fails with ENOENT, and the check below
  // confirms that nothing was made.
  const auto no_folder = std::unexpected(CoreError::io_errno(ENOENT));
  EXPECT_EQ(save_profiles(gone, {}), no_folder);
  EXPECT_EQ(save_settings(gone, Settings{}), no_folder);
  EXPECT_EQ(save_history(gone, {}), no_folder);
  EXPECT_EQ(upsert_profile(gone, dhcp_profile(kId1, "a")), no_folder);
  EXPECT_FALSE(std::filesystem::exists(gone));
}

TEST_F(StorageTest, UnreadableFiles) {
  struct Case {
    const char* what;
    std::string content;
    std::string text;
  };
  // Error texts give a line and column. An empty file reports column 0, and a byte-order mark is
  // not skipped, so the parser fails at column 1.
  const Case cases[] = {
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"trailing text", "{} x", "trailing characters at line 1 column 4"},
      {"wrong type", "null", "invalid type: null, expected struct Settings at line 1 column 4"},
  };
  for (const auto& c : cases) {
    write_file(dir / "settings.json", c.content);
    EXPECT_EQ(load_settings(dir.path()), std::unexpected(CoreError::json(c.text))) << c.what;
  }
  // One bad profile makes the whole list unreadable, and nothing replaces it.
  const std::string bad_list =
      R"([{"id":"nope","name":"a","adapter":"b","ipv4":{"mode":"dhcp"},"dns":{"mode":"auto"}}])";
  // The id "nope" does not parse, so this list fails as a whole.
  write_file(dir / "profiles.json", bad_list);
  auto loaded = load_profiles(dir.path());
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().is<CoreError::Json>());
  // Upsert and remove first read the list. They return that same JSON error instead of writing
  // over the file, and the next checks confirm the bad file is left untouched.
  EXPECT_EQ(upsert_profile(dir.path(), dhcp_profile(kId1, "a")), std::unexpected(loaded.error()));
  EXPECT_EQ(remove_profile(dir.path(), uuid(kId1)), std::unexpected(loaded.error()));
  EXPECT_EQ(file("profiles.json"), bad_list);
}

// Every operation that reads a stored file, with the file it reads.
struct Operation {
  const char* file;
  std::function<Result<void>(const std::filesystem::path&)> run;
};

// Seven operations, each of which reads one stored file before anything else. The update callbacks
// change a value, so a write would follow if the read succeeded.
std::vector<Operation> reading_operations() {
  return {
      {"profiles.json", [](const auto& d) { return as_void(load_profiles(d)); }},
      {"profiles.json", [](const auto& d) { return as_void(upsert_profile(d, dhcp_profile(kId1, "a"))); }},
      {"profiles.json", [](const auto& d) { return as_void(remove_profile(d, uuid(kId1))); }},
      {"settings.json", [](const auto& d) { return as_void(load_settings(d)); }},
      {"settings.json",
       [](const auto& d) {
         return as_void(update_settings(d, [](Settings& s) -> Result<void> {
           s.notify = false;
           return {};
         }));
       }},
      {"history.json", [](const auto& d) { return as_void(load_history(d)); }},
      {"history.json",
       [](const auto& d) {
         return as_void(update_history(d, [](std::vector<HistoryEntry>& h) -> Result<void> {
           h.emplace_back();
           return {};
         }));
       }},
  };
}

// Anything but a regular file in a stored file's place is an unreadable file, and
// nothing waits on it: not a start, not the page, not an apply writing the history.
TEST_F(StorageTest, NonRegularFilesAreRefusedWithoutWaiting) {
  struct Kind {
    const char* what;
    std::function<bool(const std::filesystem::path&)> make;
  };
  // Each kind is a trap for a plain read. Opening a FIFO for reading blocks until a writer
  // appears. A link to a device reads as an empty file. A folder or a socket cannot be read as
  // text.
  const Kind kinds[] = {
      {"FIFO", [](const auto& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      {"folder", [](const auto& p) { return std::filesystem::create_directory(p); }},
      {"link to a device", [](const auto& p) { return ::symlink("/dev/null", p.c_str()) == 0; }},
      {"socket", [](const auto& p) { return bind_socket(p); }},
  };
  for (const auto& kind : kinds) {
    for (const auto& op : reading_operations()) {
      SCOPED_TRACE(std::string(kind.what) + " as " + op.file);
      const auto path = dir / op.file;
      ASSERT_TRUE(kind.make(path));
      // The message is the same for every kind and every operation, and names the path. The entry
      // must still exist afterwards, so a refusal never deletes it. It is removed before the next
      // operation so that each one meets a single entry.
      EXPECT_EQ(test_support::text_from_child([&] { return error_text(op.run(dir.path())); }),
                "«" + path.string() + "» no es un archivo regular; quítelo de la carpeta de configuración");
      EXPECT_FALSE(std::filesystem::is_regular_file(path)) << "left in place";
      std::filesystem::remove(path);
    }
  }
}

// A stored file far larger than any the program writes is an unreadable file too:
// refused before it is read, so nothing waits on it and nothing grows, whichever
// operation reaches it (a start, the page, an apply writing the history), and it
// stays where and as it is.
TEST_F(StorageTest, OversizedFilesAreRefusedUnreadAndKept) {
  // Truncating an empty file up to the size extends it without writing data, so the gigabyte cases
  // cost almost no disk.
  auto sparse = [](off_t bytes) {
    return [bytes](const std::filesystem::path& p) {
      write_file(p, "");
      return ::truncate(p.c_str(), bytes) == 0;
    };
  };
  struct Size {
    const char* what;
    std::function<bool(const std::filesystem::path&)> make;
    bool refused;
  };
  // The bound is 64 << 20 = 67108864 bytes. One byte more is refused before any read. Exactly 64
  // MiB is read and then fails as JSON, because its zero bytes are not a value at column 1.
  const Size sizes[] = {
      {"64 MiB and one byte", sparse((off_t{64} << 20) + 1), true},
      {"4 GiB", sparse(off_t{4} << 30), true},
      // Claims no bytes and never ends: the bound holds while reading, too.
      {"link to an endless file",
       [](const auto& p) { return ::symlink("/proc/self/pagemap", p.c_str()) == 0; }, true},
      {"exactly 64 MiB", sparse(off_t{64} << 20), false},
  };
  for (const auto& size : sizes) {
    for (const auto& op : reading_operations()) {
      SCOPED_TRACE(std::string(size.what) + " as " + op.file);
      const auto path = dir / op.file;
      ASSERT_TRUE(size.make(path));
      // lstat looks at a link itself and not its target. Comparing inode, size and modification
      // time to the nanosecond shows the entry was neither replaced, truncated nor touched.
      struct stat before {};
      ASSERT_EQ(::lstat(path.c_str(), &before), 0);
      const std::string expected =
          size.refused ? "«" + path.string() +
                             "» ocupa más de 64 MiB, el máximo que se lee; muévalo fuera de la carpeta de "
                             "configuración"
                       : "expected value at line 1 column 1";
      EXPECT_EQ(test_support::text_from_child_within(
                    256, [&] { return error_text(op.run(dir.path())); }, 60),
                expected);
      struct stat after {};
      ASSERT_EQ(::lstat(path.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_size, before.st_size);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      EXPECT_THAT(folder_names(dir.path()), ElementsAre(op.file)) << "nothing else written";
      std::filesystem::remove(path);
    }
  }
}

// The program never writes a file that it would then refuse to read.
TEST_F(StorageTest, ASaveBeyondWhatIsReadIsRefused) {
  // Keeps the text of a one-profile list, to prove a refused save changes nothing.
  ASSERT_TRUE(save_profiles(dir.path(), {dhcp_profile(kId1, "uno")}));
  const std::string before = file("profiles.json");
  struct Case {
    const char* what;
    std::size_t name_length;
    std::string text;
  };
  // The first name alone is 67108864 bytes, so the file would pass the read bound. The second,
  // 1024 bytes shorter, leaves room for the rest of the JSON.
  const Case cases[] = {
      {"beyond 64 MiB", std::size_t{64} << 20,
       "configuración inválida: «" + (dir / "profiles.json").string() +
           "» ocuparía más de 64 MiB, el máximo que se lee; acorte nombres o reglas de los perfiles"},
      {"just under", (std::size_t{64} << 20) - 1024, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(
        error_text(as_void(upsert_profile(dir.path(), dhcp_profile(kId2, std::string(c.name_length, 'x'))))),
        c.text);
    if (c.text != "ok") {
      EXPECT_TRUE(file("profiles.json") == before);
      EXPECT_THAT(folder_names(dir.path()), ElementsAre("profiles.json"));
    }
  }
  // The refused upsert added nothing, so the list holds "uno" and the just-under profile.
  EXPECT_EQ(load_profiles(dir.path()).value().size(), 2u);
}

// New ids are appended in order. A known id is replaced where it stands, which is why "DOS" stays
// second.
TEST_F(StorageTest, UpsertAndRemove) {
  auto first = upsert_profile(dir.path(), dhcp_profile(kId1, "uno"));
  ASSERT_TRUE(first);
  EXPECT_THAT(names(*first), ::testing::ElementsAre("uno"));
  EXPECT_EQ(load_profiles(dir.path()), *first);

  ASSERT_TRUE(upsert_profile(dir.path(), dhcp_profile(kId2, "dos")));
  ASSERT_TRUE(upsert_profile(dir.path(), dhcp_profile(kId3, "tres")));
  auto replaced = upsert_profile(dir.path(), dhcp_profile(kId2, "DOS"));
  ASSERT_TRUE(replaced);
  EXPECT_THAT(names(*replaced), ::testing::ElementsAre("uno", "DOS", "tres"));
  EXPECT_EQ(load_profiles(dir.path()), *replaced);

  // Two profiles with one id: upsert replaces the first only, remove drops both.
  ASSERT_TRUE(
      save_profiles(dir.path(), {dhcp_profile(kId1, "a"), dhcp_profile(kId2, "b"), dhcp_profile(kId1, "c")}));
  // With a duplicated id, only the first match takes the new value, while removal filters out
  // every match.
  auto upserted = upsert_profile(dir.path(), dhcp_profile(kId1, "A"));
  ASSERT_TRUE(upserted);
  EXPECT_THAT(names(*upserted), ::testing::ElementsAre("A", "b", "c"));
  auto removed = remove_profile(dir.path(), uuid(kId1));
  ASSERT_TRUE(removed);
  EXPECT_THAT(names(*removed), ::testing::ElementsAre("b"));
  EXPECT_EQ(load_profiles(dir.path()), *removed);
}

// The hand-written file has an id without hyphens, surrounding spaces, an address under dhcp and
// an unknown key. All of these are accepted on load. Because remove always rewrites, the file
// comes back in canonical form, matching kCasaElement exactly.
TEST_F(StorageTest, RemovingAnUnknownIdRewritesTheFile) {
  write_file(dir / "profiles.json",
             R"( [{"id":"00000000000000000000000000000002","name":"Casa","adapter":"Ethernet",)"
             R"("ipv4":{"mode":"dhcp","address":"1.2.3.4"},"dns":{"mode":"auto"},"extra":1}] )");
  auto removed = remove_profile(dir.path(), uuid(kId3));
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, std::vector<Profile>{dhcp_profile(kId2, "Casa")});
  EXPECT_EQ(file("profiles.json"), "[\n" + kCasaElement + "\n]");
}

TEST_F(StorageTest, FailedSaveLeavesTheOldFileReadable) {
  // A folder that its owner may read and enter but not write: no temporary file
  // can be made. Root is not bound by the mode, so as root the saves run in a
  // child that is the folder's owner.
  const auto locked = dir / "locked";
  // The folder is made here and later set to mode 0500.
  ASSERT_TRUE(std::filesystem::create_directory(locked));
  const std::vector<Profile> old = {dhcp_profile(kId1, "viejo")};
  const std::string old_text = "[\n" + kCasaElement + "\n]";
  write_file(locked / "profiles.json", old_text);
  // As root, another uid is chosen, so that the child can drop root and be bound by the mode.
  const uid_t owner = ::geteuid() == 0 ? 65534 : ::geteuid();
  ASSERT_EQ(::chown(locked.c_str(), owner, owner), 0);
  ASSERT_EQ(::chown((locked / "profiles.json").c_str(), owner, owner), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0500), 0);
  // Runs body as the owner. The gid is set before the uid, because once root is dropped setgid
  // would fail. A failed switch returns "no user", which then fails the comparison.
  auto as_owner = [&](const std::function<std::string()>& body) {
    return test_support::text_from_child([&] {
      if (::geteuid() != owner && (::setgid(owner) != 0 || ::setuid(owner) != 0))
        return std::string("no user");
      return body();
    });
  };
  // Errors from the OS carry their message and errno number in this form.
  const std::string denied = "Permission denied (os error 13)";
  EXPECT_EQ(as_owner([&] { return error_text(save_profiles(locked, old)); }), denied);
  EXPECT_EQ(
      as_owner([&] { return error_text(as_void(upsert_profile(locked, dhcp_profile(kId1, "nuevo")))); }),
      denied);
  EXPECT_EQ(read_file(locked / "profiles.json"), old_text);
  EXPECT_THAT(folder_names(locked), ElementsAre("profiles.json"));

  // The rename fails: the target is a folder that is not empty. The temporary
  // file goes: every save has one of its own, so none is left to pile up.
  std::filesystem::create_directories(dir / "settings.json" / "x");
  EXPECT_EQ(save_settings(dir.path(), Settings{}), std::unexpected(CoreError::io_errno(EISDIR)));
  // Only the two folders remain, so the failed save removed its temporary file.
  EXPECT_THAT(folder_names(dir.path()), ElementsAre("locked", "settings.json"));

  // A folder path whose parent is a file.
  write_file(dir / "plain", "x");
  // A path through a regular file fails with ENOTDIR rather than ENOENT.
  EXPECT_EQ(save_profiles(dir / "plain", {}), std::unexpected(CoreError::io_errno(ENOTDIR)));
}

// Whatever stands at a temporary file's old name, a link planted there or the
// leftover of a killed save, is never written through and does not change what a
// save does.
TEST_F(StorageTest, SavesNeverWriteThroughWhatStandsAtATemporaryName) {
  // The outside folder holds a file that a planted link points at, plus a name that must never
  // come into being.
  ScratchDir outside;
  const auto victim = outside / "mío";
  struct Leftover {
    const char* what;
    std::function<bool(const std::filesystem::path&)> make;
  };
  const Leftover leftovers[] = {
      {"link to another file", [&](const auto& p) { return ::symlink(victim.c_str(), p.c_str()) == 0; }},
      {"link to nowhere",
       [&](const auto& p) { return ::symlink((outside / "nada").c_str(), p.c_str()) == 0; }},
      {"half-written file", [](const auto& p) { return write_file(p, "{\n  \"autos"), true; }},
      {"folder", [](const auto& p) { return std::filesystem::create_directory(p); }},
      {"FIFO", [](const auto& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
  };
  // None of these values are defaults, so a successful load proves that this save took effect.
  const Settings settings{false, true, false, uuid(kId2)};
  struct Save {
    const char* file;
    std::function<Result<void>(const std::filesystem::path&)> run;
    std::function<bool(const std::filesystem::path&)> saved;
  };
  const Save saves[] = {
      {"settings.json", [&](const auto& d) { return save_settings(d, settings); },
       [&](const auto& d) { return load_settings(d) == settings; }},
      {"profiles.json", [](const auto& d) { return as_void(upsert_profile(d, dhcp_profile(kId1, "uno"))); },
       [](const auto& d) { return load_profiles(d) == std::vector<Profile>{dhcp_profile(kId1, "uno")}; }},
      {"history.json", [](const auto& d) { return save_history(d, {}); },
       [](const auto& d) { return load_history(d) == std::vector<HistoryEntry>{}; }},
  };
  for (const auto& leftover : leftovers) {
    for (const auto& save : saves) {
      SCOPED_TRACE(std::string(leftover.what) + " at " + save.file + ".tmp");
      // Each round starts with the outside file restored and a fresh configuration folder, so
      // rounds cannot affect each other.
      write_file(victim, "mío");
      ScratchDir config;
      ASSERT_TRUE(leftover.make(config / (std::string(save.file) + ".tmp")));
      // The save must succeed, load back, and leave the stored name as a regular file rather than
      // a link. The outside file must be unchanged and nothing created at the dangling link's
      // target.
      EXPECT_EQ(test_support::text_from_child([&] { return error_text(save.run(config.path())); }), "ok");
      EXPECT_TRUE(save.saved(config.path()));
      EXPECT_EQ(std::filesystem::symlink_status(config / save.file).type(),
                std::filesystem::file_type::regular);
      EXPECT_EQ(read_file(victim), "mío");
      EXPECT_FALSE(std::filesystem::exists(outside / "nada"));
    }
  }
}

// A folder that someone else owns, reached directly or through a link, is used by
// no operation: its owner could change the profiles that are then applied with
// elevation, and read the networks saved there. A link to a folder of one's own works.
TEST_F(StorageTest, AFolderOfAnotherUserIsRefused) {
  // Root is needed to give a folder to another uid. Here the "own" cases use owner 0, the running
  // user.
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root to make";
  constexpr uid_t kOther = 12345;
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
    bool through_link;
    bool refused;
  };
  const Case cases[] = {
      {"own folder", 0, 0700, false, false},
      {"link to an own folder", 0, 0700, true, false},
      {"folder of another user", kOther, 0700, false, true},
      {"link to a folder of another user", kOther, 0700, true, true},
      {"0777 folder of another user", kOther, 0777, false, true},
      {"link to a 0777 folder of another user", kOther, 0777, true, true},
  };
  const std::vector<Profile> stored = {dhcp_profile(kId2, "Casa")};
  const std::string stored_text = "[\n" + kCasaElement + "\n]";
  struct Operation {
    const char* what;
    std::function<Result<void>(const std::filesystem::path&)> run;
  };
  const Operation operations[] = {
      {"load_profiles", [](const auto& f) { return as_void(load_profiles(f)); }},
      {"load_settings", [](const auto& f) { return as_void(load_settings(f)); }},
      {"load_history", [](const auto& f) { return as_void(load_history(f)); }},
      {"save_profiles", [&](const auto& f) { return save_profiles(f, stored); }},
      {"save_settings", [](const auto& f) { return save_settings(f, Settings{}); }},
      {"save_history", [](const auto& f) { return save_history(f, {}); }},
      {"upsert_profile", [](const auto& f) { return as_void(upsert_profile(f, dhcp_profile(kId1, "a"))); }},
      {"remove_profile", [](const auto& f) { return as_void(remove_profile(f, uuid(kId1))); }},
      {"update_settings",
       [](const auto& f) { return as_void(update_settings(f, [](Settings&) -> Result<void> { return {}; })); }},
      {"make_config_folder", [](const auto& f) { return make_config_folder(f); }},
  };
  for (const Case& c : cases) {
    ScratchDir base;
    const auto target = base / "target";
    ASSERT_TRUE(std::filesystem::create_directory(target));
    write_file(target / "profiles.json", stored_text);
    ASSERT_EQ(::chown(target.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    // In the link cases, base/config is a symlink to target, and that link path is what the
    // operations are given.
    const auto folder = c.through_link ? base / "config" : target;
    if (c.through_link) std::filesystem::create_directory_symlink(target, folder);
    // The message names the folder as given, so in the link cases it shows the link and not the
    // target.
    const std::string expected =
        c.refused ? "la carpeta de configuración «" + folder.string() +
                        "» es de otro usuario; quítela (o quite el enlace a ella) y vuelva a abrir Torvane"
                  : "ok";
    for (const Operation& op : operations) {
      const auto outcome = op.run(folder);
      EXPECT_EQ(error_text(outcome), expected) << c.what << ": " << op.what;
      // Every refusal is an Io error, whichever operation meets it.
      EXPECT_TRUE(outcome || outcome.error().is<CoreError::Io>()) << c.what << ": " << op.what;
    }
    // Refused cases must leave the stored file alone and add nothing. Accepted cases must have
    // written settings and history beside it.
    if (c.refused) {
      EXPECT_THAT(folder_names(target), ElementsAre("profiles.json")) << c.what;
      EXPECT_EQ(read_file(target / "profiles.json"), stored_text) << c.what;
    } else {
      EXPECT_THAT(folder_names(target), ElementsAre("history.json", "profiles.json", "settings.json")) << c.what;
    }
  }
}

// A stored file that another user put in the folder (while it was open to others)
// is not read: its owner could change it at any time. A whole save replaces it.
TEST_F(StorageTest, AStoredFileOfAnotherUserIsNotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  struct Case {
    const char* file;
    std::function<Result<void>(const std::filesystem::path&)> load;
    std::function<Result<void>(const std::filesystem::path&)> update;
    std::function<Result<void>(const std::filesystem::path&)> save;
    std::string content;
  };
  // Each case pairs a stored file with an operation that only loads it, one that reads then
  // writes, and a whole save that does not read first.
  const Case cases[] = {
      {"profiles.json", [](const auto& f) { return as_void(load_profiles(f)); },
       [](const auto& f) { return as_void(upsert_profile(f, dhcp_profile(kId1, "a"))); },
       [](const auto& f) { return save_profiles(f, {}); }, "[]"},
      {"settings.json", [](const auto& f) { return as_void(load_settings(f)); },
       [](const auto& f) { return as_void(update_settings(f, [](Settings&) -> Result<void> { return {}; })); },
       [](const auto& f) { return save_settings(f, Settings{}); }, "{}"},
      {"history.json", [](const auto& f) { return as_void(load_history(f)); },
       [](const auto& f) {
         return as_void(update_history(f, [](std::vector<HistoryEntry>&) -> Result<void> { return {}; }));
       },
       [](const auto& f) { return save_history(f, {}); }, "[]"},
  };
  for (const Case& c : cases) {
    ScratchDir config;
    const auto path = config / c.file;
    write_file(path, c.content);
    // The file is given to another uid and opened to all, as if another user had put it there.
    ASSERT_EQ(::chown(path.c_str(), 12345, 12345), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const std::string refused = "«" + path.string() + "» es de otro usuario; quítelo de la carpeta de configuración";
    EXPECT_EQ(error_text(c.load(config.path())), refused) << c.file;
    EXPECT_EQ(error_text(c.update(config.path())), refused) << c.file;
    EXPECT_EQ(read_file(path), c.content) << c.file;
    // A whole save replaces the foreign file without reading it. The load that follows succeeds,
    // because the file is now the caller's own.
    EXPECT_EQ(error_text(c.save(config.path())), "ok") << c.file;
    EXPECT_EQ(error_text(c.load(config.path())), "ok") << c.file;
  }
}

// What saves that ended half-way left goes at the next start; nothing else does:
// not a link, not another user's file, not a name of another pattern, not a save
// in progress.
TEST_F(StorageTest, LeftoversOfSavesAreRemoved) {
  struct Entry {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    bool stays;
  };
  auto file = [](const std::filesystem::path& p) { write_file(p, "[]"); };
  ScratchDir outside;
  write_file(outside / "mío", "mío");
  // Names removed are "<stored name>.<six letters or digits>.tmp" and "<stored name>.tmp". Every
  // name here that breaks the pattern stays: five or seven characters, a hyphen, a trailing "~", a
  // missing dot, or another base name. Links, folders and FIFOs stay even when the name matches.
  std::vector<Entry> entries = {
      {"profiles.json.Ab3dE9.tmp", file, false},
      {"settings.json.000000.tmp", file, false},
      {"history.json.zzzzzz.tmp", file, false},
      {"profiles.json.tmp", file, false},
      {"history.json.tmp", file, false},
      {"profiles.json", file, true},
      {"settings.json", file, true},
      {"profiles.json.Ab3dE.tmp", file, true},
      {"profiles.json.Ab3dE99.tmp", file, true},
      {"profiles.json.Ab-dE9.tmp", file, true},
      {"profiles.json.Ab3dE9.tmp~", file, true},
      {"profiles.jsonXAb3dE9.tmp", file, true},
      {"otro.json.Ab3dE9.tmp", file, true},
      {"settings.json.Link00.tmp",
       [&](const auto& p) { std::filesystem::create_symlink(outside / "mío", p); }, true},
      {"history.json.Fold00.tmp", [](const auto& p) { std::filesystem::create_directory(p); }, true},
      {"history.json.Fifo00.tmp", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true},
  };
  if (::geteuid() == 0) {
    // Only root can give a file to another uid. That file matches the pattern but must still stay.
    entries.push_back({"settings.json.Other0.tmp", [&](const auto& p) {
                         file(p);
                         ASSERT_EQ(::chown(p.c_str(), 12345, 12345), 0);
                       }, true});
  }
  for (const Entry& e : entries) e.make(dir / e.name);
  // A save in progress holds its temporary file locked.
  const auto in_progress = dir / "profiles.json.Saving.tmp";
  file(in_progress);
  // flock locks belong to an open file description. The cleanup's own open therefore conflicts
  // with this lock even within the same process, and it must skip the file.
  const int held = ::open(in_progress.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  remove_save_leftovers(dir.path());
  ::close(held);

  EXPECT_TRUE(std::filesystem::exists(in_progress)) << "a save in progress keeps its file";
  for (const Entry& e : entries)
    EXPECT_EQ(std::filesystem::symlink_status(dir / e.name).type() != std::filesystem::file_type::not_found,
              e.stays)
        << e.name;
  EXPECT_EQ(read_file(outside / "mío"), "mío");

  // Once it is no longer held it goes too; a missing folder is no failure.
  remove_save_leftovers(dir.path());
  EXPECT_FALSE(std::filesystem::exists(in_progress));
  remove_save_leftovers(dir / "none");
}

// A save and a removal of leftovers at the same time: the save's file is never
// taken from it, so every save succeeds and the folder ends with the file alone.
TEST_F(StorageTest, SavesSurviveRemovalOfLeftoversAtTheSameTime) {
  std::atomic<bool> done = false;
  // Runs the cleanup in a tight loop, so it overlaps every part of each save.
  std::thread cleaner([&] {
    while (!done) remove_save_leftovers(dir.path());
  });
  int failed = 0;
  for (int i = 0; i < 100; ++i) {
    if (!save_settings(dir.path(), Settings{i % 2 == 0, true, true, std::nullopt})) ++failed;
  }
  done = true;
  cleaner.join();
  EXPECT_EQ(failed, 0);
  EXPECT_THAT(folder_names(dir.path()), ElementsAre("settings.json"));
}

// The folder holds the user's networks: other users read none of its files.
TEST_F(StorageTest, SavedFilesAreTheOwnersAloneWhateverTheUmask) {
  // 0277 even removes the owner's write bit. Each saved file must still end with mode 0600,
  // whatever mask was in force.
  for (const mode_t mask : {0022, 0, 0077, 0277}) {
    SCOPED_TRACE(mask);
    ScratchDir config;
    // The 0644 file shows that an upsert replaces the file instead of keeping its mode.
    write_file(config / "profiles.json", "[]");  // made by someone else, open to all
    ::chmod((config / "profiles.json").c_str(), 0644);
    const mode_t old_mask = ::umask(mask);
    const bool saved = save_settings(config.path(), Settings{}) &&
                       upsert_profile(config.path(), full_profile()) && save_history(config.path(), {});
    ::umask(old_mask);
    ASSERT_TRUE(saved);
    for (const char* name : {"profiles.json", "settings.json", "history.json"}) {
      struct stat st {};
      ASSERT_EQ(::stat((config / name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    }
  }
}

TEST_F(StorageTest, AThousandProfilesAtMost) {
  std::vector<Profile> full;
  for (std::size_t i = 0; i < kMaxProfiles; ++i) full.push_back(numbered_profile(i));
  ASSERT_TRUE(save_profiles(dir.path(), full));
  const std::string before = file("profiles.json");

  // An upsert of a new id at the cap is refused as invalid, and the file is unchanged byte for
  // byte.
  EXPECT_EQ(upsert_profile(dir.path(), numbered_profile(kMaxProfiles)),
            std::unexpected(
                CoreError::invalid("no caben más de 1000 perfiles; borre alguno antes de añadir otro")));
  // text() adds the "configuración inválida: " prefix to invalid errors.
  EXPECT_EQ(upsert_profile(dir.path(), numbered_profile(kMaxProfiles)).error().text(),
            "configuración inválida: no caben más de 1000 perfiles; borre alguno antes de añadir otro");
  EXPECT_EQ(file("profiles.json"), before);

  // A profile that is already stored may still change, and a freed place be taken.
  auto renamed = numbered_profile(500);
  renamed.name = "cambiado";
  // Replacing a known id does not grow the list, so it is allowed at the cap and keeps position
  // 500.
  auto replaced = upsert_profile(dir.path(), renamed);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->size(), kMaxProfiles);
  EXPECT_EQ((*replaced)[500].name, "cambiado");
  ASSERT_TRUE(remove_profile(dir.path(), renamed.id));
  // The removal freed one place, so the new id fits and the list is back at the cap.
  auto added = upsert_profile(dir.path(), numbered_profile(kMaxProfiles));
  ASSERT_TRUE(added);
  EXPECT_EQ(added->size(), kMaxProfiles);
}

// Saves from many threads and loads between them: a load always sees one whole
// version, and the file ends as one of them.
TEST_F(StorageTest, ConcurrentSavesOfOneFile) {
  std::vector<std::vector<Profile>> versions;
  // Version v has v*20+1 profiles, that is 1, 21, 41 or 61, each named "perfil v". A torn or mixed
  // file therefore cannot equal any version.
  for (int v = 0; v < 4; ++v) {
    std::vector<Profile> list;
    for (int i = 0; i <= v * 20; ++i) list.push_back(dhcp_profile(kId1, "perfil " + std::to_string(v)));
    versions.push_back(list);
  }
  ASSERT_TRUE(save_profiles(dir.path(), versions[0]));
  std::atomic<int> bad_saves = 0, bad_loads = 0;
  std::atomic<bool> done = false;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int r = 0; r < 50; ++r) {
        if (!save_profiles(dir.path(), versions[static_cast<size_t>(t)])) ++bad_saves;
      }
    });
  }
  std::thread reader([&] {
    while (!done) {
      auto loaded = load_profiles(dir.path());
      // A failed load, or a list that equals no version, counts as bad.
      if (!loaded || std::ranges::find(versions, *loaded) == versions.end()) ++bad_loads;
    }
  });
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(bad_saves, 0);
  EXPECT_EQ(bad_loads, 0);
  auto final_list = load_profiles(dir.path());
  ASSERT_TRUE(final_list);
  EXPECT_NE(std::ranges::find(versions, *final_list), versions.end());
}

// A writer killed at any moment leaves the old or the new file, never a damaged one.
TEST_F(StorageTest, KilledWriterNeverLeavesADamagedFile) {
  const std::vector<Profile> small = {dhcp_profile(kId1, "pequeño")};
  std::vector<Profile> large;
  // Three hundred full profiles make a save long enough to be killed part-way through.
  for (int i = 0; i < 300; ++i) large.push_back(full_profile());
  ASSERT_TRUE(save_profiles(dir.path(), small));

  // A fixed seed makes the kill delays, between 500 and 20000 microseconds, the same on every run.
  std::mt19937 random(12345);
  for (int round = 0; round < 40; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child never returns; it alternates saves until SIGKILL stops it at some random point.
    if (child == 0) {
      for (bool flip = false;; flip = !flip) (void)save_profiles(dir.path(), flip ? large : small);
    }
    ::usleep(std::uniform_int_distribution<useconds_t>(500, 20000)(random));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // After each kill, the file must load and equal either the small list or the large list.
    auto loaded = load_profiles(dir.path());
    ASSERT_TRUE(loaded) << "round " << round << ": " << loaded.error().text();
    EXPECT_TRUE(*loaded == small || *loaded == large) << "round " << round;
  }
}

}  // namespace
}  // namespace netcore
