#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/sockaddr.h"
#include "net/network_thread.h"
#include "net/udp_log.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "udp_transport/udp_socket_manager.h"
#include "udp_transport/udp_test_peer.h"
#include "utp3/packet_format.h"

namespace zuza {
namespace {

using Datagram = std::vector<uint8_t>;

// A first-generation header of that type (0 data, 4 SYN) for connection id.
Datagram UtpPacket(uint8_t type, uint16_t connection_id) {
  Datagram bytes(20, 0);
  bytes[0] = static_cast<uint8_t>(type << 4 | 1);
  bytes[2] = static_cast<uint8_t>(connection_id >> 8);
  bytes[3] = static_cast<uint8_t>(connection_id);
  bytes[12] = 0x10;  // a window
  return bytes;
}

// A second-generation header: 0x03 data, 0x43 connect.
Datagram Utp2Packet(uint8_t first, uint32_t connection_id) {
  Datagram bytes(12, 0);
  bytes[0] = first;
  bytes[2] = static_cast<uint8_t>(connection_id >> 8);
  bytes[3] = static_cast<uint8_t>(connection_id);
  bytes[7] = 9;  // a sequence number
  return bytes;
}

Datagram Utp3Syn(uint16_t connection_id) {
  Utp3::PacketHeader header;
  header.set_type(Utp3::PktType::Syn);
  header.set_connection_id(connection_id);
  header.set_sequence_number(1);
  header.set_length(1400);
  return Datagram(header.bytes().begin(), header.bytes().end());
}

// Waits, in bounded steps, until done holds.
template <typename Fn>
bool WaitFor(Fn done) {
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// Keeps every connection it accepts.
class KeepingListener final : public Utp3::ISocketEventHandler {
 public:
  void OnData(std::span<Utp3::RecvChunk> chunks) override { discard_.OnData(chunks); }
  void OnWritable() override {}
  void OnError(int32_t, std::string_view) override {}
  void OnAccept(const Utp3::SockAddr&, const std::shared_ptr<Utp3::ISocket>& socket) override {
    accepted_.push_back(socket);
  }
  void OnClose() override {}

 private:
  Utp3::DummyEventHandler discard_;
  std::vector<std::shared_ptr<Utp3::ISocket>> accepted_;
};

class UDPSocketManagerTest : public ::testing::Test {
 protected:
  UDPSocketManagerTest() { RegisterSettings(settings_.get()); }
  ~UDPSocketManagerTest() override {
    if (manager_) manager_->Close();
  }

  void Start(UDPSocketManager::Options options = {}) {
    manager_ =
        std::make_unique<UDPSocketManager>(settings_, SettingsView(g_main_settings), std::move(options));
    SockAddr loopback;
    loopback.SetIPv4(INADDR_LOOPBACK, 0);
    ASSERT_EQ(manager_->Listen(loopback), 0);
    ASSERT_GT(manager_->GetLocalPort(), 0);
    port_ = static_cast<uint16_t>(manager_->GetLocalPort());
    ASSERT_TRUE(WaitFor([&] { return manager_->running(); }));
  }
  void Send(const Datagram& bytes) { ASSERT_TRUE(peer_.SendTo(port_, bytes)); }
  // The next datagram the peer gets, after sending a first-generation data
  // packet for no connection as a marker: what arrives before its reset was
  // the answer to what was sent before it.
  std::optional<Datagram> AnswerBeforeMarker() {
    Send(UtpPacket(0, 0x7777));
    std::optional<Datagram> first = peer_.Receive();
    if (!first || !IsMarkerReset(*first)) {
      std::optional<Datagram> marker = peer_.Receive();
      EXPECT_TRUE(marker && IsMarkerReset(*marker));
      return first;
    }
    return std::nullopt;
  }
  static bool IsMarkerReset(const Datagram& bytes) {
    return bytes.size() == 20 && bytes[0] == 0x31 && bytes[2] == 0x77 && bytes[3] == 0x77;
  }

  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(nullptr);
  std::unique_ptr<UDPSocketManager> manager_;
  UdpTestPeer peer_;
  uint16_t port_ = 0;
};

TEST_F(UDPSocketManagerTest, OnePortServesEveryTransportAndCountsTheRest) {
  Start();
  // Data for no connection: a 20-byte reset of the first generation.
  Send(UtpPacket(0, 0x1234));
  const std::optional<Datagram> reset = peer_.Receive();
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->size(), 20u);
  EXPECT_EQ((*reset)[0], 0x31);

  // Second-generation data for no connection: a 12-byte reset.
  Send(Utp2Packet(0x03, 0x2345));
  const std::optional<Datagram> reset2 = peer_.Receive();
  ASSERT_TRUE(reset2);
  EXPECT_EQ(reset2->size(), 12u);
  EXPECT_EQ((*reset2)[0], 0x33);

  // No transport's: nothing comes back, each is counted.
  Send(Datagram(30, 0x55));
  Send(Datagram(19, 0x01));
  Send(Datagram(11, 0x03));
  // Without a listener the engine hands its Syn on, and nobody answers.
  Send(Utp3Syn(5));
  EXPECT_FALSE(AnswerBeforeMarker());
  EXPECT_TRUE(WaitFor([&] { return manager_->route_counts().utp == 2; }));
  EXPECT_EQ(manager_->route_counts().utp2, 1u);
  EXPECT_EQ(manager_->route_counts().unclaimed, 4u);
}

TEST_F(UDPSocketManagerTest, TheEngineListensWhenEnabled) {
  settings_->SetByIndex<bool>(kNetEnableUtp3, true);
  UDPSocketManager::Options options;
  options.utp3_listener = [](UDPSocketManager&) { return std::make_shared<KeepingListener>(); };
  Start(options);
  Send(Utp3Syn(9));
  // Acknowledgements may come first; the SynAck follows from the send queue.
  bool syn_ack = false;
  for (int i = 0; i < 20 && !syn_ack; ++i) {
    const std::optional<Datagram> answer = peer_.Receive();
    ASSERT_TRUE(answer);
    syn_ack = (*answer)[0] == static_cast<uint8_t>(Utp3::PktType::SynAck);
  }
  EXPECT_TRUE(syn_ack);
  EXPECT_EQ(manager_->route_counts().unclaimed, 0u);
}

TEST_F(UDPSocketManagerTest, AnUnusableFamilyBindsNothingAndStartsNoThread) {
  // The family is turned off in the settings the sockets read.
  MainSettings own;
  own.net_disable_ipv6.store(1);
  Network_SetSettings(SettingsView(own));
  UDPSocketManager manager(settings_, SettingsView(own));
  SockAddr any;
  any.InitAny(true);
  EXPECT_EQ(manager.Listen(any), 0);
  Network_SetSettings(std::nullopt);
  EXPECT_EQ(manager.socket_count(), 0u);
  EXPECT_FALSE(manager.running());
  EXPECT_EQ(manager.GetLocalPort(), -1);
}

TEST_F(UDPSocketManagerTest, ABindFailureLowersTheThreadCounts) {
  settings_->SetByIndex<int32_t>(kNetUtp3MaxSocketThreads, 4);
  settings_->SetByIndex<int32_t>(kNetUtp3MaxSendThreads, 4);
  UDPSocketManager::Options options;
  auto binds = std::make_shared<int>(0);
  options.bind = [binds](WrappedUdpSocket& socket, const SockAddr& address) {
    // The probe, then the set: the third socket fails.
    return ++*binds == 4 ? -1 : socket.Bind(address);
  };
  Start(options);
  EXPECT_EQ(manager_->socket_count(), 2u);
  EXPECT_EQ(manager_->utp3().context_config.max_socket_threads, 2u);
  EXPECT_EQ(manager_->utp3().socket_config.max_send_threads, 2u);
  Send(UtpPacket(0, 0x4321));
  const std::optional<Datagram> reset = peer_.Receive();
  ASSERT_TRUE(reset);
  EXPECT_EQ((*reset)[0], 0x31);
}

TEST_F(UDPSocketManagerTest, TasksPostedBeforeTheLoopAreDroppedAndLaterOnesRun) {
  manager_ = std::make_unique<UDPSocketManager>(settings_, SettingsView(g_main_settings));
  auto early = std::make_shared<std::atomic<bool>>(false);
  manager_->PostTask([early] { *early = true; });
  SockAddr loopback;
  loopback.SetIPv4(INADDR_LOOPBACK, 0);
  ASSERT_EQ(manager_->Listen(loopback), 0);
  ASSERT_TRUE(WaitFor([&] { return manager_->running(); }));
  std::promise<void> ran;
  manager_->PostTask([&ran] { ran.set_value(); });
  ran.get_future().wait();
  EXPECT_FALSE(*early);
}

TEST_F(UDPSocketManagerTest, DeliveriesOfOnePipeCoalesceUntilAnotherOrTheEndOfThePass) {
  Start();
  // Only compared, never used: stand-ins for two stream pipes.
  std::array<int, 2> pipes{};
  auto* a = reinterpret_cast<UDPStreamSocket*>(&pipes[0]);
  auto* b = reinterpret_cast<UDPStreamSocket*>(&pipes[1]);
  std::vector<std::string> delivered;  // the manager thread's until the promise
  std::promise<std::vector<std::string>> during;
  manager_->PostTask([&] {
    manager_->ScheduleDelivery(a, [&] { delivered.push_back("a1"); });
    manager_->ScheduleDelivery(a, [&] { delivered.push_back("a2"); });
    manager_->ScheduleDelivery(b, [&] { delivered.push_back("b"); });
    during.set_value(delivered);
  });
  EXPECT_EQ(during.get_future().get(), std::vector<std::string>{"a1"});
  std::promise<std::vector<std::string>> after;
  manager_->PostTask([&] { after.set_value(delivered); });
  EXPECT_EQ(after.get_future().get(), (std::vector<std::string>{"a1", "b"}));
}

TEST_F(UDPSocketManagerTest, StopListeningDropsTheAcceptPathOnly) {
  UDPSocketManager manager_stopped(settings_, SettingsView(g_main_settings));
  manager_stopped.StopListening();  // not running: returns at once

  UDPSocketManager::Options options;
  auto accepted = std::make_shared<std::atomic<int>>(0);
  options.utp_on_accept = [accepted](const UtpCallbackArguments&) -> uint64_t {
    ++*accepted;
    return 0;
  };
  auto accepted2 = std::make_shared<std::atomic<int>>(0);
  options.utp2_on_accept = [accepted2](const Utp2CallbackArguments&) -> uint64_t {
    ++*accepted2;
    return 0;
  };
  Start(options);
  // The second generation's connection talks to a peer of its own.
  UdpTestPeer peer2;
  ASSERT_TRUE(peer2.SendTo(port_, Utp2Packet(0x43, 0x0400)));
  ASSERT_TRUE(WaitFor([&] { return accepted2->load() == 1; }));
  Send(UtpPacket(4, 0x0100));
  const std::optional<Datagram> state = peer_.Receive();
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)[0], 0x21);
  // The acknowledgement leaves before the callback runs.
  EXPECT_TRUE(WaitFor([&] { return accepted->load() == 1; }));

  manager_->StopListening();
  Send(UtpPacket(4, 0x0200));
  EXPECT_FALSE(AnswerBeforeMarker());
  EXPECT_EQ(accepted->load(), 1);
  // The second generation answers a connect with a reset now (after what
  // the accepted connection sends).
  ASSERT_TRUE(peer2.SendTo(port_, Utp2Packet(0x43, 0x0300)));
  bool reset = false;
  for (int i = 0; i < 20 && !reset; ++i) {
    const std::optional<Datagram> answer = peer2.Receive();
    ASSERT_TRUE(answer);
    reset = (*answer)[0] == 0x33;
  }
  EXPECT_TRUE(reset);
  EXPECT_TRUE(manager_->running());
  // The accepted connection stays: its repeated SYN is answered again.
  Send(UtpPacket(4, 0x0100));
  const std::optional<Datagram> again = peer_.Receive();
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[0], 0x21);
  EXPECT_EQ(accepted->load(), 1);
  EXPECT_EQ(accepted2->load(), 1);
}

TEST_F(UDPSocketManagerTest, ALoopEndedByAnExceptionIsNoLongerRunning) {
  ScopedLogMask mask(kLogUdp);
  CaptureLog log;
  Start();
  manager_->PostTask([] { throw std::runtime_error("task failed"); });
  ASSERT_TRUE(WaitFor([&] { return !manager_->running(); }));
  EXPECT_TRUE(log.WaitFor("UDP: UDPSocketManagerEventsLoop terminated, task failed"));
  manager_->StopListening();  // returns: nothing runs the task it would post
}

TEST_F(UDPSocketManagerTest, AFullForeignRingDropsAndCountsTheExcess) {
  settings_->SetByIndex<int32_t>(kNetWorkerThreadLateFactor, 1);
  Start();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> held;
  manager_->PostTask([released, &held] {
    held.set_value();
    released.wait();
  });
  held.get_future().wait();
  constexpr uint64_t kTotal = 500;
  constexpr uint64_t kFirst = 179;
  const Datagram junk(8, 0x55);
  // In steps the socket buffer holds, each seen by the engine before the next.
  uint64_t sent = 0;
  while (sent < kTotal) {
    const uint64_t step = sent == 0 ? kFirst : std::min<uint64_t>(50, kTotal - sent);
    for (uint64_t i = 0; i < step; ++i) Send(junk);
    sent += step;
    ASSERT_TRUE(WaitFor([&] { return manager_->foreign_dropped() >= sent - kFirst; })) << sent;
  }
  release.set_value();
  ASSERT_TRUE(WaitFor([&] { return manager_->route_counts().unclaimed + manager_->foreign_dropped() == kTotal; }));
  EXPECT_LE(manager_->route_counts().unclaimed, 180u);
  EXPECT_EQ(manager_->route_counts().utp, 0u);
}

TEST_F(UDPSocketManagerTest, TwoManagersRunOneRefillTimerAndHandItOver) {
  Start();
  UDPSocketManager other(settings_, SettingsView(g_main_settings));
  const std::array<uint8_t, 1> byte{1};
  SockAddr nowhere;
  nowhere.SetIPv4(INADDR_LOOPBACK, port_);
  EXPECT_EQ(other.SendTo(nowhere, byte), 0);  // no socket yet
  SockAddr loopback;
  loopback.SetIPv4(INADDR_LOOPBACK, 0);
  ASSERT_EQ(other.Listen(loopback), 0);
  ASSERT_TRUE(WaitFor([&] { return other.running(); }));
  EXPECT_NE(manager_->holds_refill_timer(), other.holds_refill_timer());

  UDPSocketManager& holder = manager_->holds_refill_timer() ? *manager_ : other;
  UDPSocketManager& next = manager_->holds_refill_timer() ? other : *manager_;
  holder.Stop();
  EXPECT_FALSE(holder.holds_refill_timer());
  EXPECT_FALSE(next.holds_refill_timer());
  ASSERT_EQ(next.Listen(loopback), 0);
  ASSERT_TRUE(WaitFor([&] { return next.running(); }));
  EXPECT_TRUE(next.holds_refill_timer());
  other.Close();
}

// Once the manager thread has ended, the connection pool's cleanup stops
// the transport ends of released stacks on its own thread, and a closing
// transport socket sends its goodbye from there while the network's shutdown
// closes the manager's sockets. The sender here stands for that thread: a
// send before the close goes out, one after it finds no socket; under
// ThreadSanitizer the test also shows that the two never overlap.
TEST_F(UDPSocketManagerTest, SendsFromAnotherThreadAreOrderedWithClose) {
  Start();
  manager_->Stop();
  SockAddr destination;
  destination.SetIPv4(INADDR_LOOPBACK, peer_.port());
  const std::array<uint8_t, 1> byte{7};
  std::atomic<bool> first_done{false};
  int first = -1;
  int last = -1;
  std::thread sender([&] {
    first = manager_->SendTo(destination, byte);
    first_done.store(true);
    // Bounded by the close below, which comes in any case; the deadline
    // only keeps a broken close from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      last = manager_->SendTo(destination, byte);
    } while (last != 0 && std::chrono::steady_clock::now() < deadline);
  });
  const bool started = WaitFor([&] { return first_done.load(); });
  manager_->Close();
  sender.join();
  ASSERT_TRUE(started);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(manager_->GetLocalPort(), -1);
  const std::optional<Datagram> received = peer_.Receive();
  ASSERT_TRUE(received);
  EXPECT_EQ(*received, Datagram{7});
}

TEST_F(UDPSocketManagerTest, SigUsr2SwitchesTheTraceAndDumpsIt) {
  ScopedLogMask mask(kLogUdp);
  CaptureLog log;
  Start();
  raise(SIGUSR2);
  ASSERT_TRUE(log.WaitFor("UTP3 inmem logging enabled"));
  Send(Datagram(8, 0x55));
  ASSERT_TRUE(WaitFor([&] { return manager_->route_counts().unclaimed == 1; }));
  raise(SIGUSR2);
  ASSERT_TRUE(log.WaitFor("UTP3 inmem dump complete"));
  EXPECT_TRUE(log.Contains("UTP3 inmem logging off"));
  EXPECT_TRUE(log.Contains("ReadSocketMmsgs:commit"));
}

}  // namespace
}  // namespace zuza

namespace zuza {
namespace {

// The calling process's threads of that name, with their voluntary context
// switches.
std::map<pid_t, long> ManagerThreadSwitches(const std::string& name) {
  std::map<pid_t, long> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string comm_name;
    std::getline(comm, comm_name);
    if (comm_name != name) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:")) {
        found[static_cast<pid_t>(std::stol(entry.path().filename().string()))] = std::stol(line.substr(24));
      }
    }
  }
  return found;
}

// A manager with no transport work and no timer (the other manager runs the
// quota refill) sleeps up to a second between passes; a task posted to it
// wakes it, so a run of tasks each waited for takes nowhere near a second
// each.
TEST_F(UDPSocketManagerTest, AnIdleManagerSleepsAndATaskPostedToItWakesIt) {
  Start();
  // A thread a manager's thread starts carries its name until it names
  // itself: the count settles once they have.
  std::map<pid_t, long> first;
  ASSERT_TRUE(WaitFor([&] {
    first = ManagerThreadSwitches("udp-manager-v4");
    return first.size() == 1;
  })) << first.size();
  UDPSocketManager other(settings_, SettingsView(g_main_settings));
  SockAddr loopback;
  loopback.SetIPv4(INADDR_LOOPBACK, 0);
  ASSERT_EQ(other.Listen(loopback), 0);
  ASSERT_TRUE(WaitFor([&] { return other.running(); }));
  UDPSocketManager& idle = manager_->holds_refill_timer() ? other : *manager_;
  std::map<pid_t, long> both;
  ASSERT_TRUE(WaitFor([&] {
    both = ManagerThreadSwitches("udp-manager-v4");
    return both.size() == 2;
  })) << both.size();
  // The idle one: the new thread when the first manager holds the timer.
  pid_t idle_tid = 0;
  for (const auto& [tid, switches] : both) {
    if (first.contains(tid) == (&idle == manager_.get())) idle_tid = tid;
  }
  ASSERT_NE(idle_tid, 0);

  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    std::promise<void> ran;
    idle.PostTask([&ran] { ran.set_value(); });
    ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready) << i;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));

  // Left alone: at most about one pass a second, where a 20 ms wait makes 50.
  const long before = ManagerThreadSwitches("udp-manager-v4").at(idle_tid);
  const auto quiet_from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long after = ManagerThreadSwitches("udp-manager-v4").at(idle_tid);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - quiet_from).count();
  EXPECT_LT(static_cast<double>(after - before) / seconds, 10.0) << after - before << " in " << seconds << " s";
  other.Close();
}

}  // namespace
}  // namespace zuza
