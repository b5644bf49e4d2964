#include "netcore/storage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

Uuid uuid(std::string_view text) { return Uuid::parse(text).value(); }

Profile dhcp_profile(std::string_view id, std::string name) {
  Profile p;
  p.id = uuid(id);
  p.name = std::move(name);
  p.adapter = "Ethernet";
  p.ipv4 = {Ipv4Config::Dhcp{}};
  p.dns = {DnsConfig::Auto{}};
  return p;
}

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

constexpr const char* kId1 = "00000000-0000-0000-0000-000000000001";
constexpr const char* kId2 = "00000000-0000-0000-0000-000000000002";
constexpr const char* kId3 = "00000000-0000-0000-0000-000000000003";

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

TEST_F(StorageTest, WrittenFormToTheByte) {
  ASSERT_TRUE(save_profiles(dir.path(), {full_profile(), dhcp_profile(kId2, "Casa")}));
  EXPECT_EQ(file("profiles.json"), "[\n" + kFullElement + ",\n" + kCasaElement + "\n]");
  EXPECT_EQ(load_profiles(dir.path()), (std::vector<Profile>{full_profile(), dhcp_profile(kId2, "Casa")}));

  ASSERT_TRUE(save_profiles(dir.path(), {}));
  EXPECT_EQ(file("profiles.json"), "[]");

  ASSERT_TRUE(save_settings(dir.path(), Settings{true, false, true, uuid(kId1)}));
  EXPECT_EQ(file("settings.json"),
            "{\n  \"autoswitch\": true,\n  \"notify\": false,\n  \"startMinimized\": true,\n"
            "  \"activeProfile\": \"00000000-0000-0000-0000-000000000001\"\n}");

  HistoryEntry entry;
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
  EXPECT_FALSE(std::filesystem::exists(dir / "profiles.json.tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir / "history.json.tmp"));
}

TEST_F(StorageTest, MissingFilesAndFolder) {
  for (const auto& folder : {dir.path(), dir / "no" / "such" / "folder"}) {
    EXPECT_EQ(load_profiles(folder), std::vector<Profile>{}) << folder;
    EXPECT_EQ(load_settings(folder), (Settings{true, true, true, std::nullopt})) << folder;
    EXPECT_EQ(load_history(folder), std::vector<HistoryEntry>{}) << folder;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // loads write nothing

  const auto gone = dir / "gone";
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
  write_file(dir / "profiles.json", bad_list);
  auto loaded = load_profiles(dir.path());
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().is<CoreError::Json>());
  EXPECT_EQ(upsert_profile(dir.path(), dhcp_profile(kId1, "a")), std::unexpected(loaded.error()));
  EXPECT_EQ(remove_profile(dir.path(), uuid(kId1)), std::unexpected(loaded.error()));
  EXPECT_EQ(file("profiles.json"), bad_list);

  std::filesystem::create_directory(dir / "history.json");
  EXPECT_EQ(load_history(dir.path()), std::unexpected(CoreError::io_errno(EISDIR)));
}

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
  auto upserted = upsert_profile(dir.path(), dhcp_profile(kId1, "A"));
  ASSERT_TRUE(upserted);
  EXPECT_THAT(names(*upserted), ::testing::ElementsAre("A", "b", "c"));
  auto removed = remove_profile(dir.path(), uuid(kId1));
  ASSERT_TRUE(removed);
  EXPECT_THAT(names(*removed), ::testing::ElementsAre("b"));
  EXPECT_EQ(load_profiles(dir.path()), *removed);
}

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
  const std::vector<Profile> old = {dhcp_profile(kId1, "viejo")};
  ASSERT_TRUE(save_profiles(dir.path(), old));
  const auto old_text = file("profiles.json");

  // The temporary file cannot be created.
  std::filesystem::create_directory(dir / "profiles.json.tmp");
  EXPECT_EQ(save_profiles(dir.path(), {dhcp_profile(kId2, "nuevo")}),
            std::unexpected(CoreError::io_errno(EISDIR)));
  EXPECT_EQ(upsert_profile(dir.path(), dhcp_profile(kId2, "nuevo")),
            std::unexpected(CoreError::io_errno(EISDIR)));
  EXPECT_EQ(load_profiles(dir.path()), old);
  EXPECT_EQ(file("profiles.json"), old_text);

  // The rename fails: the target is a folder that is not empty. The complete
  // temporary file stays behind.
  std::filesystem::create_directories(dir / "settings.json" / "x");
  EXPECT_TRUE(save_settings(dir.path(), Settings{}).error().is<CoreError::Io>());
  EXPECT_EQ(file("settings.json.tmp"),
            "{\n  \"autoswitch\": true,\n  \"notify\": true,\n  \"startMinimized\": true,\n"
            "  \"activeProfile\": null\n}");

  // A folder path whose parent is a file.
  write_file(dir / "plain", "x");
  EXPECT_EQ(save_profiles(dir / "plain", {}), std::unexpected(CoreError::io_errno(ENOTDIR)));
}

// Saves from many threads and loads between them: a load always sees one whole
// version, and the file ends as one of them.
TEST_F(StorageTest, ConcurrentSavesOfOneFile) {
  std::vector<std::vector<Profile>> versions;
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
  for (int i = 0; i < 300; ++i) large.push_back(full_profile());
  ASSERT_TRUE(save_profiles(dir.path(), small));

  std::mt19937 random(12345);
  for (int round = 0; round < 40; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (bool flip = false;; flip = !flip) (void)save_profiles(dir.path(), flip ? large : small);
    }
    ::usleep(std::uniform_int_distribution<useconds_t>(500, 20000)(random));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    auto loaded = load_profiles(dir.path());
    ASSERT_TRUE(loaded) << "round " << round << ": " << loaded.error().text();
    EXPECT_TRUE(*loaded == small || *loaded == large) << "round " << round;
  }
}

}  // namespace
}  // namespace netcore
