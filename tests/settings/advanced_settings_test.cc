#include "settings/advanced_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "global_settings_test.h"
#include "settings/setting_ops.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

class AdvancedSettingsTest : public GlobalSettingsTest {
 protected:
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    AdvancedSettings::Instance().Clear();
  }
  void TearDown() override { AdvancedSettings::Instance().Clear(); }

  AdvancedSettings& registry_ = AdvancedSettings::Instance();
};

TEST_F(AdvancedSettingsTest, TheEightyNamesInTableOrder) {
  const std::vector<std::string> expected = {
      "share_file_ttl",
      "files_default_path",
      "folders_storage_path",
      "downloads_folder_path",
      "user_profile_folder_path",
      "home_folder_path",
      "md_update_interval",
      "send_statistics",
      "disable_remove_from_all_devices",
      "md_device_expiration_time",
      "vendor",
      "check_update",
      "initial_install_version",
      "tracker_mode",
      "service_folders.use_relay",
      "service_folders.use_tracker",
      "service_folders.use_lan_broadcast",
      "service_folders.known_hosts",
      "peer_expiration_days",
      "log_size",
      "free_space_warning_threshold",
      "log_ttl",
      "profiler_enabled",
      "vavo_state_with_peer_interval",
      "request_availability_interval",
      "config_refresh_interval",
      "agent_resources_update_interval",
      "agent_status_update_interval",
      "config_save_interval",
      "disk_low_priority",
      "diskio_cache_limit",
      "hashing_memory_limit",
      "worker_threads_count",
      "show_service_disk_thread",
      "enable_warning_no_source",
      "upnp_cached_host",
      "net.enable_api",
      "net.disable_ipv4",
      "net.disable_ipv6",
      "net.disable_incoming_ipv6",
      "net.allow_lan_connections",
      "net.enable_utp2",
      "net.utp2_limit",
      "net.utp2_congestion",
      "net.utp2_max_rate",
      "net.utp2_initial_rate",
      "net.utp2_rtt_correction",
      "net.utp2_min_rate",
      "net.utp2_max_loss",
      "rate_limit_local_peers",
      "bind_interface",
      "use_only_bind_interface",
      "external_port",
      "allow_untrusted_https",
      "max_packet_size",
      "pex",
      "max_chunk_size",
      "choke_peers",
      "peer_max_queue",
      "peer_min_queue",
      "peer_max_active_downloads",
      "partial_piece_ttl",
      "max_torrent_metadata_size",
      "transfer_peers_limit",
      "max_active_downloads",
      "max_active_uploads",
      "max_file_size_for_versioning",
      "folder_rescan_interval",
      "vavo_max_time_diff",
      "ignore_mtime_assign_errors",
      "enable_placeholders",
      "advanced_preallocate",
      "unbuffered_io",
      "managed_selective_vavo",
      "direct_torrent_max_file_size",
      "max_running_scripts",
      "vavo_trash_ttl",
      "agent_stats_update_interval",
      "collect_stats",
      "vostrel_cpu_max_cache_size",
  };
  ASSERT_EQ(expected.size(), 80u);
  std::vector<std::string> names;
  for (GlobalSettingId id : registry_.ids()) names.push_back(GetSettingEntry(id)->name);
  EXPECT_EQ(names, expected);
  for (const std::string& name : expected) EXPECT_TRUE(registry_.IsAdvancedKey(name.c_str())) << name;
  EXPECT_FALSE(registry_.IsAdvancedKey("webui.port"));
  EXPECT_FALSE(registry_.IsAdvancedKey("PEX"));
  EXPECT_FALSE(registry_.IsAdvancedKey(nullptr));
}

TEST_F(AdvancedSettingsTest, JsonTypeFollowsTheSettingType) {
  using JsonType = AdvancedSettings::JsonType;
  EXPECT_EQ(registry_.JsonTypeOf("files_default_path"), JsonType::kString);
  EXPECT_EQ(registry_.JsonTypeOf("tracker_mode"), JsonType::kString);
  EXPECT_EQ(registry_.JsonTypeOf("send_statistics"), JsonType::kBoolean);
  EXPECT_EQ(registry_.JsonTypeOf("share_file_ttl"), JsonType::kInteger);
  EXPECT_EQ(registry_.JsonTypeOf("diskio_cache_limit"), JsonType::kInteger);  // int64
  EXPECT_EQ(registry_.JsonTypeOf("upnp_cached_host"), JsonType::kInteger);    // ctext
  EXPECT_EQ(registry_.JsonTypeOf("webui.port"), std::nullopt);
}

TEST_F(AdvancedSettingsTest, OnlyAdvancedNamesAreCollected) {
  EXPECT_FALSE(registry_.AddText("webui.port", "9000"));
  EXPECT_FALSE(registry_.AddInteger("install_time", 5));
  EXPECT_FALSE(registry_.AddBoolean("share_file_ttl", true));  // not a bool setting
  EXPECT_FALSE(registry_.AddBoolean("no_such_setting", true));
  registry_.Apply(AdvancedSettings::Mark::kReadOnly);
  EXPECT_EQ(Value("webui.port"), "8888");
  EXPECT_EQ(Value("install_time"), "0");
  EXPECT_FALSE(IsSettingReadOnly("share_file_ttl"));
}

TEST_F(AdvancedSettingsTest, ApplySetsAndMarksReadOnly) {
  EXPECT_TRUE(registry_.AddBoolean("pex", false));
  EXPECT_TRUE(registry_.AddInteger("share_file_ttl", 30));
  EXPECT_TRUE(registry_.AddInteger("upnp_cached_host", 42));
  EXPECT_TRUE(registry_.AddText("net.utp2_congestion", "const"));
  registry_.Apply(AdvancedSettings::Mark::kReadOnly);
  EXPECT_EQ(Value("pex"), "false");
  EXPECT_EQ(Value("share_file_ttl"), "30");
  EXPECT_EQ(Value("upnp_cached_host"), "42");
  EXPECT_EQ(Value("net.utp2_congestion"), "const");
  for (const char* name : {"pex", "share_file_ttl", "upnp_cached_host", "net.utp2_congestion"}) {
    EXPECT_TRUE(IsSettingReadOnly(name)) << name;
  }
  EXPECT_FALSE(IsSettingReadOnly("choke_peers"));
}

TEST_F(AdvancedSettingsTest, AChangeFromAUserInterfaceStaysChangeable) {
  EXPECT_TRUE(registry_.AddBoolean("pex", false));
  EXPECT_TRUE(registry_.AddInteger("share_file_ttl", 30));
  registry_.Apply(AdvancedSettings::Mark::kChangeable);
  EXPECT_EQ(Value("pex"), "false");
  EXPECT_EQ(Value("share_file_ttl"), "30");
  EXPECT_FALSE(IsSettingReadOnly("pex"));
  EXPECT_FALSE(IsSettingReadOnly("share_file_ttl"));
}

TEST_F(AdvancedSettingsTest, TheListedSettingsAreTheAdvancedOnesOfTheWritableList) {
  const std::vector<GlobalSettingId>& listed = registry_.readable_ids();
  ASSERT_EQ(listed.size(), 26u);
  EXPECT_STREQ(GetSettingEntry(listed.front())->name, "share_file_ttl");
  EXPECT_STREQ(GetSettingEntry(listed.back())->name, "vavo_trash_ttl");
  EXPECT_GT(registry_.ids().size(), listed.size());
  for (GlobalSettingId id : listed) {
    EXPECT_NE(std::find(registry_.ids().begin(), registry_.ids().end(), id), registry_.ids().end());
  }
}

TEST_F(AdvancedSettingsTest, RefusedValueIsLoggedAndLeavesTheCurrentOne) {
  CaptureLog log;
  EXPECT_TRUE(registry_.AddInteger("share_file_ttl", 2000));
  EXPECT_TRUE(registry_.AddText("tracker_mode", "LB"));
  registry_.Apply(AdvancedSettings::Mark::kReadOnly);
  EXPECT_EQ(Value("share_file_ttl"), "3");
  EXPECT_EQ(Value("tracker_mode"), "lb");
  EXPECT_FALSE(IsSettingReadOnly("share_file_ttl"));
  EXPECT_TRUE(log.Contains(
      "AdvancedSettings: Ignored invalid value \"2000\" for \"share_file_ttl\". Current value is \"3\""));
  EXPECT_TRUE(log.Contains(
      "AdvancedSettings: Ignored invalid value \"LB\" for \"tracker_mode\". Current value is \"lb\""));
}

TEST_F(AdvancedSettingsTest, LaterValuesWinAndValuesStayCollected) {
  registry_.AddText("tracker_mode", "ha");
  registry_.AddText("tracker_mode", "nonsense");  // refused: "ha" stays
  registry_.AddInteger("log_ttl", 1);
  registry_.AddInteger("log_ttl", 9);
  registry_.Apply(AdvancedSettings::Mark::kReadOnly);
  EXPECT_EQ(Value("tracker_mode"), "ha");
  EXPECT_EQ(Value("log_ttl"), "9");

  // A second pass applies the same values again.
  ASSERT_TRUE(SetSettingFromText(Id("log_ttl"), "7"));
  registry_.Apply(AdvancedSettings::Mark::kReadOnly);
  EXPECT_EQ(Value("log_ttl"), "9");

  registry_.Clear();
  ASSERT_TRUE(SetSettingFromText(Id("log_ttl"), "7"));
  registry_.Apply(AdvancedSettings::Mark::kReadOnly);
  EXPECT_EQ(Value("log_ttl"), "7");
}

}  // namespace

}  // namespace zuza
