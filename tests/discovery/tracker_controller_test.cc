// The tracker controller and its servers against fake trackers on loopback,
// with the network thread and the core message thread running and the clock
// under the test's control.

#include "discovery/tracker_controller.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/no_destructor.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "core/run_context.h"
#include "discovery/tracker_server.h"
#include "fake_tracker.h"
#include "folder_config/folder_config.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "tracker_test_support.h"

namespace zuza {
namespace tracker_test {
namespace {

using Tracker::Controller;
using Tracker::Server;

std::string Text(const ByteVector& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Called on the core message thread; read by the test under the lock.
class RecordingListener : public Tracker::IMessageListener, public EventRecord {
 public:
  void OnTrackerMessage(const AddressPair& tracker, const BencodedDict& message) override {
    Add("message " + FormatString("%A", &tracker.ipv4) + " " + Text(message.Encode()));
  }
  void OnTrackerError(const AddressPair& tracker, const Tracker::ConnectionErrors& errors) override {
    std::string text = "error " + FormatString("%A", &tracker.ipv4);
    for (const auto& [slot, error] : errors)
      text += " " + std::to_string(slot) + ":" + std::to_string(error.code) + ":" + error.message;
    Add(text);
    if (on_error) on_error();
  }

  // Run on the core message thread after an error is recorded; set before
  // the listener registers.
  std::function<void()> on_error;
};

// The controller's own settings record, as the settings' defaults have it.
// Never freed: the process-wide controller keeps reading it.
MainSettings& ControllerSettings() {
  static NoDestructor<MainSettings> settings;
  return *settings;
}

class TrackerControllerTest : public TcpStackTest {
 protected:
  void SetUp() override {
    TcpStackTest::SetUp();
    FolderConfig::ClearRegistry();
    settings_ = MakeDefaultRunContext(SettingsView(g_main_settings)).settings();
    settings_->SetByIndex<std::string>(kTrackerProtocols, "tcp");
    OnCore([&] {
      Controller& controller = Controller::Instance();
      controller.SetSettings(settings_);
      ControllerSettings().max_packet_size.store(32);
      ControllerSettings().tracker_mode.Set(std::optional<std::string>("lb"));
      controller.SetMainSettings(SettingsView(ControllerSettings()));
      controller.GetPreferredConnection() = Server::kNoSlot;
    });
  }

  void TearDown() override {
    OnCore([] {
      Controller& controller = Controller::Instance();
      controller.Reset();
      controller.SetSettings(nullptr);
      controller.GetPreferredConnection() = Server::kNoSlot;
    });
    // The connections let go of on a later pass.
    SyncWithMessageThread();
    FolderConfig::ClearRegistry();
    TcpStackTest::TearDown();
  }

  // Every folder's configuration: these trackers (IPv4 text, IPv6 text).
  static void UseTrackers(const std::vector<std::pair<std::string, std::string>>& texts) {
    auto config = std::make_shared<FolderConfig>(SettingsView(g_main_settings));
    config->Init(FolderConfig::Kind::kDefaultSet);
    ServerList trackers;
    trackers.SetFromTexts(texts, 3000);
    config->SetLists(trackers, ServerList(), ServerList());
    ASSERT_TRUE(FolderConfig::SetDefault(config));
  }

  void Request(const std::shared_ptr<FolderKey>& key, RecordingListener* listener,
               const std::set<std::string>& labels = {}) {
    OnCore(
        [&] { Controller::Instance().RequestPeers(key, listener, labels, SettingsView(g_main_settings)); });
  }

  std::shared_ptr<Server> OnlyServerOf(const Tracker::IMessageListener* listener) {
    std::vector<std::shared_ptr<Server>> servers;
    OnCore([&] { servers = Controller::Instance().GetServersOf(listener); });
    EXPECT_EQ(servers.size(), 1u);
    return servers.empty() ? nullptr : servers[0];
  }

  // Lets the clock move on once the loop has taken everything posted so
  // far; the next pass runs the tasks that are due.
  void Advance(uint64_t seconds) {
    OnCore([] {});
    clock_.AdvanceSeconds(seconds);
    RefreshClockCache();
  }

  std::string ExpectedRequest(const FolderKey& key, const std::string& labels_part = "") {
    return "d" + labels_part + "1:m9:get_peers4:peer" + BString(PeerBytes(scope_.peer())) + "2:pvi2e5:share" +
           BString(KeyIdBytes(key)) + "e";
  }

  static std::string Reply(const FolderKey& key, const std::string& extra = "") {
    return "d" + extra + "5:peersle5:share" + BString(KeyIdBytes(key)) + "e";
  }

  // Starts at the real monotonic time, so the thread's timer list never sees
  // time run backwards.
  // The captured lines, for failure messages.
  std::string Logged() const {
    std::string text;
    for (const std::string& line : log_.Lines()) text += line + "\n";
    return text;
  }

  FakeClock clock_{GetMonotonicMicroseconds() * 1000};
  TrackerSettingsScope scope_;
  ScopedLogMask mask_{0x1};
  CaptureLog log_;
  std::shared_ptr<TransferSettings> settings_;
  std::shared_ptr<FolderKey> key_a_ = Key(kSecretA);
  std::shared_ptr<FolderKey> key_b_ = Key(kSecretB);
  // The folders' listeners outlive their registrations, which TearDown
  // removes.
  RecordingListener a_;
  RecordingListener b_;
};

// Only TCP is allowed and the tracker has no IPv6 address: one connection,
// the folder's request on it as soon as it is up, a second folder's request
// at once (with its labels), and each reply only to the folder it names.
TEST_F(TrackerControllerTest, TheServersAreHandedOutAsACopyOfWeakReferences) {
  AddressPair first;
  first.ipv4.SetIPv4(0x7F000001, 9);
  AddressPair second;
  second.ipv4.SetIPv4(0x7F000001, 10);
  OnCore([&] {
    std::shared_ptr<Server> a = Controller::Instance().GetOrCreateServer(second);
    std::shared_ptr<Server> b = Controller::Instance().GetOrCreateServer(first);
    const std::vector<std::weak_ptr<Server>> servers = Controller::Instance().GetServers();
    ASSERT_EQ(servers.size(), 2u);
    // Address order.
    EXPECT_EQ(servers[0].lock(), b);
    EXPECT_EQ(servers[1].lock(), a);
    // A server let go is still in the copy, and gone from it.
    a.reset();
    EXPECT_TRUE(servers[1].expired());
    EXPECT_EQ(Controller::Instance().GetServers().size(), 2u);
  });
}

TEST_F(TrackerControllerTest, RequestsReachTheTrackerAndRepliesTheirFolder) {
  FakeTracker tracker;
  UseTrackers({{tracker.address(), ""}});
  std::shared_ptr<Server> server;
  // In the same pass as the request: the connection cannot be reported up
  // before it ends.
  OnCore([&] {
    Controller::Instance().RequestPeers(key_a_, &a_, {"ignored until connected"},
                                        SettingsView(g_main_settings));
    const std::vector<std::shared_ptr<Server>> servers = Controller::Instance().GetServersOf(&a_);
    ASSERT_EQ(servers.size(), 1u);
    server = servers[0];
    EXPECT_EQ(server->GetState(), Server::State::kConnecting);
    // Slots 0 and 1 are uTP, slot 2 has no address: failed without an error.
    for (int slot = 0; slot < 3; ++slot) {
      EXPECT_EQ(server->GetRecord(slot).state, Server::State::kFailed) << slot;
      EXPECT_EQ(server->GetRecord(slot).error, 0) << slot;
    }
    EXPECT_EQ(server->GetTransport(), TRANSPORT::UNKNOWN);
    EXPECT_EQ(server->GetAddressFamily(), 0);
    EXPECT_TRUE(Controller::Instance().HavePeersBeenRequested());
  });
  ASSERT_TRUE(server);

  ASSERT_TRUE(tracker.Accept());
  EXPECT_EQ(tracker.ReadMessage(), ExpectedRequest(*key_a_));
  Request(key_b_, &b_, {"lab"});
  EXPECT_EQ(tracker.ReadMessage(), ExpectedRequest(*key_b_, "6:labelsl3:labe"));
  OnCore([&] {
    EXPECT_EQ(server->GetState(), Server::State::kConnected);
    EXPECT_EQ(server->GetTransport(), TRANSPORT::TCP);
    EXPECT_EQ(server->GetAddressFamily(), SockAddr::kFamilyIPv4);
    EXPECT_FALSE(Controller::Instance().HasNoConnectedTracker());
    EXPECT_EQ(Controller::Instance().GetPreferredConnection(), 3);
  });

  // Neither a corrupted frame nor a dictionary without a share reaches a
  // folder.
  ASSERT_TRUE(tracker.Reply("not bencoded"));
  ASSERT_TRUE(tracker.Reply("d4:timei0ee"));
  ASSERT_TRUE(tracker.Reply(Reply(*key_a_)));
  ASSERT_TRUE(a_.WaitForCount(1));
  ASSERT_TRUE(tracker.Reply(Reply(*key_b_)));
  ASSERT_TRUE(b_.WaitForCount(1));
  const std::string from = "message " + tracker.address() + " ";
  EXPECT_EQ(a_.events()[0], from + Reply(*key_a_));
  EXPECT_EQ(b_.events(), std::vector<std::string>{from + Reply(*key_b_)});
  EXPECT_TRUE(log_.Contains("got corrupted packet from 127.0.0.1:" + std::to_string(tracker.port()) + "/TCP["));
  EXPECT_FALSE(log_.Contains("time is"));

  // The tracker's clock is logged (and handed to the core's clock check).
  const std::string timed = "d5:peersle5:share" + BString(KeyIdBytes(*key_a_)) + "4:timei1700000123ee";
  ASSERT_TRUE(tracker.Reply(timed));
  ASSERT_TRUE(a_.WaitForCount(2));
  EXPECT_EQ(a_.events()[1], from + timed);
  EXPECT_TRUE(log_.Contains("Tracker [" + tracker.address() + ", [::]:3000] time is 1700000123"));
  OnCore([&] { EXPECT_EQ(server->GetState(), Server::State::kConnected); });
}

// A request left unanswered (an empty dictionary is no answer): a keep-alive
// after 20 idle seconds, then after 30 the connection is given up and the
// folder told why.
TEST_F(TrackerControllerTest, AnUnansweredRequestFailsTheTrackerAfterThirtySeconds) {
  FakeTracker tracker;
  UseTrackers({{tracker.address(), ""}});
  Request(key_a_, &a_);
  std::shared_ptr<Server> server = OnlyServerOf(&a_);
  ASSERT_TRUE(tracker.Accept());
  ASSERT_TRUE(tracker.ReadMessage());
  ASSERT_TRUE(tracker.Reply("de"));
  ASSERT_TRUE(log_.WaitFor("got message from 127.0.0.1:" + std::to_string(tracker.port())));
  OnCore([&] { EXPECT_NE(server->GetRecord(3).request_time, 0); });

  Advance(21);
  EXPECT_EQ(tracker.ReadFrame(), "") << "a keep-alive";
  OnCore([&] { EXPECT_EQ(server->GetState(), Server::State::kConnected); });

  Advance(10);
  EXPECT_TRUE(tracker.WaitForClose());
  ASSERT_TRUE(a_.WaitForCount(1));
  EXPECT_EQ(a_.events()[0], "error " + tracker.address() + " 3:32769:Tracker not responding");
  EXPECT_TRUE(log_.Contains("TRACKER[" + tracker.address() + ", [::]:3000] tracker " + tracker.address() +
                            "/TCP didn't responded in 30 seconds. shutdown connection"))
      << Logged();
  OnCore([&] {
    EXPECT_EQ(server->GetState(), Server::State::kFailed);
    EXPECT_EQ(server->GetBestConnection(), Server::kNoSlot);
    EXPECT_TRUE(Controller::Instance().HasNoConnectedTracker());
    BencodedDict status;
    Controller::Instance().GetStatus(status);
    const BencodedDict* entry = status.GetDictConst(tracker.address().c_str());
    ASSERT_NE(entry, nullptr) << status.ToJson();
    EXPECT_EQ(status.Size(), 1u) << "no IPv6 address";
    const BencodedDict* tcp = entry->GetDictConst("TCP");
    const BencodedDict* utp = entry->GetDictConst("uTP");
    ASSERT_TRUE(tcp && utp);
    EXPECT_EQ(tcp->GetString("error"), "SE_TRACKER_NOT_RESPONDING");
    EXPECT_EQ(tcp->GetString("msg"), "error: Tracker not responding");
    EXPECT_EQ(tcp->GetInt("t"), static_cast<int32_t>(CachedWallClockSeconds.load()));
    EXPECT_EQ(utp->GetString("error"), "SE_NO_ERROR");
    EXPECT_EQ(utp->Find("msg"), nullptr);
  });
}

// The tracker closing the connection without an error fails its record as
// closed by the server; asking for peers connects again.
TEST_F(TrackerControllerTest, ATrackerThatClosesIsReportedAndReconnected) {
  FakeTracker tracker;
  UseTrackers({{tracker.address(), ""}});
  Request(key_a_, &a_);
  ASSERT_TRUE(tracker.Accept());
  ASSERT_TRUE(tracker.ReadMessage());
  ASSERT_TRUE(tracker.Reply(Reply(*key_a_)));
  ASSERT_TRUE(a_.WaitForCount(1));
  tracker.DropConnection();
  ASSERT_TRUE(a_.WaitForCount(2));
  EXPECT_EQ(a_.events()[1], "error " + tracker.address() + " 3:32770:Tracker connection is closed by server");

  // Within 300 seconds of the last request nothing is sent at once, but the
  // server connects again and sends the request once it is up.
  Request(key_a_, &a_);
  ASSERT_TRUE(tracker.Accept());
  EXPECT_EQ(tracker.ReadMessage(), ExpectedRequest(*key_a_));
}

// An unchanged registration within 300 seconds sends nothing; after that the
// request (with its labels) goes out again.
TEST_F(TrackerControllerTest, ASecondRequestWithinFiveMinutesIsNotSent) {
  FakeTracker tracker;
  UseTrackers({{tracker.address(), ""}});
  Request(key_a_, &a_, {"one"});
  ASSERT_TRUE(tracker.Accept());
  EXPECT_EQ(tracker.ReadMessage(), ExpectedRequest(*key_a_));
  ASSERT_TRUE(tracker.Reply(Reply(*key_a_)));
  ASSERT_TRUE(a_.WaitForCount(1));

  Request(key_a_, &a_, {"two"});
  Advance(299);
  Request(key_a_, &a_, {"three"});
  Advance(2);
  Request(key_a_, &a_, {"four"});
  EXPECT_EQ(tracker.ReadMessage(), ExpectedRequest(*key_a_, "6:labelsl4:foure"));
}

TEST_F(TrackerControllerTest, HighAvailabilityModeUsesEveryTracker) {
  FakeTracker trackers[3];
  UseTrackers({{trackers[0].address(), ""}, {trackers[1].address(), ""}, {trackers[2].address(), ""}});
  ControllerSettings().tracker_mode.Set(std::optional<std::string>("ha"));
  Request(key_a_, &a_);
  std::vector<std::shared_ptr<Server>> servers;
  OnCore([&] { servers = Controller::Instance().GetServersOf(&a_); });
  EXPECT_EQ(servers.size(), 3u);
  for (FakeTracker& tracker : trackers) {
    ASSERT_TRUE(tracker.Accept());
    EXPECT_EQ(tracker.ReadMessage(), ExpectedRequest(*key_a_));
  }

  // Back to one tracker: the one the folder configuration picks; the others
  // are let go of and close their connections.
  ControllerSettings().tracker_mode.Set(std::optional<std::string>("lb"));
  Request(key_a_, &a_);
  std::shared_ptr<Server> chosen = OnlyServerOf(&a_);
  ASSERT_TRUE(chosen);
  const AddressPair picked =
      FolderConfig::ForFolderKey(*key_a_, SettingsView(g_main_settings))->PickTracker(*key_a_);
  EXPECT_TRUE(chosen->GetAddresses().ipv4.Equals(picked.ipv4));
  // Released on the core message thread, like every server.
  OnCore([&] { servers.clear(); });
  int closed = 0;
  for (FakeTracker& tracker : trackers) {
    if (tracker.port() == picked.ipv4.port) continue;
    EXPECT_TRUE(tracker.WaitForClose());
    ++closed;
  }
  EXPECT_EQ(closed, 2);
}

TEST_F(TrackerControllerTest, RemovingTheListenerReleasesItsTracker) {
  FakeTracker tracker;
  UseTrackers({{tracker.address(), ""}});
  Request(key_a_, &a_);
  ASSERT_TRUE(tracker.Accept());
  ASSERT_TRUE(tracker.ReadMessage());
  AddressPair pair;
  OnCore([&] {
    pair = Controller::Instance().GetServersOf(&a_)[0]->GetAddresses();
    Controller::Instance().RemoveListener(&a_);
    EXPECT_TRUE(Controller::Instance().FindServer(pair).expired());
    EXPECT_TRUE(Controller::Instance().GetServersOf(&a_).empty());
  });
  EXPECT_TRUE(tracker.WaitForClose());
  EXPECT_TRUE(log_.Contains("TRACKER[" + tracker.address() + ", [::]:3000] releasing")) << Logged();
}

// A tracker with both addresses: TCP over IPv6 is preferred. It is refused
// at first, so IPv4 carries the traffic; the retry five minutes later finds
// IPv6 up, which takes over, the folder's request is sent again on it, and
// the IPv4 connection is shut down.
TEST_F(TrackerControllerTest, ABetterConnectionTakesOver) {
  UniqueFd six(socket(AF_INET6, SOCK_STREAM, 0));
  sockaddr_in6 bound{};
  bound.sin6_family = AF_INET6;
  bound.sin6_addr = in6addr_loopback;
  ASSERT_EQ(bind(six.Get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
  socklen_t length = sizeof bound;
  ASSERT_EQ(getsockname(six.Get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
  const std::string six_address = "[::1]:" + std::to_string(ntohs(bound.sin6_port));

  FakeTracker four;
  UseTrackers({{four.address(), six_address}});
  Request(key_a_, &a_);
  std::shared_ptr<Server> server = OnlyServerOf(&a_);
  ASSERT_TRUE(four.Accept());
  EXPECT_EQ(four.ReadMessage(), ExpectedRequest(*key_a_));
  ASSERT_TRUE(four.Reply(Reply(*key_a_)));
  ASSERT_TRUE(a_.WaitForCount(1));
  ASSERT_TRUE(log_.WaitFor("TRACKER[" + four.address() + ", " + six_address + "] closing connection to " +
                           six_address + "/TCP["));
  OnCore([&] {
    EXPECT_EQ(server->GetBestConnection(), 3);
    EXPECT_EQ(server->GetRecord(2).state, Server::State::kFailed);
    EXPECT_NE(server->GetRecord(2).error, 0);
  });

  ASSERT_EQ(listen(six.Get(), 4), 0);
  Advance(300);
  UniqueFd accepted = AcceptWithin(six.Get());
  ASSERT_TRUE(accepted.IsValid());
  timeval patience{static_cast<time_t>(std::chrono::seconds(kPatience).count()), 0};
  setsockopt(accepted.Get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  const std::string request = ExpectedRequest(*key_a_);
  EXPECT_EQ(ReadBytes(accepted.Get(), 4 + request.size()), Frame(request));
  EXPECT_TRUE(four.WaitForClose());
  EXPECT_TRUE(log_.Contains("shutting down unused connection to " + four.address() + "/TCP["));
  OnCore([&] {
    EXPECT_EQ(server->GetBestConnection(), 2);
    EXPECT_EQ(server->GetState(), Server::State::kConnected);
    EXPECT_EQ(server->GetAddressFamily(), SockAddr::kFamilyIPv6);
    EXPECT_EQ(server->GetRecord(3).state, Server::State::kIdle);
    EXPECT_EQ(Controller::Instance().GetPreferredConnection(), 2);
  });
}

// Folders that leave while they are told of a failure: the first one told
// removes itself and, when asked, the second too. Those still registered
// are told; the server, let go of inside its own report, goes once the
// report is over.
class TrackerListenersLeaveTest : public TrackerControllerTest {
 protected:
  void FailWhileLeaving(bool remove_both) {
    FakeTracker tracker;
    UseTrackers({{tracker.address(), ""}});
    a_.on_error = [this, remove_both] {
      Controller::Instance().RemoveListener(&a_);
      if (remove_both) Controller::Instance().RemoveListener(&b_);
    };
    Request(key_a_, &a_);
    Request(key_b_, &b_);
    ASSERT_TRUE(tracker.Accept());
    ASSERT_TRUE(tracker.ReadMessage());
    ASSERT_TRUE(tracker.ReadMessage());
    AddressPair pair;
    OnCore([&] { pair = Controller::Instance().GetServersOf(&a_)[0]->GetAddresses(); });
    tracker.DropConnection();
    ASSERT_TRUE(a_.WaitForCount(1));
    const std::string error = "error " + tracker.address() + " 3:32770:Tracker connection is closed by server";
    if (remove_both) {
      EXPECT_TRUE(log_.WaitFor("TRACKER[" + tracker.address() + ", [::]:3000] releasing"));
      OnCore([&] { EXPECT_TRUE(Controller::Instance().FindServer(pair).expired()); });
      EXPECT_TRUE(b_.events().empty());
    } else {
      ASSERT_TRUE(b_.WaitForCount(1));
      EXPECT_EQ(b_.events()[0], error);
      OnCore([&] { EXPECT_FALSE(Controller::Instance().FindServer(pair).expired()); });
    }
    EXPECT_EQ(a_.events()[0], error);
  }
};

TEST_F(TrackerListenersLeaveTest, TheOthersAreStillTold) {
  FailWhileLeaving(false);
}

TEST_F(TrackerListenersLeaveTest, ThoseRemovedAreNotTold) {
  FailWhileLeaving(true);
}

// Servers try the preferred slot (TCP over IPv4 here, after an earlier
// tracker) alone first; a tracker without an IPv4 address cannot be reached
// that way, so every slot is opened at once and IPv6 carries it.
TEST_F(TrackerControllerTest, APreferredSlotThatCannotBeOpenedDoesNotHoldTheOthersBack) {
  FakeTracker six(/*ipv6=*/true);
  UseTrackers({{"", six.address()}});
  OnCore([] { Controller::Instance().GetPreferredConnection() = 3; });
  Request(key_a_, &a_);
  ASSERT_TRUE(six.Accept());
  EXPECT_EQ(six.ReadMessage(), ExpectedRequest(*key_a_));
  std::shared_ptr<Server> server = OnlyServerOf(&a_);
  OnCore([&] {
    EXPECT_EQ(server->GetBestConnection(), 2);
    EXPECT_EQ(server->GetRecord(3).state, Server::State::kFailed);
    EXPECT_EQ(server->GetRecord(3).error, 0);
  });
}

TEST_F(TrackerControllerTest, NoTrackersNoRegistration) {
  UseTrackers({});
  Request(key_a_, &a_);
  OnCore([&] { EXPECT_TRUE(Controller::Instance().GetServersOf(&a_).empty()); });
}

}  // namespace
}  // namespace tracker_test
}  // namespace zuza
