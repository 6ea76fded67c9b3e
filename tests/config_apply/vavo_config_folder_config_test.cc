#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/vavo_config.h"
#include "config_apply/vavo_config_apply_fixture.h"
#include "folder_config/folder_config.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"

namespace zuza {
namespace {

TEST_F(VavoConfigApplyTest, ServerListsOfTheFileBecomeTheDefaultFolderConfig) {
  ASSERT_TRUE(Load(R"({"folder_config": {
    "trackers": [{"addr": "192.0.2.10:4000", "addr6": "[2001:db8::10]:4000"}],
    "relays": [{"addr": "192.0.2.20:3000"}, {"addr": "192.0.2.21:3001"}]
  }})"))
      << config_.error;
  applier_.Apply(/*first_run=*/false);
  EXPECT_TRUE(log_.Contains("FolderConfig: Setting new default folder config"));

  const std::shared_ptr<FolderConfig> applied = FolderConfig::GetDefault();
  ASSERT_NE(applied, nullptr);
  EXPECT_EQ(applied->kind(), FolderConfig::Kind::kDefaultFile);
  EXPECT_TRUE(applied->loaded());
  EXPECT_EQ(applied->refresh(), 0) << "never requested from a configuration host";
  ASSERT_EQ(applied->GetTrackers().size(), 1u);
  EXPECT_EQ(int{applied->GetTrackers().entries()[0].ipv4.port}, 4000);
  EXPECT_EQ(applied->relays().size(), 2u);
  EXPECT_TRUE(applied->mobile_push_proxies().empty());
  EXPECT_EQ(FolderConfig::GetOrCreate("cfg.example.org", SettingsView(g_main_settings)), applied)
      << "it serves every host";

  // A console's configuration cannot replace it.
  auto console = std::make_shared<FolderConfig>(SettingsView(g_main_settings));
  console->Init(FolderConfig::Kind::kDefaultSet);
  console->SetLists(ServerList(), ServerList(), ServerList());
  EXPECT_FALSE(FolderConfig::SetDefault(console));
  EXPECT_EQ(FolderConfig::GetDefault(), applied);

  // A reload naming other servers replaces it; one naming none leaves it.
  VavoConfig reload;
  ASSERT_TRUE(reload.LoadFile(dir_.WriteFile("reload.conf", R"({"folder_config": {
    "mobile_push_proxies": [{"addr": "192.0.2.30:443"}]}})")))
      << reload.error;
  VavoConfigApplier(reload).Apply(/*first_run=*/false);
  const std::shared_ptr<FolderConfig> reloaded = FolderConfig::GetDefault();
  ASSERT_NE(reloaded, applied);
  EXPECT_TRUE(reloaded->GetTrackers().empty());
  EXPECT_TRUE(reloaded->IsMobilePushProxy(SockAddr::Parse("192.0.2.30:443")));

  VavoConfig without_lists;
  ASSERT_TRUE(without_lists.LoadFile(dir_.WriteFile("plain.conf", R"({"device_name": "d"})")));
  log_.Clear();
  VavoConfigApplier(without_lists).Apply(/*first_run=*/false);
  EXPECT_EQ(FolderConfig::GetDefault(), reloaded);
  EXPECT_FALSE(log_.Contains("FolderConfig:"));
}

TEST_F(VavoConfigApplyTest, NoServerListsMakeNoDefaultFolderConfig) {
  applier_.Apply(/*first_run=*/true);
  EXPECT_EQ(FolderConfig::GetDefault(), nullptr);
  ASSERT_TRUE(Load(R"({"folder_config": {"trackers": [], "relays": []}})")) << config_.error;
  applier_.Apply(/*first_run=*/false);
  EXPECT_EQ(FolderConfig::GetDefault(), nullptr);
  EXPECT_FALSE(log_.Contains("FolderConfig:"));
}

}  // namespace
}  // namespace zuza
