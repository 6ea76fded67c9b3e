#include "settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "crypto/hash.h"
#include "files/safe_save.h"
#include "platform/clock_cache.h"
#include "settings/setting_fields.h"
#include "settings/settings_values.h"
#include "settings_storage_test.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

using SettingsFile = SettingsStorageTest;

std::string Encoded(const BencodedDict& dict) {
  ByteVector bytes = dict.Encode();
  return std::string(bytes.begin(), bytes.end());
}

ByteVector Sha1Of(const std::string& data) {
  Sha1 sha1;
  sha1.Update(data.data(), data.size());
  return sha1.Final();
}

bool WriteGuarded(const std::string& path, const std::string& data) {
  return WriteGuardedFile(path.c_str(), data.data(), data.size());
}

std::set<std::string> KeysOf(const BencEntity& tree) {
  std::set<std::string> keys;
  if (const BencodedDict* dict = tree.AsDict()) {
    for (const auto& [key, value] : *dict) keys.insert(key);
  }
  return keys;
}

TEST_F(SettingsFile, FreshStorageGivesDefaultsAndTheFirstSaveWritesOnlyWhatIsAlwaysWritten) {
  ScopedUmask mask(022);
  SetSettingFromText(Id("max_packet_size"), "64");
  EXPECT_EQ(LoadSettings(), kLoadMissing);
  EXPECT_EQ(Events().file_states, std::vector<bool>{false});
  EXPECT_EQ(Events().loaded, 1);
  std::set<std::string> always_written = {"check_update_beta", "webui.listen"};
  ForEachGlobalSetting([&](GlobalSettingId id, const SettingDescriptor& entry) {
    EXPECT_EQ(GetSettingValueText(id).value_or(""), GetSettingDefaultText(id).value_or("")) << entry.name;
    if (entry.type == kSettingInt64 || entry.type == kSettingBlob) always_written.insert(entry.name);
  });

  SaveSettings();
  EXPECT_EQ(ModeOf(SettingsPath()), 0600u);
  EXPECT_EQ(ContentsOf(SettingsPath()).substr(0, 17), "d10:.fileguard40:");
  EXPECT_EQ(KeysOf(SavedTree()), always_written);
  // The read before the save finds no file yet; the save itself succeeds.
  EXPECT_EQ(Events().file_states, (std::vector<bool>{false, false, true}));
}

TEST_F(SettingsFile, AValueBackAtItsDefaultLeavesTheFileAndOtherKeysStay) {
  FakeClock clock;
  dir_.WriteFile("settings.dat", "d9:other.keyi5ee");
  ASSERT_EQ(LoadSettings(), kLoadOk);
  ASSERT_TRUE(SetSettingFromText(Id("max_packet_size"), "64"));
  SaveSettings();
  BencEntity saved = SavedTree();
  ASSERT_TRUE(saved.IsDict());
  EXPECT_EQ(saved.AsDict()->GetInt("max_packet_size"), 64);
  EXPECT_EQ(saved.AsDict()->GetInt("other.key"), 5);
  EXPECT_EQ(saved.AsDict()->Find("settings_saved_systime"), nullptr);

  ASSERT_TRUE(SetSettingFromText(Id("max_packet_size"), "32"));
  clock.AdvanceSeconds(60);
  SaveSettings();
  saved = SavedTree();
  ASSERT_TRUE(saved.IsDict());
  EXPECT_EQ(saved.AsDict()->Find("max_packet_size"), nullptr);
  EXPECT_EQ(saved.AsDict()->GetInt("other.key"), 5);
  // Set after the encoding: the file holds the time of the save before.
  EXPECT_EQ(saved.AsDict()->GetInt64("settings_saved_systime"), 1700000000);
  EXPECT_EQ(ReadTree(SettingsPath() + ".old").AsDict()->GetInt("max_packet_size"), 64);
}

TEST_F(SettingsFile, EachTypeLoadsFromTheFileOrFallsBackToItsDefault) {
  std::array<uint8_t, 16> window;
  for (size_t i = 0; i < window.size(); ++i) window[i] = static_cast<uint8_t>(0xF0 + i);
  BencodedDict file;
  file.SetString("share_link_server", "", 0);  // no check: "" stays
  file.SetString("tracker_mode", "", 0);       // refused as "" by its check
  file.SetString("webui.username", "", 0);
  file.SetInt("net.friendly_name", 7);  // wrong kind
  file.SetString("upnp_cached_host", "host.example");
  file.SetInt64("max_packet_size", 0x100000040);
  file.SetInt("webui.enable", 256);
  file.SetInt("show_copy_key", 256);
  file.SetString("theme", "5");  // wrong kind
  file.SetInt64("install_time", 1234567890123);
  file.SetString("mainWndLocation", window.data(), static_cast<ptrdiff_t>(window.size()));
  file.SetString("peer_id", "abc");
  file.SetString("webui.listen", "0.0.0.0:8889");
  ASSERT_TRUE(WriteGuarded(SettingsPath(), Encoded(file)));

  ASSERT_EQ(LoadSettings(), kLoadOk);
  EXPECT_EQ(Events().file_states, std::vector<bool>{true});
  const std::pair<const char*, const char*> expected[] = {
      {"share_link_server", ""},
      {"tracker_mode", "lb"},
      {"webui.username", "admin"},
      {"net.friendly_name", ""},
      {"upnp_cached_host", "host.example"},
      {"max_packet_size", "64"},
      {"webui.enable", "0"},
      {"show_copy_key", "true"},
      {"theme", "-1"},
      {"install_time", "1234567890123"},
      {"computer_id", ""},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(Value(name), value) << name;
  EXPECT_EQ(g_main_settings.main_wnd_location.Get(), window);
  EXPECT_EQ(g_main_settings.peer_id.Get(), ByteVector("abc", 3));
  EXPECT_EQ(g_webui_settings.listen.Get(), "0.0.0.0:8889");

  // A blob of the wrong size leaves the value; bytes not in the file empty it.
  BencodedDict other;
  other.SetString("mainWndLocation", "fifteen bytes!!");
  ASSERT_TRUE(WriteGuarded(SettingsPath(), Encoded(other)));
  ASSERT_EQ(LoadSettings(), kLoadOk);
  EXPECT_EQ(g_main_settings.main_wnd_location.Get(), window);
  EXPECT_TRUE(g_main_settings.peer_id.Get().empty());
  EXPECT_EQ(g_webui_settings.listen.Get(), "");
}

TEST_F(SettingsFile, LegacyCidGivesTheComputerIdOnlyWhenItHasNone) {
  // Bytes 4 to 15 are the id; these give "-" and "_" of the URL-safe alphabet.
  std::string cid(24, 'x');
  for (size_t i = 4; i < 16; i += 3) cid.replace(i, 3, "\xfb\xff\xbf");
  struct Case {
    std::string cid;
    const char* computer_id;  // in the file; null: absent
    const char* expected;
  };
  const Case cases[] = {
      {cid, nullptr, "-_-_-_-_-_-_-_-_"},
      {cid, "mine", "mine"},
      {cid.substr(0, 23), nullptr, ""},
  };
  for (const Case& c : cases) {
    BencodedDict file;
    file.SetString("cid", c.cid.data(), static_cast<ptrdiff_t>(c.cid.size()));
    if (c.computer_id) file.SetString("computer_id", c.computer_id);
    ASSERT_TRUE(WriteGuarded(SettingsPath(), Encoded(file)));
    ASSERT_EQ(LoadSettings(), kLoadOk);
    EXPECT_EQ(Value("computer_id"), c.expected) << c.cid.size();
  }
}

TEST_F(SettingsFile, ALinkInTheSettingsFilesPlaceIsNeverWrittenThrough) {
  TempDir outside;
  const std::string target = outside.WriteFile("precious", "not settings");
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  dir_.Symlink("settings.dat", target);
  CaptureLog log;
  EXPECT_NE(LoadSettings(), kLoadOk);
  EXPECT_TRUE(log.Contains(SettingsPath() + " is a link, not followed, kept as " + SettingsPath() + ".damaged"));
  SaveSettings();
  EXPECT_EQ(ContentsOf(target), "not settings");
  EXPECT_EQ(ModeOf(target), 0644u);
  EXPECT_TRUE(SavedTree().IsDict());
}

TEST_F(SettingsFile, RepeatedKeysAreRepairedByTheNextSave) {
  dir_.WriteFile("settings.dat",
                 "d3:fooi1e15:max_packet_sizei64e3:fooi2e15:max_packet_sizei99e15:max_packet_sizei7ee");
  ASSERT_EQ(LoadSettings(), kLoadOk);
  EXPECT_EQ(Value("max_packet_size"), "64");

  CaptureLog log;
  SaveSettings();
  EXPECT_TRUE(log.Contains("Settings integrity check failed (duplicate keys: 2 count: 3), repaired: " +
                           SettingsPath()));
  BencEntity saved = SavedTree();
  ASSERT_TRUE(saved.IsDict());
  EXPECT_EQ(saved.AsDict()->GetInt("foo"), 1);
  EXPECT_EQ(saved.AsDict()->GetInt("max_packet_size"), 64);

  log.Clear();
  SaveSettings();
  EXPECT_FALSE(log.Contains("integrity"));
}

TEST_F(SettingsFile, NoPlainWebuiPasswordIsEverWritten) {
  BencodedDict file;
  file.SetString("webui.password", "from-an-old-file");
  ASSERT_TRUE(WriteGuarded(SettingsPath(), Encoded(file)));
  ASSERT_EQ(LoadSettings(), kLoadOk);
  EXPECT_EQ(Value("webui.password"), "");
  std::string salt = Value("webui.salt");
  EXPECT_FALSE(salt.empty());
  EXPECT_EQ(g_webui_settings.hashword.Get(), Sha1Of(salt + "from-an-old-file"));
  SaveSettings();

  ASSERT_TRUE(SetSettingFromText(Id("webui.password"), "set-by-the-user"));
  SaveSettings();
  // Whatever else put it there, the save hashes it first.
  g_webui_settings.password.Set(std::string("stored-directly"));
  SaveSettings();
  EXPECT_EQ(Value("webui.password"), "");

  std::string raw = ContentsOf(SettingsPath());
  for (const char* secret : {"from-an-old-file", "set-by-the-user", "stored-directly"}) {
    EXPECT_EQ(raw.find(secret), std::string::npos) << secret;
  }
  BencEntity saved = SavedTree();
  ASSERT_TRUE(saved.IsDict());
  EXPECT_EQ(saved.AsDict()->Find("webui.password"), nullptr);
  EXPECT_EQ(saved.AsDict()->GetString("webui.salt"), Value("webui.salt"));
  EXPECT_EQ(saved.AsDict()->GetBytes("webui.hashword"), g_webui_settings.hashword.Get());
}

TEST_F(SettingsFile, ACompleteNewFileIsPreferredAndTheOldGuardSpellingIsRead) {
  ASSERT_TRUE(WriteGuarded(SettingsPath(), "d15:max_packet_sizei10ee"));
  ASSERT_TRUE(WriteGuarded(SettingsPath() + ".new", "d15:max_packet_sizei20ee"));
  ASSERT_EQ(LoadSettings(), kLoadOk);
  EXPECT_EQ(Value("max_packet_size"), "20");

  // A ".new" file whose guard does not match is passed over.
  std::string damaged = ContentsOf(SettingsPath() + ".new");
  damaged[17] = damaged[17] == 'A' ? 'B' : 'A';
  dir_.WriteFile("settings.dat.new", damaged);
  ASSERT_EQ(LoadSettings(), kLoadOk);
  EXPECT_EQ(Value("max_packet_size"), "10");
  ASSERT_EQ(unlink((SettingsPath() + ".new").c_str()), 0);

  std::string data = "d15:max_packet_sizei30ee";
  dir_.WriteFile("settings.dat", "d10:file_guard40:" + Sha1Of(data).ToString() + data.substr(1));
  ASSERT_EQ(LoadSettings(), kLoadOk);
  EXPECT_EQ(Value("max_packet_size"), "30");
  SaveSettings();
  EXPECT_EQ(ContentsOf(SettingsPath()).substr(0, 17), "d10:.fileguard40:");
  EXPECT_EQ(KeysOf(SavedTree()).count("file_guard"), 0u);
}

TEST_F(SettingsFile, UnusableFilesGiveTheirCodesAndDefaults) {
  struct Case {
    std::string contents;
    int code;
  };
  std::string data = "d15:max_packet_sizei10ee";
  const Case cases[] = {
      {"not bencoding", kLoadDamaged},
      {"d15:max_packet_sizei10eextra", kLoadDamaged},
      {"d10:.fileguard40:" + std::string(40, '0') + data.substr(1), kLoadUnreadable},
      {"li10ee", kLoadOk},  // parses, but holds no settings
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetSettingFromText(Id("max_packet_size"), "77"));
    Events() = SettingsEvents();
    dir_.WriteFile("settings.dat", c.contents);
    EXPECT_EQ(LoadSettings(), c.code) << c.contents;
    EXPECT_EQ(Value("max_packet_size"), "32") << c.contents;
    EXPECT_EQ(Events().file_states, std::vector<bool>{c.code == kLoadOk}) << c.contents;
  }
}

TEST_F(SettingsFile, AFailedSaveKeepsTheFileAndIsReported) {
  ASSERT_TRUE(SetSettingFromText(Id("max_packet_size"), "64"));
  SaveSettings();
  // Nothing can be written where the new version goes.
  dir_.MakeDirs("settings.dat.new/in-the-way");
  ASSERT_TRUE(SetSettingFromText(Id("max_packet_size"), "99"));
  Events() = SettingsEvents();
  SaveSettings();
  EXPECT_EQ(Events().file_states, (std::vector<bool>{true, false}));
  EXPECT_EQ(SavedTree().AsDict()->GetInt("max_packet_size"), 64);
}

TEST_F(SettingsFile, WithoutTheCoreAFailedAccessIsLogged) {
  SetSettingsEventHandlers(nullptr);
  CaptureLog log;
  LoadSettings();
  EXPECT_TRUE(log.Contains("Can't load/save the settings file settings.dat"));
  SaveSettings();
  log.Clear();
  LoadSettings();
  EXPECT_FALSE(log.Contains("Can't load/save"));
}

// Run in a fresh process: the settings-loaded mark and the made storage
// folder last for the whole process.
TEST(SettingsFileDeathTest, NothingIsWrittenBeforeTheSettingsAreLoaded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  std::string storage = dir.Path("storage");
  // The child's own temporary folder is removed by the child.
  EXPECT_EXIT(
      {
        SetStoragePath(storage);
        SaveSettings();
        int status = EntryExists(storage) ? 1 : 0;
        MarkSettingsLoaded();
        SaveSettings();
        if (status == 0 && !EntryExists(storage + "/settings.dat")) status = 2;
        std::filesystem::remove_all(dir.path());
        exit(status);
      },
      testing::ExitedWithCode(0), "assert failed .*settings_file.cc");
}

}  // namespace

}  // namespace zuza
