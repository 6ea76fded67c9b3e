#include "torrent/session_network.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "base/exit_status.h"
#include "core/main_thread_queue.h"
#include "net/bandwidth_channel.h"
#include "net/network_thread.h"
#include "net/socket_stats.h"
#include "settings/settings_values.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"

namespace zuza {
namespace {

class SessionNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_upload_ = g_main_settings.max_ul_rate.load();
    saved_download_ = g_main_settings.max_dl_rate.load();
  }
  void TearDown() override {
    StopSessionNetwork();
    g_main_settings.max_ul_rate.store(saved_upload_);
    g_main_settings.max_dl_rate.store(saved_download_);
    SetQuitRequested(false);
  }

  int32_t saved_upload_ = 0;
  int32_t saved_download_ = 0;
};

TEST_F(SessionNetworkTest, StartsOnceAndStopsWithItsLogLine) {
  CaptureLog log;
  StartSessionNetwork(nullptr);
  ASSERT_TRUE(IsNetworkThreadRunning());
  BandwidthChannel* channel = GetNetworkBandwidthChannel();
  StartSessionNetwork(nullptr);
  EXPECT_EQ(GetNetworkBandwidthChannel(), channel);
  StopSessionNetwork();
  EXPECT_FALSE(IsNetworkThreadRunning());
  EXPECT_TRUE(log.Contains("Stopping network threads"));
  log.Clear();
  StopSessionNetwork();
  EXPECT_FALSE(log.Contains("Stopping network threads"));
}

TEST_F(SessionNetworkTest, ATickPostsTheMainThreadTickAndAppliesTheLimits) {
  CreateMainThreadQueue();
  FakeClock clock;
  g_main_settings.max_ul_rate.store(100);
  g_main_settings.max_dl_rate.store(0);
  StartSessionNetwork(nullptr);
  BandwidthChannel* channel = GetNetworkBandwidthChannel();
  SocketStats* entry = channel->AddSocket(false, true, true);
  EXPECT_FALSE(entry->UploadAllowance(1).has_value());
  // The loop has read its start time once a task has run.
  std::promise<void> loop_started;
  ASSERT_TRUE(Network_PostTask([&] { loop_started.set_value(); }));
  loop_started.get_future().wait();

  clock.AdvanceMilliseconds(1000);
  MainThreadMessage message{};
  ASSERT_TRUE(TakeMainThreadMessage(&message));
  EXPECT_EQ(message.id, kMainThreadTick);
  // The tick handed 100 KiB/s to the channel before it posted: the upload
  // side is limited now, the download side stays unlimited.
  EXPECT_TRUE(entry->UploadAllowance(1).has_value());
  EXPECT_FALSE(entry->DownloadAllowance().has_value());
  channel->RemoveSocket(entry);
  StopSessionNetwork();
}

}  // namespace
}  // namespace zuza
