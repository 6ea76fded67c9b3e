// SIGHUP's reload of vavo.conf against a started manager: a file that parses
// replaces the configuration and the folders follow it; one that does not
// changes nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "config/vavo_config.h"
#include "config_apply/vavo_config_applier.h"
#include "config_apply/vavo_config_apply_fixture.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "daemon/startup.h"
#include "files/path_lookup.h"
#include "identity/vavo_secret.h"
#include "manager/manager_fixture.h"
#include "manager/test_secret.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "settings/setting_ops.h"
#include "settings/settings_values.h"
#include "transfer/base_transfer.h"

namespace zuza {

namespace {

using Strings = std::vector<std::string>;

class ReloadConfigurationTest : public VavoManagerTest {
 protected:
  // A folder's errors count only with a wall-clock stamp.
  void SetUp() override {
    VavoManagerTest::SetUp();
    ResetAppliedProcessValues();
    SetStoragePath(dir_.path());
    saved_wall_clock_ = CachedWallClockSeconds.load();
    CachedWallClockSeconds = 1700000000;
  }
  void TearDown() override {
    VavoManagerTest::TearDown();
    ResetAppliedProcessValues();
    CachedWallClockSeconds = saved_wall_clock_;
  }

  // Starts the manager with the file read as start-up reads it, and waits
  // until the record has applied its folders.
  VavoManager* StartWithFile(const std::string& text) {
    auto config = std::make_shared<VavoConfig>();
    EXPECT_TRUE(config->LoadFile(WriteConfig(text))) << config->error;
    VavoConfigApplier(*config).Apply(/*first_run=*/true);
    CreateVavoManager();
    RegisterCoreListener(CoreListenerEntry(&listener_, "RecordingListener"));
    GetVavoManager()->Start(std::move(config), /*first_run=*/true);
    listener_.loaded.get_future().wait();
    { CoreLock lock; }
    return GetVavoManager();
  }

  std::string WriteConfig(const std::string& text) { return dir_.WriteFile("vavo.conf", text); }

  // With the web UI's listen address, which the tests' managers open.
  static std::string Folders(const Strings& dirs, const Strings& secrets) {
    std::string list;
    for (size_t i = 0; i < dirs.size(); ++i) {
      if (i) list += ",";
      list += R"({"dir": ")" + dirs[i] + R"(", "secret": ")" + secrets[i] + "\"}";
    }
    return R"("webui": {"listen": "127.0.0.1:0"}, "shared_folders": [)" + list + "]";
  }

  static Strings FolderPaths() {
    CoreLock lock;
    Strings paths;
    for (const BaseTransfer* folder : GetVavoManager()->GetSyncFolders()) paths.push_back(folder->GetPath());
    std::sort(paths.begin(), paths.end());
    return paths;
  }

 private:
  int64_t saved_wall_clock_ = 0;
};

TEST_F(ReloadConfigurationTest, AReloadAppliesTheFileAndAFileThatNoLongerParsesChangesNothing) {
  // The folders lie under the directory root, which permits them.
  const std::string root = dir_.Path("root");
  const std::string one = dir_.Path("root/one");
  const std::string two = dir_.Path("root/two");
  const std::string second = VavoSecret::GenerateReadWrite().value();
  VavoManager* manager = StartWithFile(R"({"device_name": "first", "directory_root": ")" + root +
                                       R"(", "use_upnp": false, )" + Folders({one, two}, {kSecretA, second}) + "}");
  ASSERT_EQ(FolderPaths(), (Strings{CanonicalizePath(one), CanonicalizePath(two)}));
  std::string canonical_root;
  {
    CoreLock lock;
    canonical_root = manager->GetDefaultFolderPath(true);
  }
  EXPECT_EQ(canonical_root, CanonicalizePath(root));

  // Unlisted: the second folder goes. Unset: the root and upnp stay.
  WriteConfig(R"({"device_name": "second", )" + Folders({one}, {kSecretA}) + "}");
  const VavoConfig* before = manager->GetConfig().get();
  ASSERT_TRUE(ReloadConfiguration());
  EXPECT_TRUE(log_.Contains("Reloading config file..."));
  EXPECT_NE(manager->GetConfig().get(), before);
  EXPECT_EQ(FolderPaths(), Strings{CanonicalizePath(one)});
  {
    CoreLock lock;
    EXPECT_EQ(manager->GetDeviceName(), "second");
    EXPECT_EQ(manager->GetDefaultFolderPath(true), canonical_root);
  }
  EXPECT_EQ(GetSettingValueText(FindSettingId("upnp")), "false");

  WriteConfig(R"({"device_name": 5, )" + Folders({}, {}) + "}");
  const VavoConfig* current = manager->GetConfig().get();
  EXPECT_FALSE(ReloadConfiguration());
  EXPECT_TRUE(log_.Contains("Error while reloading config: "));
  EXPECT_EQ(manager->GetConfig().get(), current);
  EXPECT_EQ(FolderPaths(), Strings{CanonicalizePath(one)});
  CoreLock lock;
  EXPECT_EQ(manager->GetDeviceName(), "second");
}

TEST_F(ReloadConfigurationTest, WithoutAConfigurationFileThereIsNothingToReload) {
  VavoManager* manager = StartManager();
  EXPECT_FALSE(ReloadConfiguration());
  manager->ApplyConfig(std::make_shared<VavoConfig>());
  EXPECT_FALSE(ReloadConfiguration());
  EXPECT_FALSE(log_.Contains("Reloading config file..."));
}

TEST_F(ReloadConfigurationTest, AReloadBeforeTheStateIsLoadedLeavesTheFoldersToTheLoad) {
  const std::string early = dir_.Path("early");
  const std::string late = dir_.Path("late");
  auto config = std::make_shared<VavoConfig>();
  ASSERT_TRUE(config->LoadFile(WriteConfig(R"({"device_name": "early", )" + Folders({early}, {kSecretA}) + "}")));
  CreateVavoManager();
  RegisterCoreListener(CoreListenerEntry(&listener_, "RecordingListener"));
  {
    // The core message thread loads the state once this lock is let go.
    CoreLock lock;
    GetVavoManager()->Start(config, /*first_run=*/true);
    WriteConfig(R"({"device_name": "late", )" + Folders({late}, {kSecretA}) + "}");
    ASSERT_TRUE(ReloadConfiguration());
    EXPECT_FALSE(GetVavoManager()->IsStateLoaded());
    EXPECT_TRUE(GetVavoManager()->GetSyncFolders().empty());
  }
  listener_.loaded.get_future().wait();
  // The current record, the reloaded one, applied its folders to the state.
  EXPECT_EQ(FolderPaths(), Strings{CanonicalizePath(late)});
  CoreLock lock;
  EXPECT_EQ(GetVavoManager()->GetDeviceName(), "late");
}

}  // namespace

}  // namespace zuza
