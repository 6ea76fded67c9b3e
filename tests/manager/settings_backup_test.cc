// The settings backup made when vavo.dat was written by another version: in
// a temporary storage folder, with the wall clock and the free space set by
// the test.

#include "manager/settings_backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "files/file_ops.h"
#include "platform/clock_cache.h"
#include "platform/whole_file.h"
#include "settings/storage_path.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

std::optional<int64_t> g_free_space;

std::optional<int64_t> FakeFreeSpace(const char* /*path*/) { return g_free_space; }

std::vector<std::string> ListNames(const std::string& directory) {
  std::vector<std::string> names;
  ListDirectory(&names, directory.c_str(), true);
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadBackupFile(const std::string& path) {
  const std::optional<ByteVector> bytes = ReadWholeFile(path.c_str(), 1 << 20);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<unreadable>";
}

BencodedDict State(const char* version) {
  BencodedDict state;
  if (version) state.SetTextCStr("version", version);
  return state;
}

class SettingsBackupTest : public ::testing::Test {
 protected:
  SettingsBackupTest() : saved_wall_(CachedWallClockSeconds.load()) {
    SetStoragePath(storage_.path());
    CachedWallClockSeconds = kNow;
    g_free_space = std::nullopt;
  }
  ~SettingsBackupTest() override {
    SetStoragePath("");
    CachedWallClockSeconds = saved_wall_;
  }

  // What a storage folder of an earlier run holds.
  void WriteStateFiles() {
    storage_.WriteFile("f1.db", "database");
    storage_.WriteFile("f1.db-wal", "wal");
    storage_.WriteFile("f2.db-shm", "shm");
    storage_.WriteFile("settings.dat", "settings");
    storage_.WriteFile("vavo.dat", "state");
    storage_.WriteFile("vavo.log", "log");
    storage_.WriteFile("notes.dbx", "other");
  }
  static constexpr uint64_t kStateBytes = 8 + 3 + 3 + 8 + 5;

  std::vector<std::string> Backups() const {
    std::vector<std::string> backups;
    for (const std::string& name : ListNames(storage_.path()))
      if (name.ends_with(".backup")) backups.push_back(name);
    return backups;
  }

  static constexpr int64_t kNow = 1700000123;
  const int64_t saved_wall_;
  TempDir storage_;
  CaptureLog log_;
  ScopedLogMask mask_{kLogFiles};
};

TEST_F(SettingsBackupTest, OnlyAnotherVersionIsBackedUp) {
  WriteStateFiles();
  const struct {
    const char* version;
    const char* backup;  // null: none
  } cases[] = {
      {"3.1.2", nullptr},
      {"3.1.2.0", nullptr},
      {nullptr, nullptr},
      {"3.1.2.7", "vavo-v3.1.2-1700000123.backup"},  // the build differs
      {"2.5.2", "vavo-v2.5.2-1700000123.backup"},
      {"garbage", "vavo-v0.0.0-1700000123.backup"},
      {"-1.2.3", "vavo-v-1.2.3-1700000123.backup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version ? c.version : "no version");
    log_.Clear();
    Upgrade::BackupSettings(State(c.version), &FakeFreeSpace);
    if (!c.backup) {
      EXPECT_TRUE(Backups().empty());
      EXPECT_FALSE(log_.Contains("will try to create settings backup"));
      continue;
    }
    EXPECT_EQ(Backups(), std::vector<std::string>{c.backup}) << "the backups of earlier cases went";
    EXPECT_TRUE(log_.Contains("Backup completed, folder " + storage_.Path(c.backup)));
  }
}

TEST_F(SettingsBackupTest, TheStateFilesAreCopiedAndNothingElse) {
  WriteStateFiles();
  storage_.MakeDirs("dir.db");
  Upgrade::BackupSettings(State("2.6.0"), &FakeFreeSpace);
  const std::string backup = storage_.Path("vavo-v2.6.0-1700000123.backup");
  EXPECT_EQ(ListNames(backup),
            (std::vector<std::string>{"f1.db", "f1.db-wal", "f2.db-shm", "settings.dat", "vavo.dat"}));
  EXPECT_EQ(ReadBackupFile(backup + "/f1.db-wal"), "wal");
  EXPECT_EQ(ReadBackupFile(backup + "/vavo.dat"), "state");
  EXPECT_TRUE(log_.Contains("Unable to obtain file size for file " + storage_.Path("dir.db") + ", skip the file"));
  EXPECT_TRUE(log_.Contains("Will backup file settings.dat"));
  EXPECT_EQ(ReadBackupFile(storage_.Path("vavo.dat")), "state") << "the originals stay";
}

TEST_F(SettingsBackupTest, TheBackupMustFitStrictly) {
  WriteStateFiles();
  const std::string backup = storage_.Path("vavo-v1.2.3-1700000123.backup");
  const struct {
    std::optional<int64_t> free;
    bool made;
  } cases[] = {
      {kStateBytes, false},
      {kStateBytes - 1, false},
      {0, false},
      {kStateBytes + 1, true},
      {std::nullopt, true},  // an unreadable free space does not limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free ? std::to_string(*c.free) : "unknown");
    RemoveDirectoryTree(backup.c_str());
    log_.Clear();
    g_free_space = c.free;
    EXPECT_EQ(Upgrade::CreateSettingsBackup(backup, &FakeFreeSpace), c.made);
    EXPECT_EQ(DirectoryExists(backup.c_str()), c.made);
    if (!c.made) {
      EXPECT_TRUE(log_.Contains("Not enough free space on disk to backup settings, free: " +
                                std::to_string(*c.free) + " needed: " + std::to_string(kStateBytes)));
    }
  }
}

TEST_F(SettingsBackupTest, AFailedCopyLeavesNoBackup) {
  WriteStateFiles();
  storage_.WriteFile("big.db", std::string(4096, 'x'));
  const std::string backup = storage_.Path("vavo-v1.2.3-1700000123.backup");
  {
    const ScopedFileSizeLimit limit(1024);
    EXPECT_FALSE(Upgrade::CreateSettingsBackup(backup, &FakeFreeSpace));
  }
  EXPECT_TRUE(log_.Contains("Unable to copy file " + storage_.Path("big.db") + " to " + backup + "/big.db"));
  EXPECT_FALSE(DirectoryExists(backup.c_str()));
}

TEST_F(SettingsBackupTest, TwoStartsInOneSecondKeepTheFirstBackup) {
  WriteStateFiles();
  Upgrade::BackupSettings(State("2.5.2"), &FakeFreeSpace);
  storage_.WriteFile("vavo.dat", "changed by the first start");
  log_.Clear();
  Upgrade::BackupSettings(State("2.5.2"), &FakeFreeSpace);
  EXPECT_TRUE(log_.Contains("Backup folder already exists, exiting"));
  EXPECT_TRUE(log_.Contains("Unable to create backup, skeep it."));
  EXPECT_EQ(Backups(), std::vector<std::string>{"vavo-v2.5.2-1700000123.backup"});
  EXPECT_EQ(ReadBackupFile(storage_.Path("vavo-v2.5.2-1700000123.backup/vavo.dat")), "state");
}

TEST_F(SettingsBackupTest, OldBackupsGoButNotWhatALinkPointsAt) {
  WriteStateFiles();
  storage_.WriteFile("vavo-v2.0.0-1600000000.backup/vavo.dat", "older");
  storage_.WriteFile("vavo-v2.0.0-1600000000.backup/deeper/x.db", "older");
  storage_.WriteFile("stray.backup", "a file");
  TempDir elsewhere;
  elsewhere.WriteFile("kept.txt", "not ours");
  storage_.Symlink("link.backup", elsewhere.path());
  storage_.Symlink("dangling.backup", elsewhere.Path("missing"));
  storage_.WriteFile("backup.keep", "not a backup name");

  Upgrade::BackupSettings(State("2.5.2"), &FakeFreeSpace);
  EXPECT_EQ(Backups(), std::vector<std::string>{"vavo-v2.5.2-1700000123.backup"});
  EXPECT_TRUE(log_.Contains("Found old backup settings, removing: " + storage_.Path("link.backup")));
  EXPECT_EQ(ReadBackupFile(elsewhere.Path("kept.txt")), "not ours");
  EXPECT_TRUE(IsRegularFile(storage_.Path("backup.keep").c_str()));

  // Old backups go even when no new one can be made.
  storage_.WriteFile("vavo-v2.0.0-1600000000.backup/vavo.dat", "older");
  g_free_space = 0;
  CachedWallClockSeconds = kNow + 1;
  Upgrade::BackupSettings(State("2.5.2"), &FakeFreeSpace);
  EXPECT_TRUE(Backups().empty());
}

}  // namespace

}  // namespace zuza
