// A started manager meeting a storage folder of another version: the backup
// at the start of loading, then the migration and its two saves once the
// state has loaded.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "files/bencoded_file.h"
#include "files/file_ops.h"
#include "files/safe_save.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "settings/setting_ops.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

std::vector<std::string> BackupFolders(const std::string& storage) {
  std::vector<std::string> names;
  ListDirectory(&names, storage.c_str(), true);
  std::erase_if(names, [](const std::string& name) { return !name.ends_with(".backup"); });
  std::sort(names.begin(), names.end());
  return names;
}

std::string SavedVersion(const std::string& path) {
  BencEntity saved;
  if (LoadBencodedFile(path.c_str(), &saved) != kLoadOk || !saved.AsDict()) return "<unreadable>";
  return saved.AsDict()->GetString("version");
}

TEST_F(VavoManagerTest, AnOlderStateIsBackedUpThenMigratedAndSavedAtOnce) {
  const struct {
    const char* version;
    bool backup;
    bool saved_at_load;  // the migration ran and saved
  } cases[] = {
      {"3.1.2", false, false},
      {"3.1.2.7", true, false},  // backed up; no step lies above it
      {"2.5.2", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    ScopedLogMask mask(kLogFiles | kLogCore);
    for (const std::string& name : BackupFolders(dir_.path())) RemoveDirectoryTree(dir_.Path(name).c_str());
    dir_.WriteFile("vavo.dat", StateFile(c.version));
    ASSERT_TRUE(SetSettingFromText(FindSettingId("net.enable_utp2"), "false"));
    const int64_t wall_now = 1700000000 + (&c - cases);
    FakeClock clock(1000000000000ull, wall_now);
    RefreshClockCache();
    RecordingListener listener;
    CreateVavoManager();
    RegisterCoreListener(CoreListenerEntry(&listener, "RecordingListener"));
    GetVavoManager()->Start(nullptr);
    listener.loaded.get_future().wait();

    const std::vector<std::string> backups = BackupFolders(dir_.path());
    if (c.backup) {
      const std::string name =
          "vavo-v" + std::string(c.version).substr(0, 5) + "-" + std::to_string(wall_now) + ".backup";
      EXPECT_EQ(backups, std::vector<std::string>{name});
      EXPECT_TRUE(IsRegularFile(dir_.Path(name + "/vavo.dat").c_str()));
    } else {
      EXPECT_TRUE(backups.empty());
    }
    // Without a step to run, vavo.dat waits for the periodic save.
    if (c.saved_at_load) {
      EXPECT_EQ(SavedVersion(dir_.Path("vavo.dat")), VavoManager::kStateVersion);
    }
    EXPECT_EQ(GetSettingValueText(FindSettingId("net.enable_utp2")).value_or(""),
              c.saved_at_load ? "true" : "false");
    DestroyVavoManager();
  }
}

}  // namespace

}  // namespace zuza
