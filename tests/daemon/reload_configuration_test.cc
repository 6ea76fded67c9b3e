// SIGHUP's reload of vavo.conf against a started manager: a file that parses
// replaces the configuration and the folders follow it; one that does not
// changes nothing; the command line's management server stays.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/command_line.h"
#include "config/option_table.h"
#include "config/vavo_config.h"
#include "config_apply/vavo_config_applier.h"
#include "config_apply/vavo_config_apply_fixture.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "daemon/startup.h"
#include "files/path_lookup.h"
#include "identity/vavo_secret.h"
#include "manager/management_agent.h"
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

// An agent that keeps only the management server it was configured with.
class HostRecordingAgent final : public ManagementAgent {
 public:
  explicit HostRecordingAgent(std::string* host) : host_(host) {}
  void Init(const BencodedDict* /*saved*/, std::shared_ptr<const VavoConfig::Vyx> configuration) override {
    *host_ = configuration->host;
  }
  void CheckConnection(bool /*force*/) override {}
  void SaveState(VavoSerializer& /*out*/) override {}
  void Stop() override {}
  void Resume() override {}
  void Disconnect(std::string_view /*detail*/) override {}
  BaseTransfer* FindTransferById(std::string_view /*id*/) const override { return nullptr; }
  void SendToServer(const BencodedDict& /*message*/) override {}
  BaseTransfer* CreateJobFolder(std::shared_ptr<FolderKey> /*key*/, const BencodedDict& /*entry*/) override {
    return nullptr;
  }

 private:
  std::string* host_;  // the test's
};

TEST_F(ReloadConfigurationTest, TheCommandLinesManagementServerWinsOverTheReloadedFile) {
  const std::string path =
      WriteConfig(R"({"management_server": {"host": "file.example"}, )" + Folders({}, {}) + "}");
  const char* argv[] = {"zuza", "--config", path.c_str(), "--server", "10.0.0.5"};
  CommandLine command_line;
  command_line.Init(kOptionTable, kOptionCount);
  ASSERT_TRUE(command_line.Parse(5, argv));
  auto config = std::make_shared<VavoConfig>();
  ASSERT_TRUE(LoadConfiguration(command_line, config.get()));
  EXPECT_EQ(config->vyx->host, "10.0.0.5:8444");

  CreateVavoManager();
  std::string agent_host = "no agent";
  GetVavoManager()->SetManagementAgentMaker([&agent_host](std::shared_ptr<RunContext> /*context*/) {
    return std::make_shared<HostRecordingAgent>(&agent_host);
  });
  RegisterCoreListener(CoreListenerEntry(&listener_, "RecordingListener"));
  {
    // A reload before the state is loaded: the agent is made at the load,
    // from the reloaded record.
    CoreLock lock;
    GetVavoManager()->Start(config, /*first_run=*/true);
    WriteConfig(R"({"management_server": {"host": "other.example:9000"}, )" + Folders({}, {}) + "}");
    ASSERT_TRUE(ReloadConfiguration());
  }
  listener_.loaded.get_future().wait();
  {
    CoreLock lock;
    EXPECT_EQ(agent_host, "10.0.0.5:8444");
  }
  ASSERT_TRUE(ReloadConfiguration());
  CoreLock lock;
  EXPECT_EQ(GetVavoManager()->GetConfig()->vyx->host, "10.0.0.5:8444");
  EXPECT_EQ(GetVavoManager()->GetConfig()->server_option, "10.0.0.5");
}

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
