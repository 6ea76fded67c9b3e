#include "torrent/session_network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <optional>

#include "base/exit_status.h"
#include "core/main_thread_queue.h"
#include "net/bandwidth_channel.h"
#include "net/connection_pool.h"
#include "net/data_pipe.h"
#include "net/network_thread.h"
#include "net/socket_stats.h"
#include "settings/settings_values.h"
#include "support/capture_log.h"
#include "platform/unique_fd.h"
#include "support/fake_clock.h"

namespace zuza {
namespace {

class SessionNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_upload_ = g_main_settings.max_ul_rate.load();
    saved_download_ = g_main_settings.max_dl_rate.load();
    saved_bind_port_ = g_main_settings.bind_port.load();
    saved_no_ipv6_ = g_main_settings.net_disable_incoming_ipv6.load();
  }
  void TearDown() override {
    StopSessionNetwork();
    g_main_settings.max_ul_rate.store(saved_upload_);
    g_main_settings.max_dl_rate.store(saved_download_);
    g_main_settings.bind_port.store(saved_bind_port_);
    g_main_settings.net_disable_incoming_ipv6.store(saved_no_ipv6_);
    SetQuitRequested(false);
  }

  int32_t saved_upload_ = 0;
  int32_t saved_download_ = 0;
  int32_t saved_bind_port_ = 0;
  uint8_t saved_no_ipv6_ = 0;
};

// A TCP socket of the family bound to the loopback address and the port
// (0: any); listening when asked.
UniqueFd BoundSocket(int family, uint16_t port, bool listening) {
  UniqueFd fd(socket(family, SOCK_STREAM, 0));
  int one = 1;
  setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int bound = -1;
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bound = bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    bound = bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (bound != 0 || (listening && listen(fd.Get(), 4) != 0)) return UniqueFd();
  return fd;
}

uint16_t PortOf(const UniqueFd& fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  return address.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port)
                                      : ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port);
}

// Whether a connection to the loopback address of the family and the port
// is taken.
bool Connects(int family, uint16_t port) {
  UniqueFd fd(socket(family, SOCK_STREAM, 0));
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(port);
  return connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// A port that was free a moment ago.
uint16_t FreePort() {
  UniqueFd probe = BoundSocket(AF_INET, 0, false);
  return PortOf(probe);
}

TEST_F(SessionNetworkTest, ListenersTakeTheConfiguredPortOnBothFamiliesAndCloseAtStop) {
  const uint16_t port = FreePort();
  g_main_settings.bind_port.store(port);
  g_main_settings.net_disable_incoming_ipv6.store(0);
  StartSessionNetwork(nullptr);
  EXPECT_EQ(g_main_settings.actual_bind_port.load(), port);
  EXPECT_TRUE(Connects(AF_INET, port));
  EXPECT_TRUE(Connects(AF_INET6, port));
  StopSessionNetwork();
  EXPECT_FALSE(Connects(AF_INET, port));
  EXPECT_FALSE(Connects(AF_INET6, port));
}

TEST_F(SessionNetworkTest, ABusyPortMovesBothListenersToTheNextOne) {
  struct Case {
    const char* name;
    int busy_family;
    bool ipv6;
  };
  const Case cases[] = {
      {"IPv4 taken", AF_INET, true},
      {"IPv6 taken", AF_INET6, true},
      {"IPv4 taken, no incoming IPv6", AF_INET, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A port whose neighbour is free too, with the first held by a listener
    // of one family.
    UniqueFd busy;
    uint16_t port = 0;
    for (int i = 0; i < 50 && port == 0; ++i) {
      busy = BoundSocket(c.busy_family, 0, true);
      const uint16_t candidate = PortOf(busy);
      UniqueFd next = BoundSocket(AF_INET, static_cast<uint16_t>(candidate + 1), false);
      UniqueFd next6 = BoundSocket(AF_INET6, static_cast<uint16_t>(candidate + 1), false);
      if (candidate < 65535 && next.IsValid() && next6.IsValid()) port = candidate;
    }
    ASSERT_NE(port, 0);
    g_main_settings.bind_port.store(port);
    g_main_settings.net_disable_incoming_ipv6.store(c.ipv6 ? 0 : 1);
    StartSessionNetwork(nullptr);
    EXPECT_EQ(g_main_settings.actual_bind_port.load(), port + 1);
    EXPECT_TRUE(Connects(AF_INET, static_cast<uint16_t>(port + 1)));
    EXPECT_EQ(Connects(AF_INET6, static_cast<uint16_t>(port + 1)), c.ipv6);
    StopSessionNetwork();
  }
}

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

// A connection whose teardown, once started, goes on until the test opens
// its gate.
class SlowTeardownPipe : public DataPipe {
 public:
  SlowTeardownPipe(DataPipe& prototype, std::promise<void>* started, std::shared_future<void> gate)
      : DataPipe(prototype, SockAddr(), TRANSPORT::TCP, false), started_(started), gate_(std::move(gate)) {}
  ~SlowTeardownPipe() override {
    started_->set_value();
    // Bounded: a gate never opened fails the test, not the run.
    gate_.wait_for(std::chrono::seconds(60));
  }

 private:
  std::promise<void>* const started_;
  std::shared_future<void> gate_;
};

// Stopping the network also finishes the connection pool's teardown: no
// stack is still being freed on the pool's thread once it returns, as the
// process may be exiting then.
TEST_F(SessionNetworkTest, StoppingWaitsForTheTeardownOfReleasedConnections) {
  StartSessionNetwork(nullptr);
  std::promise<void> started;
  std::promise<void> gate;
  std::shared_ptr<SlowTeardownPipe> connection =
      ConnectionPool::Instance().MakeConnection<SlowTeardownPipe>(&started, gate.get_future().share());
  ASSERT_NE(connection, nullptr);
  connection->SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
  connection.reset();
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  std::future<void> stopped = std::async(std::launch::async, [] { StopSessionNetwork(); });
  // Cannot return while the teardown is held; the wait only bounds how long
  // a wrong early return has to show.
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  gate.set_value();
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

}  // namespace
}  // namespace zuza
