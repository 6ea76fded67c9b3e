// vavo.conf applied to a started manager: the global settings store the
// start installs, the folders the file lists (added once the saved state is
// loaded, unlisted ones removed) and the switches each listed folder gets.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "archive/vavo_trash_folder.h"
#include "codec/benc_dict.h"
#include "config/vavo_config.h"
#include "config_apply/config_target.h"
#include "config_apply/vavo_config_applier.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "discovery/discovery_settings.h"
#include "discovery/known_hosts.h"
#include "files/path_lookup.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/vavo_secret.h"
#include "manager/manager_fixture.h"
#include "manager/test_secret.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "platform/vavo_error.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/file_checks.h"
#include "support/scoped_log_mask.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_create_params.h"
#include "transfer/test_transfer.h"

namespace zuza {

namespace {

using Strings = std::vector<std::string>;

std::string NewSecret() { return VavoSecret::GenerateReadWrite().value(); }

class ManagerConfigTest : public VavoManagerTest {
 protected:
  // A folder's errors count only with a wall-clock stamp: without one a
  // folder that refused its directory would pass for added.
  void SetUp() override {
    VavoManagerTest::SetUp();
    saved_wall_clock_ = CachedWallClockSeconds.load();
    CachedWallClockSeconds = 1700000000;
  }
  void TearDown() override {
    VavoManagerTest::TearDown();
    CachedWallClockSeconds = saved_wall_clock_;
  }

  // Starts the manager with the record and waits until its state is loaded
  // and the record's folder steps, which follow in the same pass under the
  // core lock, are done.
  VavoManager* StartWith(std::shared_ptr<VavoConfig> config, bool first_run = false) {
    CreateVavoManager();
    RegisterCoreListener(CoreListenerEntry(&listener_, "RecordingListener"));
    GetVavoManager()->Start(std::move(config), first_run);
    listener_.loaded.get_future().wait();
    { CoreLock lock; }
    return GetVavoManager();
  }

  // A record read from the text as the daemon reads vavo.conf.
  std::shared_ptr<VavoConfig> Record(const std::string& text) {
    auto config = std::make_shared<VavoConfig>();
    EXPECT_TRUE(config->LoadFile(dir_.WriteFile("vavo.conf", text))) << config->error;
    return config;
  }

  static Strings FolderPaths() {
    CoreLock lock;
    Strings paths;
    for (const BaseTransfer* folder : GetVavoManager()->GetSyncFolders()) paths.push_back(folder->GetPath());
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  // The folder of the share id of the secret; null when none.
  static BaseTransfer* FolderOf(const std::string& secret) {
    return GetVavoManager()->FindFolderByShareId(VavoSecret::Create(secret)->GetShareId());
  }

  static BaseTransfer* AddFolder(const std::string& path, const std::string& secret) {
    CoreLock lock;
    FolderCreateParams params;
    params.path = path;
    params.secret = secret;
    VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
    BaseTransfer* folder = GetVavoManager()->AddFolder(params, &error);
    EXPECT_EQ(error, VAVO_ERROR::SE_NO_ERROR) << path;
    return folder;
  }

  static std::string Entry(const std::string& dir, const std::string& secret, const std::string& more = "") {
    return R"({"dir": ")" + dir + R"(", "secret": ")" + secret + "\"" + more + "}";
  }

 private:
  int64_t saved_wall_clock_ = 0;
};

TEST_F(ManagerConfigTest, TheStartInstallsAStoreUnderTheFileAndLoadsTheSavedSettingsIntoIt) {
  BencodedDict saved_settings;
  saved_settings.SetInt64("folder_defaults.use_relay", 0);
  BencodedDict state;
  state.SetTextCStr("version", VavoManager::kStateVersion);
  state.SetCopy("sett", saved_settings);
  const ByteVector bytes = state.Encode();
  dir_.WriteFile("vavo.dat", std::string(bytes.begin(), bytes.end()));

  std::shared_ptr<VavoConfig> config = Record(R"({"device_name": "box"})");
  ASSERT_TRUE(config->file_settings->SetByIndex<bool>(kFolderDefaultsUseTracker, false));
  VavoManager* manager = StartWith(config, /*first_run=*/true);
  CoreLock lock;
  const std::shared_ptr<TransferSettings>& global = manager->GetRunContext()->settings();
  EXPECT_TRUE(global->HasParent());
  EXPECT_FALSE(global->HasLocalValue(kFolderDefaultsUseTracker));
  EXPECT_FALSE(global->Get<bool>(kFolderDefaultsUseTracker)) << "the file's value is inherited";
  EXPECT_TRUE(global->HasLocalValue(kFolderDefaultsUseRelay));
  EXPECT_FALSE(global->Get<bool>(kFolderDefaultsUseRelay)) << "vavo.dat's value is the store's own";
  EXPECT_EQ(manager->GetDeviceName(), "box");
}

TEST_F(ManagerConfigTest, AnotherApplicationKeepsTheValuesOfTheStoreItReplaces) {
  VavoManager* manager = StartWith(Record("{}"));
  {
    CoreLock lock;
    ASSERT_TRUE(manager->GetRunContext()->settings()->SetByIndex<bool>(kFolderDefaultsUseRelay, false));
  }
  std::shared_ptr<VavoConfig> reloaded = Record(R"({"device_name": "box"})");
  VavoConfigApplier(*reloaded).ApplyToManager(/*first_run=*/false, *GetConfigTarget());
  CoreLock lock;
  const std::shared_ptr<TransferSettings>& global = manager->GetRunContext()->settings();
  EXPECT_TRUE(global->HasLocalValue(kFolderDefaultsUseRelay));
  EXPECT_FALSE(global->Get<bool>(kFolderDefaultsUseRelay));
  // Under the new record's file store now.
  ASSERT_TRUE(reloaded->file_settings->SetByIndex<bool>(kFolderDefaultsUseTracker, false));
  EXPECT_FALSE(global->Get<bool>(kFolderDefaultsUseTracker));
}

TEST_F(ManagerConfigTest, ListedFoldersAreAddedOnceTheStateIsLoadedAndAFailureSkipsOnlyItsRecord) {
  const std::string fresh = dir_.Path("fresh");  // made by the folder
  const std::string invalid = dir_.Path("invalid");
  const std::string selective = dir_.Path("selective");
  const std::string full = dir_.Path("full");
  ASSERT_EQ(mkdir(full.c_str(), 0700), 0);
  dir_.WriteFile("full/kept.txt", "kept");
  const std::string full_secret = NewSecret();
  std::shared_ptr<VavoConfig> config = Record(R"({"device_name": "box", "shared_folders": [)" +
                                              Entry(fresh, kSecretA) + "," + Entry(invalid, "no secret") + "," +
                                              Entry(selective, NewSecret(), R"(, "selective_vavo": true)") + "," +
                                              Entry(full, full_secret) + "]}");
  ScopedLogMask mask(0x20008000);
  StartWith(config);

  EXPECT_EQ(FolderPaths(),
            (Strings{CanonicalizePath(fresh), CanonicalizePath(full), CanonicalizePath(selective)}));
  EXPECT_EQ(ContentsOf(full + "/kept.txt"), "kept") << "a folder that is not empty is taken as it is";
  EXPECT_TRUE(log_.Contains("Error while adding folder " + invalid + ": " +
                            GetVavoErrorText(VAVO_ERROR::SE_SM_INVALID_SECRET)));
  EXPECT_FALSE(log_.Contains("Error while adding folder " + selective));
  EXPECT_FALSE(log_.Contains("Error while adding folder " + full));
  EXPECT_EQ(GetVavoManager()->GetDeviceName(), "box");
}

TEST_F(ManagerConfigTest, EachListedFolderGetsTheSwitchesOfItsRecord) {
  const std::string path = dir_.Path("switched");
  const std::string plain_path = dir_.Path("plain");
  const std::string plain_secret = NewSecret();
  std::shared_ptr<VavoConfig> config =
      Record(R"({"shared_folders": [)" +
             Entry(path, kSecretA,
                   R"(, "search_lan": false, "use_relay_server": false, "use_tracker": false,
                      "use_vavo_trash": false, "overwrite_changes": true,
                      "known_hosts": ["[::1]:80", "peer.example.net:3838", "no port", "[::2]"])") +
             "," + Entry(plain_path, plain_secret) + "]}");
  StartWith(config);

  CoreLock lock;
  BaseTransfer* folder = FolderOf(kSecretA);
  ASSERT_NE(folder, nullptr);
  EXPECT_FALSE(folder->GetDiscoverySettings().GetSearchLan());
  EXPECT_FALSE(folder->GetSettings()->Get<bool>(kFolderDefaultsUseRelay));
  EXPECT_FALSE(folder->GetSettings()->Get<bool>(kFolderDefaultsUseTracker));
  ASSERT_TRUE(folder->GetFilesController());
  ASSERT_NE(folder->GetFilesController()->GetArchive(), nullptr);
  EXPECT_FALSE(folder->GetFilesController()->GetArchive()->IsEnabled());
  EXPECT_TRUE(folder->GetSettings()->Get<bool>(kOverwriteChanges));
  EXPECT_TRUE(folder->GetKnownHosts().GetUseKnownHosts());
  EXPECT_EQ(folder->GetKnownHosts().GetList(), (Strings{"::1:80", "peer.example.net:3838"}));

  // The record's defaults: every switch on, no known hosts.
  BaseTransfer* plain = FolderOf(plain_secret);
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(plain->GetDiscoverySettings().GetSearchLan());
  EXPECT_TRUE(plain->GetSettings()->Get<bool>(kFolderDefaultsUseRelay));
  EXPECT_TRUE(plain->GetSettings()->Get<bool>(kFolderDefaultsUseTracker));
  ASSERT_TRUE(plain->GetFilesController());
  EXPECT_TRUE(plain->GetFilesController()->GetArchive()->IsEnabled());
  EXPECT_FALSE(plain->GetSettings()->Get<bool>(kOverwriteChanges));
  EXPECT_FALSE(plain->GetKnownHosts().GetUseKnownHosts());
  EXPECT_EQ(plain->GetKnownHosts().Count(), 0u);
}

TEST_F(ManagerConfigTest, AReadOnlyFolderSettingIsLoggedAndTheOthersStillApply) {
  const std::string path = dir_.Path("folder");
  StartWith(nullptr);
  BaseTransfer* folder = AddFolder(path, kSecretA);
  ASSERT_NE(folder, nullptr);
  {
    CoreLock lock;
    ASSERT_TRUE(folder->GetSettings()->SetByIndex<bool>(kFolderDefaultsUseRelay, true, /*read_only=*/true));
  }
  std::shared_ptr<VavoConfig> config = Record(R"({"shared_folders": [)" +
                                              Entry(path, kSecretA,
                                                    R"(, "use_relay_server": false, "use_tracker": false)") +
                                              "]}");
  ScopedLogMask mask(0x8000);
  VavoConfigApplier(*config).ApplyFolders(/*set_device_name=*/true, *GetConfigTarget());
  CoreLock lock;
  EXPECT_TRUE(log_.Contains("Settings: \"folder_defaults.use_relay\" is RO, has not been changed"));
  EXPECT_TRUE(folder->GetSettings()->Get<bool>(kFolderDefaultsUseRelay));
  EXPECT_FALSE(folder->GetSettings()->Get<bool>(kFolderDefaultsUseTracker));
}

// Folders made through a maker of test folders, one of them hidden.
class ConfigFolderListTest : public ManagerConfigTest {
 protected:
  void SetUp() override {
    ManagerConfigTest::SetUp();
    if (IsSkipped()) return;
    StartWith(nullptr);
    GetVavoManager()->SetFolderObjectMaker([this](int32_t /*kind*/, const RunContext& context) {
      auto folder = std::make_shared<TestTransfer>(context);
      made_.push_back(folder);
      return folder;
    });
    for (const std::string& secret : secrets_) ASSERT_NE(AddFolder(dir_.Path(secret.substr(0, 8)), secret), nullptr);
    CoreLock lock;
    made_.back().lock()->SetPendingDelete(true);
  }

  // The secrets whose folders are still there, in order.
  Strings Remaining() const {
    CoreLock lock;
    Strings secrets;
    for (const std::string& secret : secrets_) {
      if (FolderOf(secret)) secrets.push_back(secret);
    }
    return secrets;
  }

  // The first two plain, the last one hidden.
  const Strings secrets_{kSecretA, NewSecret(), NewSecret()};
  std::vector<std::weak_ptr<TestTransfer>> made_;
};

TEST_F(ConfigFolderListTest, FoldersTheFileDoesNotListAreRemovedButHiddenOnesStay) {
  // Matched by the secret's share id, wherever the record puts the folder.
  std::shared_ptr<VavoConfig> config =
      Record(R"({"shared_folders": [)" + Entry(dir_.Path("elsewhere"), " " + secrets_[0] + " ") + "]}");
  std::shared_ptr<TestTransfer> unlisted = made_[1].lock();
  VavoConfigApplier(*config).ApplyFolders(/*set_device_name=*/true, *GetConfigTarget());
  EXPECT_EQ(Remaining(), (Strings{secrets_[0], secrets_[2]}));
  // Its files stay, on this device and the others.
  EXPECT_EQ(unlisted->remove_calls, (std::vector<std::pair<bool, bool>>{{false, false}}));
  for (size_t kept : {0, 2}) {
    ASSERT_FALSE(made_[kept].expired()) << kept;
    EXPECT_TRUE(made_[kept].lock()->remove_calls.empty()) << kept;
  }
  // The last reference: the folder's tasks leave the running core thread's
  // list under its lock.
  CoreLock lock;
  unlisted.reset();
}

TEST_F(ConfigFolderListTest, AFileWithoutSharedFoldersLeavesEveryFolderAlone) {
  std::shared_ptr<VavoConfig> config = Record(R"({"device_name": "renamed"})");
  VavoConfigApplier(*config).ApplyFolders(/*set_device_name=*/true, *GetConfigTarget());
  EXPECT_EQ(Remaining(), secrets_);
  CoreLock lock;
  EXPECT_EQ(GetVavoManager()->GetDeviceName(), "renamed");
}

}  // namespace

}  // namespace zuza
