#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "settings/setting_ids.h"
#include "settings/setting_ops.h"
#include "settings/settings_registry.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "udp_transport/udp_quota.h"
#include "udp_transport/udp_transport_config.h"

namespace zuza {
namespace {

int64_t OptionValue(const UdpTransportConfig& config, int option) {
  for (const auto& [number, value] : config.utp2_options) {
    if (number == option) return value;
  }
  ADD_FAILURE() << "option " << option << " not set";
  return -1;
}

// The global net.utp2_ settings at their defaults.
void ResetUtp2Settings() {
  for (const char* name : {"net.utp2_congestion", "net.utp2_max_rate", "net.utp2_initial_rate",
                           "net.utp2_rtt_correction", "net.utp2_min_rate", "net.utp2_max_loss"}) {
    ASSERT_TRUE(ResetSettingToDefault(FindSettingId(name))) << name;
  }
}

class UdpTransportConfigTest : public ::testing::Test {
 protected:
  UdpTransportConfigTest() {
    RegisterSettings(settings_.get());
    ResetUtp2Settings();
  }
  ~UdpTransportConfigTest() override { ResetUtp2Settings(); }

  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(nullptr);
};

TEST_F(UdpTransportConfigTest, CongestionNameChoosesConstOrCubic) {
  const struct {
    const char* name;
    int64_t option;
  } cases[] = {{"const", 1}, {"cubic", 3}, {"linear", 3}, {"wan", 3}};
  for (const auto& c : cases) {
    g_main_settings.net_utp2_congestion.Set(std::string(c.name));
    EXPECT_EQ(OptionValue(ReadUdpTransportConfig(*settings_, SettingsView(g_main_settings)), 27), c.option)
        << c.name;
  }
}

TEST_F(UdpTransportConfigTest, DefaultsGiveTheDocumentedLimits) {
  UdpTransportConfig config = ReadUdpTransportConfig(*settings_, SettingsView(g_main_settings));
  EXPECT_EQ(config.foreign_ring_limit, 3600u);
  EXPECT_EQ(config.ipv4_mtu, 1500);
  EXPECT_EQ(config.ipv6_mtu, 1500);
  EXPECT_TRUE(config.enable_mmsg);
  EXPECT_FALSE(config.enable_utp3);
  EXPECT_EQ(config.socket_config.nagle_delay_max, 100000u);
  EXPECT_EQ(config.socket_config.rtt_sample_period_usec, 500000u);
  EXPECT_EQ(config.context_config.expected_send_duration, 1000u);
  EXPECT_EQ(config.context_config.max_socket_threads, 1u);
  EXPECT_EQ(OptionValue(config, 21), 125829120);
  EXPECT_EQ(OptionValue(config, 25), 50);

  UdpQuotaData send;
  UdpQuotaData receive;
  ApplyQuotaLimits(config, send, receive);
  EXPECT_EQ(send.limit(), 6990506u);
  EXPECT_EQ(receive.limit(), 6990506u);
  EXPECT_EQ(config.socket_config.syn_ack_value, 6990u);
}

TEST_F(UdpTransportConfigTest, QuotaLimitsUseTheSmallerMtu) {
  settings_->SetByIndex<int32_t>(kNetUdpIpv4Mtu, 1400);
  settings_->SetByIndex<int32_t>(kNetSpeedHardLimitKbps, 1000);
  UdpTransportConfig config = ReadUdpTransportConfig(*settings_, SettingsView(g_main_settings));
  UdpQuotaData send;
  UdpQuotaData receive;
  ApplyQuotaLimits(config, send, receive);
  EXPECT_EQ(send.limit(), 714u);  // 1,000,000 / 1400
  EXPECT_EQ(receive.limit(), 714u);

  settings_->SetByIndex<int32_t>(kNetUdpIpv4Mtu, 1500);
  config = ReadUdpTransportConfig(*settings_, SettingsView(g_main_settings));
  ApplyQuotaLimits(config, send, receive);
  EXPECT_EQ(send.limit(), 666u);
  EXPECT_EQ(config.socket_config.syn_ack_value, 0u);
}

TEST_F(UdpTransportConfigTest, UnusableValuesAreReplaced) {
  settings_->SetByIndex<int32_t>(kNetUdpIpv4Mtu, 575);
  settings_->SetByIndex<int32_t>(kNetUdpIpv6Mtu, 1279);
  settings_->SetByIndex<int32_t>(kNetUtp3SpeedPerWorker, 0);
  settings_->SetByIndex<TransferSettings::Duration>(kNetUtp3RttSamplePeriodUsec, TransferSettings::Duration(0));
  UdpTransportConfig config = ReadUdpTransportConfig(*settings_, SettingsView(g_main_settings));
  EXPECT_EQ(config.ipv4_mtu, 1500);
  EXPECT_EQ(config.ipv6_mtu, 1500);
  EXPECT_EQ(config.context_config.speed_per_worker, Utp3::kDefaultContextConfig.speed_per_worker);
  EXPECT_EQ(config.socket_config.rtt_sample_period_usec, Utp3::kDefaultSocketConfig.rtt_sample_period_usec);

  settings_->SetByIndex<int32_t>(kNetUdpIpv4Mtu, 576);
  settings_->SetByIndex<int32_t>(kNetUdpIpv6Mtu, 1280);
  config = ReadUdpTransportConfig(*settings_, SettingsView(g_main_settings));
  EXPECT_EQ(config.ipv4_mtu, 576);
  EXPECT_EQ(config.ipv6_mtu, 1280);
}

TEST_F(UdpTransportConfigTest, SocketThreadsStayInRangeAndCapSendThreads) {
  const struct {
    bool utp3;
    int32_t threads;
    uint64_t expected;
  } cases[] = {{false, 0, 1}, {false, 10, 10}, {false, 11, 10}, {true, 0, 1}, {true, 7, 7}, {true, 8, 7}};
  for (const auto& c : cases) {
    settings_->SetByIndex<bool>(kNetEnableUtp3, c.utp3);
    settings_->SetByIndex<int32_t>(kNetUtp3MaxSocketThreads, c.threads);
    settings_->SetByIndex<int32_t>(kNetUtp3MaxSendThreads, 4);
    const UdpTransportConfig config = ReadUdpTransportConfig(*settings_, SettingsView(g_main_settings));
    EXPECT_EQ(config.context_config.max_socket_threads, c.expected) << c.utp3 << " " << c.threads;
    EXPECT_EQ(config.socket_config.max_send_threads, std::min<uint64_t>(4, c.expected));
  }
}

TEST(UdpQuotaDataTest, NoLimitRefillsAtTheUnlimitedRate) {
  UdpQuotaData quota;
  quota.SetLimit(0, 1500);
  EXPECT_EQ(quota.limit(), 0u);
  quota.ResetRefillClock();
  quota.Refill();  // counts 10 ms
  EXPECT_EQ(UdpQuotaData::Available(*quota.own_share()), UdpQuotaData::kUnlimitedRate / 100);

  UdpQuotaData limited;
  limited.SetLimit(1000, 1500);
  limited.ResetRefillClock();
  limited.Refill();
  EXPECT_EQ(UdpQuotaData::Available(*limited.own_share()), 6u);  // 666 per second, 10 ms
  EXPECT_EQ(UdpQuotaData::Take(*limited.own_share(), 10), 6u);
  EXPECT_EQ(UdpQuotaData::Available(*limited.own_share()), 0u);
}

}  // namespace
}  // namespace zuza
