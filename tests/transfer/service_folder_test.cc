// The service folder: its locked settings, its network reach taken from the
// service-folder globals at every start (never from its saved record), and
// the global pause it ignores.

#include "transfer/service_folder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "support/text_bytes.h"
#include "transfer/fake_transfer_host.h"
#include "transfer/folder_state.h"
#include "transfer/saved_entry.h"

namespace zuza {
namespace service_folder_test {

// No files controller: no worker threads are needed.
constexpr int32_t kNoControllerKind = 4;

class ServiceFolderTest : public ::testing::Test {
 protected:
  ServiceFolderTest() {
    RegisterSettings(global_settings_.get());
    creator_.set_settings(global_settings_);
    RefreshClockCache();
    host_.network_type = 1;
    g_main_settings.service_folders_use_relay = 0;
    g_main_settings.service_folders_use_tracker = 1;
    g_main_settings.service_folders_use_lan_broadcast = 0;
    g_main_settings.service_folders_known_hosts.Set(std::nullopt);
  }
  ~ServiceFolderTest() override {
    g_main_settings.service_folders_use_relay = saved_relay_;
    g_main_settings.service_folders_use_tracker = saved_tracker_;
    g_main_settings.service_folders_use_lan_broadcast = saved_lan_;
    g_main_settings.service_folders_known_hosts.Set(saved_hosts_);
  }

  bool InitFolder(VavoFolder& folder, const std::string& path) {
    return folder.InitWithKey(path, path, UnmanagedFolderKey::Create(secret_), {}, nullptr, false,
                              kNoControllerKind, false, 0x0102030405060708ull);
  }
  static std::string Saved(const BaseTransfer& transfer) {
    VavoSerializer out;
    EXPECT_TRUE(transfer.Serialize(out));
    ByteVector bytes;
    EXPECT_EQ(out.CopyTo(&bytes), 0);
    return AsText(bytes);
  }
  // The network and timing values a service folder runs with.
  static void ExpectServiceNetwork(const TransferSettings& settings, const std::string& known_hosts) {
    EXPECT_FALSE(settings.Get<bool>(kFolderDefaultsUseRelay));
    EXPECT_TRUE(settings.Get<bool>(kFolderDefaultsUseTracker));
    EXPECT_EQ(settings.Get<int32_t>(kFolderDefaultsLanDiscoveryMode), 3);
    EXPECT_EQ(settings.Get<std::string>(kFolderDefaultsKnownHosts), known_hosts);
    EXPECT_EQ(settings.Get<int32_t>(kResetFileErrorInterval), 10);
    EXPECT_EQ(settings.Get<int32_t>(kStateNotifyInterval), 1);
  }

  CoreLock lock_;
  FakeClock clock_;
  ScopedLogMask mask_{0x8000};
  CaptureLog log_;
  TempDir dir_;
  FakeTransferHost host_;
  std::shared_ptr<TransferSettings> global_settings_ = std::make_shared<TransferSettings>(nullptr);
  RunContext creator_{SettingsView(g_main_settings)};
  const std::string secret_ = *VavoSecret::GenerateReadWrite();
  const uint8_t saved_relay_ = g_main_settings.service_folders_use_relay.load();
  const uint8_t saved_tracker_ = g_main_settings.service_folders_use_tracker.load();
  const uint8_t saved_lan_ = g_main_settings.service_folders_use_lan_broadcast.load();
  const std::optional<std::string> saved_hosts_ = g_main_settings.service_folders_known_hosts.Get();
};

TEST_F(ServiceFolderTest, TheNetworkComesFromTheServiceGlobalsAtEveryStartNeverFromTheRecord) {
  ServiceFolder folder(creator_);
  ASSERT_TRUE(InitFolder(folder, dir_.Path("service")));
  TransferSettings& settings = *folder.GetSettings();
  ExpectServiceNetwork(settings, "");
  EXPECT_FALSE(settings.Get<bool>(kLazyIndexing));
  EXPECT_EQ(settings.Get<int32_t>(kPosixFsAclMode), 0);
  EXPECT_EQ(settings.Get<int32_t>(kWindowsFsAclMode), 0);
  EXPECT_FALSE(settings.SetByIndex<bool>(kLazyIndexing, true));
  EXPECT_FALSE(settings.SetByIndex<int32_t>(kPosixFsAclMode, 1));
  // The network values are ordinary ones: the folder may change them until
  // its next start.
  EXPECT_TRUE(settings.SetByIndex<bool>(kFolderDefaultsUseRelay, true));
  EXPECT_TRUE(settings.SetByIndex<int32_t>(kFolderDefaultsLanDiscoveryMode, 0));
  EXPECT_TRUE(settings.SetByIndex<std::string>(kFolderDefaultsKnownHosts, "192.0.2.7:4000"));
  const std::string saved = Saved(folder);

  g_main_settings.service_folders_known_hosts.Set(std::string("198.51.100.1:3000"));
  ServiceFolder restored(creator_);
  ASSERT_TRUE(restored.LoadFolderState(ParseDict(saved), {}, nullptr));
  ExpectServiceNetwork(*restored.GetSettings(), "198.51.100.1:3000");
  EXPECT_TRUE(restored.IgnoresGlobalPause());
}

TEST_F(ServiceFolderTest, AValueFixedAboveIsKeptAndLoggedTheOthersAreStillSet) {
  global_settings_->SetByIndex<bool>(kLazyIndexing, true, true);
  global_settings_->SetByIndex<int32_t>(kStateNotifyInterval, 30, true);
  ServiceFolder folder(creator_);
  ASSERT_TRUE(InitFolder(folder, dir_.Path("service")));
  const TransferSettings& settings = *folder.GetSettings();
  EXPECT_TRUE(log_.Contains("Settings: \"lazy_indexing\" is RO, has not been changed"));
  EXPECT_TRUE(log_.Contains("Settings: \"state_notify_interval\" is RO, has not been changed"));
  EXPECT_TRUE(settings.Get<bool>(kLazyIndexing));
  EXPECT_EQ(settings.Get<int32_t>(kStateNotifyInterval), 30);
  EXPECT_EQ(settings.Get<int32_t>(kPosixFsAclMode), 0);
  EXPECT_EQ(settings.Get<int32_t>(kWindowsFsAclMode), 0);
  EXPECT_EQ(settings.Get<int32_t>(kResetFileErrorInterval), 10);
  EXPECT_FALSE(settings.Get<bool>(kFolderDefaultsUseRelay));
}

TEST_F(ServiceFolderTest, AGlobalPauseHoldsBackAPlainFolderButNotAServiceFolder) {
  host_.pause_source = true;
  VavoFolder plain(creator_);
  ServiceFolder service(creator_);
  ASSERT_TRUE(InitFolder(plain, dir_.Path("plain")));
  ASSERT_TRUE(InitFolder(service, dir_.Path("service")));
  EXPECT_TRUE(plain.GetFolderState()->IsPausedBy(FolderState::kAnyPauseReason));
  EXPECT_FALSE(service.GetFolderState()->IsPausedBy(FolderState::kAnyPauseReason));
  EXPECT_FALSE(plain.IgnoresGlobalPause());
}

}  // namespace service_folder_test
}  // namespace zuza
