// The manager's gates for discovery datagrams and for the torrent lookups of
// incoming connections: what stop and pause sources and shutdown let
// through, what counts as foreign bytes, and the handing of packets to
// every handler on the core message thread.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "core/usage_counters.h"
#include "core/vavo_core_listener.h"
#include "discovery/vavo_packet_handler_list.h"
#include "lan_discovery/lan_discovery.h"
#include "manager/manager_fixture.h"
#include "manager/pause_reasons.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "support/fake_clock.h"
#include "support/text_bytes.h"
#include "transfer/test_transfer.h"

namespace zuza {

namespace {

using namespace std::string_literals;

constexpr SuspendState::Source kScheduleSource = SuspendState::Source::kSpeedSchedule;
constexpr SuspendState::Source kNetworkReloadSource = SuspendState::Source::kNetworkReload;

// A sync packet whose dictionary holds {"a": value}.
std::string Packet(int value) {
  return "DRUMO\0d1:ai"s + std::to_string(value) + "ee";
}

// The lookup only hands torrents on and never looks into them: an address
// stands in for one.
std::shared_ptr<BaseTorrentFile> TorrentAt(int& marker) {
  return std::shared_ptr<BaseTorrentFile>(std::shared_ptr<void>(),
                                          reinterpret_cast<BaseTorrentFile*>(&marker));
}

// Records "<a>@<source port>" of every packet, and its context as
// "<destination> <reserved> <kind>"; answers as told. Runs on the core
// message thread; the test reads it after Drain.
class PacketRecorder : public VavoPacketHandler {
 public:
  explicit PacketRecorder(bool answer) : answer_(answer) {}
  bool OnVavoPacket(const BencodedDict& packet, const VavoPacketContext& context) override {
    seen.push_back(std::to_string(packet.GetInt("a")) + "@" + std::to_string(context.source.port));
    contexts.push_back(FormatString("%A", &context.destination) + " " + std::to_string(context.reserved) + " " +
                       std::to_string(static_cast<int>(context.kind)));
    return answer_;
  }
  std::vector<std::string> seen;
  std::vector<std::string> contexts;

 private:
  bool answer_;
};

class ManagerPacketsTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    if (IsSkipped()) return;
    manager_ = StartManager();
    source_.SetIPv4(0xC0A80105, 3838);
    destination_.SetIPv4(0xC0A80109, 3838);
    CoreLock lock;
    // The first handler takes every packet; the second must see them all
    // the same.
    GetVavoPacketHandlers().Register(&taker_);
    GetVavoPacketHandlers().Register(&decliner_);
  }

  void TearDown() override {
    {
      CoreLock lock;
      GetVavoPacketHandlers().Unregister(&taker_);
      GetVavoPacketHandlers().Unregister(&decliner_);
    }
    VavoManagerTest::TearDown();
  }

  // Adds or removes a stop or pause source through the manager's global
  // stop and pause.
  void SetSource(bool stop, SuspendState::Source source, bool present) {
    if (stop) {
      present ? manager_->Stop(source, 0) : manager_->StartTransfers(source);
    } else {
      present ? manager_->Pause(source, 0) : manager_->SetResumed(source);
    }
  }

  // Returns once every message posted before has run.
  void Drain() {
    auto done = std::make_shared<std::promise<void>>();
    ASSERT_EQ(PostCallbackToMessageThread([done] { done->set_value(); }), 1);
    ASSERT_EQ(done->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }

  bool Offer(const std::string& datagram) {
    return manager_->OnIncomingPacket(TextBytes(datagram), source_, destination_);
  }

  FakeClock clock_;
  VavoManager* manager_ = nullptr;
  SockAddr source_;
  SockAddr destination_;
  PacketRecorder taker_{true};
  PacketRecorder decliner_{false};
};

TEST_F(ManagerPacketsTest, AStopSourceClosesBothGatesAndAPauseSourceDoesNot) {
  int torrent_marker = 0;
  std::shared_ptr<TestTransfer> holder;
  {
    // A transfer registers its scheduled tasks with the running message
    // thread as it is made.
    CoreLock lock;
    holder = std::make_shared<TestTransfer>(*manager_->GetRunContext());
    holder->torrent = TorrentAt(torrent_marker);
    holder->torrent_hash = FromText("0123456789abcdefghij");
    manager_->RegisterVavoFolder(holder);
  }

  struct Case {
    const char* name;
    bool stop;
    bool pause;
    bool allowed;
  };
  const Case cases[] = {
      {"no source", false, false, true},
      {"pause source", false, true, true},
      {"stop source", true, false, false},
      {"stop and pause sources", true, true, false},
  };
  std::vector<std::string> expected_seen;
  int64_t activity = manager_->GetLastDataActivity();
  EXPECT_EQ(activity, 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    clock_.AdvanceSeconds(10);
    RefreshClockCache();
    SetSource(true, kNetworkReloadSource, c.stop);
    SetSource(false, kScheduleSource, c.pause);
    EXPECT_EQ(manager_->AreTransfersAllowed(), c.allowed);

    const uint64_t foreign_before = GetUsageCounters().Get(UsageCounters::Counter::kDirect);
    EXPECT_EQ(Offer(Packet(static_cast<int>(i))), c.allowed);
    if (c.allowed) expected_seen.push_back(std::to_string(i) + "@3838");
    EXPECT_FALSE(Offer("noise!"));
    // A dropped datagram is not foreign: nothing was looked at.
    EXPECT_EQ(GetUsageCounters().Get(UsageCounters::Counter::kDirect) - foreign_before, c.allowed ? 6u : 0u);

    CoreLock lock;
    EXPECT_EQ(manager_->FindTorrentFile(holder->torrent_hash), c.allowed ? holder->torrent : nullptr);
    if (c.allowed) activity = CachedNowSeconds.load();
    EXPECT_EQ(manager_->GetLastDataActivity(), activity) << "only a torrent found is data activity";
    lock.Unlock();

    SetSource(true, kNetworkReloadSource, false);
    SetSource(false, kScheduleSource, false);
  }
  EXPECT_TRUE(manager_->AreTransfersAllowed());

  Drain();
  EXPECT_EQ(taker_.seen, expected_seen);
  EXPECT_EQ(decliner_.seen, expected_seen);
}

TEST_F(ManagerPacketsTest, OnlyDatagramsWithAWholeMagicArePostedAndEveryHandlerSeesThem) {
  struct Case {
    std::string datagram;
    bool posted;
    uint64_t foreign_bytes;
    const char* seen;  // by both handlers; null when none
  };
  const Case cases[] = {
      {"", false, 0, nullptr},
      // Four bytes of a magic: too short to tell, and a datagram never
      // grows, so it is foreign.
      {"DRUM", false, 4, nullptr},
      {"VELK", false, 4, nullptr},
      {"d1:ai1ee", false, 8, nullptr},
      {"drumo\0d1:ai1ee"s, false, 14, nullptr},
      {Packet(1), true, 0, "1@3838"},
      // The byte after the magic is not looked at, nor what follows the
      // dictionary.
      {"VELKA!d1:ai2eejunk"s, true, 0, "2@3838"},
      // Posted, but its body does not parse: ignored on the core thread.
      {"DRUMO\0li3ee"s, true, 0, nullptr},
      {"DRUMO\0d1:ai4e"s, true, 0, nullptr},
      {"DRUMO", true, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.datagram);
    const uint64_t foreign_before = GetUsageCounters().Get(UsageCounters::Counter::kDirect);
    EXPECT_EQ(Offer(c.datagram), c.posted);
    EXPECT_EQ(GetUsageCounters().Get(UsageCounters::Counter::kDirect) - foreign_before, c.foreign_bytes);
    Drain();
    const std::vector<std::string> expected =
        c.seen ? std::vector<std::string>{c.seen} : std::vector<std::string>{};
    EXPECT_EQ(taker_.seen, expected);
    EXPECT_EQ(decliner_.seen, expected);
    taker_.seen.clear();
    decliner_.seen.clear();
  }
}

// Handlers learn where each packet was sent to and which magic it bears;
// the LAN sockets reach the manager through the listener it sets at start.
TEST_F(ManagerPacketsTest, HandlersGetDestinationAndKindOfEveryPacket) {
  SockAddr group;
  group.SetIPv4(0xEFC00000, 3838);
  SockAddr broadcast;
  broadcast.SetIPv4(0xFFFFFFFF, 3838);
  struct Case {
    std::string datagram;
    const SockAddr* destination;
    bool through_listener;
    const char* context;
  };
  const Case cases[] = {
      {Packet(1), &group, false, "239.192.0.0:3838 0 2"},
      {"VELKA\0d1:ai2ee"s, &broadcast, false, "255.255.255.255:3838 0 1"},
      {Packet(3), &destination_, true, "192.168.1.9:3838 0 2"},
      {"VELKA\0d1:ai4ee"s, &group, true, "239.192.0.0:3838 0 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    if (c.through_listener) {
      LANDiscovery::DeliverDatagram(TextBytes(c.datagram), source_, *c.destination);
    } else {
      EXPECT_TRUE(manager_->OnIncomingPacket(TextBytes(c.datagram), source_, *c.destination));
    }
    Drain();
    ASSERT_EQ(taker_.contexts.size(), 1u);
    EXPECT_EQ(taker_.contexts[0], c.context);
    EXPECT_EQ(decliner_.contexts, taker_.contexts);
    taker_.contexts.clear();
    decliner_.contexts.clear();
  }
}

// Offers a packet and a foreign datagram as shutdown begins.
class ShutdownOffer : public VavoCoreListener {
 public:
  void OnShutdown() override {
    VavoManager* manager = GetVavoManager();
    SockAddr source;
    const std::string packet = Packet(9);
    const uint64_t before = GetUsageCounters().Get(UsageCounters::Counter::kDirect);
    packet_posted = manager->OnIncomingPacket(TextBytes(packet), source, source);
    noise_posted = manager->OnIncomingPacket(TextBytes("noise"), source, source);
    foreign_counted = GetUsageCounters().Get(UsageCounters::Counter::kDirect) - before;
    called = true;
  }

  bool called = false;
  bool packet_posted = true;
  bool noise_posted = true;
  uint64_t foreign_counted = 1;
};

TEST_F(ManagerPacketsTest, ShutdownDropsEveryDatagramUncounted) {
  ShutdownOffer offer;
  RegisterCoreListener(CoreListenerEntry(&offer, "ShutdownOffer"));
  DestroyVavoManager();
  ASSERT_TRUE(offer.called);
  EXPECT_FALSE(offer.packet_posted);
  EXPECT_FALSE(offer.noise_posted);
  EXPECT_EQ(offer.foreign_counted, 0u);
}

TEST_F(ManagerPacketsTest, TorrentLookupAnswersTheFirstTransferInListOrder) {
  int first_marker = 0;
  int second_marker = 0;
  const ByteVector hash = FromText("0123456789abcdefghij");
  // A transfer registers its scheduled tasks with the running message
  // thread as it is made.
  CoreLock lock;
  auto first = std::make_shared<TestTransfer>(*manager_->GetRunContext());
  first->SetPriority(5);
  first->torrent = TorrentAt(first_marker);
  first->torrent_hash = hash;
  auto second = std::make_shared<TestTransfer>(*manager_->GetRunContext());
  second->SetPriority(1);
  second->torrent = TorrentAt(second_marker);
  second->torrent_hash = hash;
  // Registered lowest first: the list's order decides, not registration.
  manager_->RegisterVavoFolder(second);
  manager_->RegisterVavoFolder(first);

  EXPECT_EQ(manager_->FindTorrentFile(hash), first->torrent);
  EXPECT_EQ(second->torrent_queries, 0) << "the walk ends at the first match";
  EXPECT_EQ(manager_->FindTorrentFile(FromText("unknown")), nullptr);
  EXPECT_EQ(first->torrent_queries, 2);
  EXPECT_EQ(second->torrent_queries, 1);
}

}  // namespace

}  // namespace zuza
