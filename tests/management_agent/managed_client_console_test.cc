// The agent of a running manager against a stand-in console on loopback, in
// the test's network namespace: the first connection and approval with the
// pinning of the console's certificate, the console's other answers, lost
// connections and their reconnects, confirmations, bad input, silence and a
// network reload.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "config/management_server_address.h"
#include "config/vavo_config.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_state.h"
#include "core/tag_map.h"
#include "identity/peer_id.h"
#include "management_agent/console_stand_in.h"
#include "management_agent/json_dict.h"
#include "management_agent/managed_client.h"
#include "management_agent/managed_folders_root.h"
#include "manager/manager_fixture.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "files/file_ops.h"
#include "platform/path_macros.h"
#include "settings/settings_values.h"
#include "support/fake_clock.h"
#include "support/file_checks.h"
#include "support/scoped_env.h"
#include "support/scoped_log_mask.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer/transfer_warning.h"

namespace zuza {
namespace {

using State = ManagedClientState;

// The states the core listeners are told of, in order.
class StateRecorder : public VavoCoreListener {
 public:
  void OnManagedClientStateChanged(int32_t state, std::string_view detail) override {
    states.emplace_back(static_cast<State>(state), std::string(detail));
  }
  std::vector<std::pair<State, std::string>> states;
};

class AgentConsoleTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    if (IsSkipped()) return;
    home_ = std::make_unique<ScopedEnv>("HOME", dir_.MakeDirs("home").c_str());
    managed_root_ = dir_.Path("managed");
    SetFoldersStoragePathValue(managed_root_);
    ResetManagedFoldersRootForTesting();
    RegisterCoreListener(CoreListenerEntry(&states_, "StateRecorder"));
  }
  void TearDown() override {
    if (GetVavoManager()) DestroyVavoManager();
    UnregisterCoreListener(&states_);
    SetFoldersStoragePathValue("");
    ResetManagedFoldersRootForTesting();
    VavoManagerTest::TearDown();
  }

  // Starts the manager with the console's address configured (none: no
  // management server) and waits for the loaded state.
  void StartWithConsole(const std::string& host, const std::string& bootstrap_token = "") {
    CreateVavoManager();
    GetVavoManager()->SetManagementAgentMaker([](std::shared_ptr<RunContext> context) {
      return std::make_shared<ManagedClient>(std::move(context));
    });
    auto config = std::make_shared<VavoConfig>();
    config->vyx->host = host;
    config->vyx->bootstrap_token = bootstrap_token;
    listener_.loaded = std::promise<void>();
    RegisterCoreListener(CoreListenerEntry(&listener_, "RecordingListener"));
    GetVavoManager()->Start(config);
    listener_.loaded.get_future().wait();
  }

  std::shared_ptr<ManagedClient> Client() const {
    CoreLock lock;
    VavoManager* manager = GetVavoManager();
    return manager ? std::dynamic_pointer_cast<ManagedClient>(manager->GetManagedClient()) : nullptr;
  }

  bool WaitForState(State state) {
    const std::shared_ptr<ManagedClient> client = Client();
    return client && WaitUnderLock([&] { return client->state() == state; });
  }

  // Moves both clocks; the network thread's next pass puts the time into
  // the clock cache, and the manager's tick follows.
  void Advance(uint64_t seconds) { clock_.AdvanceSeconds(seconds); }

  // The JSON of the console's n-th received message.
  BencodedDict Received(size_t n) const { return JsonDict(console_.received().at(n).json); }

  // An agent the console has approved.
  void Approve() {
    ASSERT_TRUE(console_.WaitForConnections(1));
    ASSERT_TRUE(WaitForState(State::PENDING_APPROVAL));
    ASSERT_TRUE(console_.Send(R"({"m":"status","subsystem":"auth","status":"approved"})"));
    ASSERT_TRUE(WaitForState(State::CONNECTED));
  }

  BencodedDict SavedAgentContext() {
    OnCore([] { ASSERT_TRUE(GetVavoManager()->SaveState()); });
    const std::string text = ContentsOf(StatePath());
    BencEntity state;
    EXPECT_NE(ParseBencoded(reinterpret_cast<const uint8_t*>(text.data()), &state,
                            reinterpret_cast<const uint8_t*>(text.data() + text.size())),
              nullptr);
    const BencodedDict* dict = state.AsDict();
    const BencodedDict* vyx = dict ? dict->GetDictConst("VYX") : nullptr;
    const BencodedDict* context = vyx ? vyx->GetDictConst("context") : nullptr;
    return context ? *context : BencodedDict();
  }

  FakeClock clock_;
  ScopedLogMask mask_{0xf0200000u | kLogCore};
  std::unique_ptr<ScopedEnv> home_;
  std::string managed_root_;
  StateRecorder states_;
  ConsoleStandIn console_;
};

TEST_F(AgentConsoleTest, AFirstTimeAgentWaitsForApprovalThenPinsTheConsole) {
  StartWithConsole(NormalizeServerAddress(console_.address()));
  ASSERT_TRUE(console_.WaitForMessages(1));
  ASSERT_TRUE(WaitForState(State::PENDING_APPROVAL));
  EXPECT_TRUE(DirectoryExists(managed_root_.c_str())) << "the managed folders root is made at start";

  // The introduction: keys in byte order, no spaces, the time, a new token
  // and no bootstrap token.
  const std::string id_text = console_.received()[0].json;
  const BencodedDict id = JsonDict(id_text);
  EXPECT_EQ(id.ToJson(), id_text);
  EXPECT_EQ(id.GetString("m"), "id");
  EXPECT_GT(id.GetInt64("ts"), 0);
  EXPECT_EQ(id.GetString("client_token").size(), 52u);
  EXPECT_EQ(id.Find("bootstrap_token"), nullptr);
  EXPECT_EQ(id.GetString("storage"), managed_root_);
  EXPECT_EQ(id.GetString("peer").size(), 32u);
  EXPECT_NE(id.GetDictConst("macros"), nullptr);
  {
    CoreLock lock;
    ASSERT_GE(states_.states.size(), 2u);
    EXPECT_EQ(states_.states[states_.states.size() - 2].first, State::CONNECTING);
    EXPECT_EQ(states_.states.back().first, State::PENDING_APPROVAL);
  }

  // Awaiting approval only "id" and "ping" leave.
  std::shared_ptr<ManagedClient> client = Client();
  OnCore([&] {
    for (const char* type : {"pings", "status", "ping"}) {
      BencodedDict message;
      message.SetTextCStr("m", type);
      client->SendMessage(message, false);
    }
  });
  ASSERT_TRUE(console_.WaitForMessages(2));
  EXPECT_EQ(Received(1).ToJson().find(R"("m":"ping")") != std::string::npos, true) << console_.received()[1].json;

  Approve();
  EXPECT_TRUE(log_.Contains("VYX[0x"));
  EXPECT_TRUE(log_.Contains("]: Auth req approved"));
  EXPECT_EQ(console_.received().size(), 2u) << "nothing else left while waiting";
  const BencodedDict context = SavedAgentContext();
  EXPECT_EQ(context.GetBytes("fingerprint"), console_.fingerprint());
  EXPECT_EQ(context.GetString("management_server_address"), console_.address());
  EXPECT_EQ(context.GetString("client_token"), id.GetString("client_token"));

  // After a restart the agent trusts only that certificate.
  const uint16_t port = console_.port();
  DestroyVavoManager();
  console_.Stop();
  ConsoleStandIn impostor(1, port);
  ASSERT_NE(impostor.fingerprint(), console_.fingerprint());
  StartWithConsole(NormalizeServerAddress(impostor.address()));
  ASSERT_TRUE(impostor.WaitFor([&] { return impostor.attempts() >= 1; }));
  client = Client();
  ASSERT_TRUE(client);
  ASSERT_TRUE(WaitUnderLock([&] {
    return client->state() == State::NOT_CONNECTED && !client->state_detail().empty();
  }));
  EXPECT_EQ(impostor.connections(), 0u) << "no handshake finished with another certificate";
  EXPECT_TRUE(client->context().server_fingerprint);
}

TEST_F(AgentConsoleTest, PendingShowsTheConsolesTextAndADeclineForgetsTheToken) {
  StartWithConsole(console_.address());
  ASSERT_TRUE(console_.WaitForConnections(1));
  ASSERT_TRUE(WaitForState(State::PENDING_APPROVAL));
  ASSERT_TRUE(console_.Send(R"({"m":"status","subsystem":"auth","status":"pending","message":"Ask your admin"})"));
  const std::shared_ptr<ManagedClient> client = Client();
  ASSERT_TRUE(WaitUnderLock([&] { return client->state_detail() == "Ask your admin"; }));
  {
    CoreLock lock;
    EXPECT_EQ(states_.states.back(), std::make_pair(State::PENDING_APPROVAL, std::string("Ask your admin")));
  }
  const std::string first_token = Received(0).GetString("client_token");

  ASSERT_TRUE(console_.Send(R"({"m":"status","subsystem":"auth","status":"declined","message":"no"})"));
  ASSERT_TRUE(WaitForState(State::DECLINED));
  ASSERT_TRUE(console_.WaitForClosed(0));
  {
    CoreLock lock;
    EXPECT_TRUE(client->context().client_token.empty());
  }
  // Ticks leave a declined agent alone.
  Advance(120);
  OnCore([&] {
    client->OnSecondsTick(0);
    EXPECT_EQ(client->state(), State::DECLINED);
  });
  EXPECT_EQ(console_.attempts(), 1u);

  // The same address again starts over with a new token.
  OnCore([&] { EXPECT_TRUE(client->SetServerAddress(client->GetServerAddress())); });
  ASSERT_TRUE(console_.WaitForMessages(2));
  const std::string second_token = Received(1).GetString("client_token");
  EXPECT_EQ(second_token.size(), 52u);
  EXPECT_NE(second_token, first_token);
}

TEST_F(AgentConsoleTest, TheFirstTwoLossesReconnectAtOnceLaterOnesWait) {
  StartWithConsole(console_.address());
  for (size_t loss = 1; loss <= 2; ++loss) {
    ASSERT_TRUE(console_.WaitForConnections(loss));
    console_.CloseAll();
    ASSERT_TRUE(console_.WaitForConnections(loss + 1)) << "loss " << loss;
  }
  // The third loss waits: the next tick arms the timer, which counts from
  // the last attempt.
  log_.Clear();
  console_.CloseAll();
  ASSERT_TRUE(console_.WaitForClosed(2));
  ASSERT_TRUE(WaitForState(State::NOT_CONNECTED));
  Advance(1);
  ASSERT_TRUE(log_.WaitFor("connection will be rechecked in 30 seconds"));
  EXPECT_EQ(console_.attempts(), 3u);
  Advance(29);
  ASSERT_TRUE(console_.WaitForConnections(4));

  // A server error: forgotten token, a random delay.
  ASSERT_TRUE(WaitForState(State::PENDING_APPROVAL));
  log_.Clear();
  ASSERT_TRUE(console_.Send(R"({"m":"status","subsystem":"auth","status":"error","error":7})"));
  ASSERT_TRUE(console_.WaitForClosed(3));
  ASSERT_TRUE(WaitForState(State::NOT_CONNECTED));
  Advance(1);
  ASSERT_TRUE(log_.WaitFor("connection will be rechecked in"));
  std::smatch match;
  bool found = false;
  for (const std::string& line : log_.Lines()) {
    static const std::regex pattern("connection will be rechecked in ([0-9]+) seconds");
    if (std::regex_search(line, match, pattern)) {
      const long delay = std::stol(match[1]);
      EXPECT_GE(delay, 0);
      EXPECT_LE(delay, 899);
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(AgentConsoleTest, ConfirmationsReachTheirCallbacks) {
  StartWithConsole(console_.address());
  Approve();
  const std::shared_ptr<ManagedClient> client = Client();
  // The manager's shutdown gives up what is still awaited, after this body.
  auto calls_made = std::make_shared<std::vector<std::string>>();
  std::vector<std::string>& calls = *calls_made;
  auto send = [&](const char* name) {
    OnCore([&, name] {
      BencodedDict message;
      message.SetTextCStr("m", "events");
      client->SendWithConfirmation(
          message,
          [calls_made, name](const BencodedDict* data) {
            calls_made->push_back(std::string(name) + (data ? " " + data->ToJson() : " null"));
          },
          [calls_made, name] { calls_made->push_back(std::string(name) + " timeout"); });
    });
  };
  send("first");
  send("second");
  ASSERT_TRUE(console_.WaitForMessages(3));
  const std::string first_id = Received(1).GetString("confirmId");
  const std::string second_id = Received(2).GetString("confirmId");
  ASSERT_FALSE(first_id.empty());
  ASSERT_NE(first_id, second_id);
  ASSERT_TRUE(console_.Send(R"({"m":"confirm","id":")" + second_id + R"("})"));
  ASSERT_TRUE(console_.Send(R"({"m":"confirm","id":")" + first_id + R"(","data":{"delay":5}})"));
  ASSERT_TRUE(WaitUnderLock([&] { return calls.size() == 2; }));
  EXPECT_EQ(calls, (std::vector<std::string>{"second null", "first {\"delay\":5}"}));
  // A second confirmation of the same id finds nothing waiting.
  ASSERT_TRUE(console_.Send(R"({"m":"confirm","id":")" + first_id + R"("})"));
  ASSERT_TRUE(log_.WaitFor("Delivery confirmation handler not found"));
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(AgentConsoleTest, BadInputLeavesTheLinkUpAndAnOversizedLengthReconnects) {
  StartWithConsole(console_.address());
  Approve();
  for (const char* bad : {"no json", "[1,2]", R"({"type":"x"})", R"({"m":"Ping"})"}) {
    ASSERT_TRUE(console_.Send(bad));
  }
  ASSERT_TRUE(log_.WaitFor("unsupported \"Ping\" message type"));
  EXPECT_TRUE(log_.Contains("skip received data: message could not be parsed"));
  EXPECT_TRUE(log_.Contains("received invalid message"));
  EXPECT_TRUE(console_.IsOpen(0));
  EXPECT_EQ(Client()->state(), State::CONNECTED);

  // A length the agent will not hold closes the connection; it is the
  // first loss, so the agent is back at once.
  const uint64_t too_long = VavoMessageSocket::MaxFrameLength() + 1;
  const std::string length{static_cast<char>(too_long >> 24), static_cast<char>(too_long >> 16),
                           static_cast<char>(too_long >> 8), static_cast<char>(too_long)};
  ASSERT_TRUE(console_.SendRaw(length));
  ASSERT_TRUE(console_.WaitForClosed(0));
  ASSERT_TRUE(log_.WaitFor("received packet with invalid size"));
  ASSERT_TRUE(console_.WaitForConnections(2));
}

TEST_F(AgentConsoleTest, SilenceClosesTheConnectionAndAReloadStopsTheAgentUntilItEnds) {
  StartWithConsole(console_.address());
  ASSERT_TRUE(console_.WaitForConnections(1));
  ASSERT_TRUE(WaitForState(State::PENDING_APPROVAL));
  Advance(ManagedClient::kConnectTimeoutSeconds);
  ASSERT_TRUE(console_.WaitForClosed(0));
  ASSERT_TRUE(log_.WaitFor("reached EOF"));
  EXPECT_TRUE(log_.Contains("timeout"));
  ASSERT_TRUE(console_.WaitForConnections(2)) << "the first loss reconnects at once";

  // After a message the console has three ping intervals from then.
  ASSERT_TRUE(WaitForState(State::PENDING_APPROVAL));
  Advance(600);
  ASSERT_TRUE(console_.Send(R"({"m":"ping"})"));
  ASSERT_TRUE(log_.WaitFor("Received ping message"));
  Advance(600);
  OnCore([] {});
  EXPECT_TRUE(console_.IsOpen(1)) << "900 s after the connection, 600 s after the message";
  Advance(3 * ManagedClient::kDefaultPingInterval - 600);
  ASSERT_TRUE(console_.WaitForClosed(1));
  ASSERT_TRUE(console_.WaitForConnections(3)) << "the second loss reconnects at once";

  // A network reload: no connection until it has ended.
  ASSERT_TRUE(WaitForState(State::PENDING_APPROVAL));
  {
    CoreLock lock;
    states_.states.clear();
    ASSERT_TRUE(GetVavoManager()->ChangeNetwork(NetworkState::ConnectionType::WIRED_NETWORK));
    EXPECT_EQ(Client()->state(), State::STOPPED);
  }
  ASSERT_TRUE(console_.WaitForClosed(2));
  ASSERT_TRUE(console_.WaitForConnections(4));
  CoreLock lock;
  ASSERT_GE(states_.states.size(), 3u);
  EXPECT_EQ(states_.states[0].first, State::STOPPED);
  EXPECT_EQ(states_.states[1].first, State::NOT_CONNECTED);
  EXPECT_EQ(states_.states[2].first, State::CONNECTING);
}

TEST_F(AgentConsoleTest, WithoutAServerThereIsNoAgentAndNothingOfIt) {
  StartWithConsole("");
  EXPECT_EQ(Client(), nullptr);
  OnCore([] { ASSERT_TRUE(GetVavoManager()->SaveState()); });
  EXPECT_EQ(ContentsOf(StatePath()).find("3:VYX"), std::string::npos);
  EXPECT_FALSE(DirectoryExists(managed_root_.c_str()));
}

// The reports of a connected agent. The tick is run on the core thread at
// the fake clock's time and followed by a marker message, so what the
// console received between two markers is what that tick (or the code run
// with it) sent.
class AgentReportsTest : public AgentConsoleTest {
 protected:
  void TearDown() override {
    g_main_settings.collect_stats.store(1);
    g_main_settings.agent_stats_update_interval.store(5);
    AgentConsoleTest::TearDown();
  }

  // Runs work on the core thread, then the marker; returns the messages
  // sent in between, markers and pings left out.
  std::vector<BencodedDict> RunAndCollect(const std::function<void(ManagedClient&)>& work) {
    const std::shared_ptr<ManagedClient> client = Client();
    EXPECT_TRUE(client);
    if (!client) return {};
    const int64_t marker = ++markers_;
    OnCore([&] {
      work(*client);
      BencodedDict message;
      message.SetTextCStr("m", "marker");
      message.SetInt64("n", marker);
      client->SendMessage(message, false);
    });
    std::vector<BencodedDict> collected;
    const bool arrived = console_.WaitFor([&] {
      const std::vector<ConsoleStandIn::Message> received = console_.received();
      for (size_t i = seen_; i < received.size(); ++i) {
        if (received[i].json.find(R"("m":"marker")") != std::string::npos) return true;
      }
      return false;
    });
    EXPECT_TRUE(arrived) << "marker " << marker;
    const std::vector<ConsoleStandIn::Message> received = console_.received();
    for (; seen_ < received.size(); ++seen_) {
      BencodedDict message = JsonDict(received[seen_].json);
      const std::string type = message.GetString("m");
      if (type == "marker") {
        ++seen_;
        break;
      }
      if (type != "ping") collected.push_back(std::move(message));
    }
    return collected;
  }

  // The agent's once-a-second tick after the clock moved on.
  std::vector<BencodedDict> Tick(uint64_t seconds) {
    Advance(seconds);
    return RunAndCollect([](ManagedClient& client) {
      RefreshClockCache();
      client.OnSecondsTick(CachedNow());
    });
  }

  static std::vector<BencodedDict> OfType(const std::vector<BencodedDict>& messages, const char* type) {
    std::vector<BencodedDict> found;
    for (const BencodedDict& message : messages) {
      if (message.GetString("m") == type) found.push_back(message);
    }
    return found;
  }

  // A connected agent that knew of a folder of this device when it
  // started (a folder added later is not one the console gave it, so the
  // agent would not keep its share between reports).
  BaseTransfer* StartWithAFolder() {
    StartWithConsole(console_.address());
    Approve();
    if (!AddDeviceFolder(*GetVavoManager(), dir_.MakeDirs("share"))) return nullptr;
    OnCore([] { ASSERT_TRUE(GetVavoManager()->SaveState()); });
    DestroyVavoManager();
    seen_ = console_.received().size();
    StartWithConsole(console_.address());
    if (!WaitForState(State::CONNECTED)) return nullptr;
    CoreLock lock;
    for (const std::shared_ptr<BaseTransfer>& transfer : GetVavoManager()->GetTransfers()) {
      if (!transfer->IsHidden()) return transfer.get();
    }
    return nullptr;
  }

  static void AddReachablePeer(BaseTransfer& transfer, uint8_t fill) {
    auto peer = std::make_shared<VavoPeer>(transfer.GetSettings(), PeerID::FromBytes(ByteVector(PeerID::kSize, fill)),
                                           0, &transfer);
    SockAddr address;
    address.SetIPv4(0x7F000000u + fill, 4000);
    peer->UpdateFound(address, TRANSPORT::TCP, 0, {}, false);
    transfer.AddPeer(peer);
  }

  size_t seen_ = 0;
  int64_t markers_ = 0;
};

TEST_F(AgentReportsTest, ResourcesComeWholeOnAConnectionThenOnlyWhatChanged) {
  StartWithConsole(console_.address());
  Approve();
  seen_ = console_.received().size();
  const std::vector<BencodedDict> resources = OfType(Tick(1), "resources");
  ASSERT_EQ(resources.size(), 1u);
  for (const char* key : {"total_memory", "free_memory", "process_used_memory", "cpu_load", "process_cpu_load",
                          "disk_load", "uptime", "volumes", "ts"}) {
    EXPECT_NE(resources[0].Find(key), nullptr) << key;
  }
  // Not before the interval (60 s) is over.
  EXPECT_TRUE(OfType(Tick(30), "resources").empty());
  const std::vector<BencodedDict> later = OfType(Tick(30), "resources");
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].GetInt64("uptime"), resources[0].GetInt64("uptime") + 60);
  EXPECT_EQ(later[0].Find("total_memory"), nullptr) << later[0].ToJson();

  // A new connection starts with a whole report again.
  console_.CloseAll();
  ASSERT_TRUE(console_.WaitForConnections(2));
  ASSERT_TRUE(WaitForState(State::CONNECTED));
  const std::vector<BencodedDict> again = OfType(Tick(60), "resources");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0].Find("total_memory"), nullptr) << again[0].ToJson();
}

TEST_F(AgentReportsTest, StatisticsEveryFiveSecondsUnlessSwitchedOff) {
  StartWithConsole(console_.address());
  Approve();
  seen_ = console_.received().size();
  const std::vector<BencodedDict> first = OfType(Tick(1), "stats");
  ASSERT_EQ(first.size(), 1u);
  const BencodedDict figures = JsonDict(first[0].GetString("stats"));
  for (const char* key : {"cpu", "mem", "up", "dn", "mtl", "ntl"}) EXPECT_NE(figures.Find(key), nullptr) << key;
  EXPECT_TRUE(OfType(Tick(4), "stats").empty());
  EXPECT_EQ(OfType(Tick(1), "stats").size(), 1u);

  OnCore([] { g_main_settings.collect_stats.store(0); });
  EXPECT_TRUE(OfType(Tick(5), "stats").empty()) << "collect_stats off";
  OnCore([] {
    g_main_settings.collect_stats.store(1);
    g_main_settings.agent_stats_update_interval.store(0);
  });
  EXPECT_TRUE(OfType(Tick(5), "stats").empty()) << "interval 0";
  EXPECT_TRUE(OfType(Tick(5), "stats").empty()) << "interval 0";
}

TEST_F(AgentReportsTest, ChangedTagsAreSentAtOnce) {
  StartWithConsole(console_.address());
  Approve();
  seen_ = console_.received().size();
  const std::vector<BencodedDict> sent = OfType(RunAndCollect([](ManagedClient&) {
                                                  TagMap tags;
                                                  tags.Set(Tag{"site", "north", 5});
                                                  GetVavoManager()->ReplaceAgentTags(tags, true);
                                                }),
                                                "tags");
  ASSERT_EQ(sent.size(), 1u);
  const BencodedList* tags = sent[0].GetListConst("tags");
  ASSERT_NE(tags, nullptr);
  ASSERT_EQ(tags->Size(), 1u);
  EXPECT_EQ(tags->GetDictConst(0)->GetString("name"), "site");
  EXPECT_EQ(tags->GetDictConst(0)->GetString("value"), "north");
}

TEST_F(AgentReportsTest, TheStatusIsWholeFirstThenOnlyWhatChangedShareByShare) {
  BaseTransfer* folder = StartWithAFolder();
  ASSERT_NE(folder, nullptr);
  std::string id;
  OnCore([&] {
    id = folder->GetJobId();
    AddReachablePeer(*folder, 2);
  });

  const std::vector<BencodedDict> first = OfType(Tick(1), "status");
  ASSERT_EQ(first.size(), 1u);
  const BencodedDict& status = first[0];
  for (const char* key : {"policy_id", "shares", "paused", "total", "errors", "events"}) {
    EXPECT_NE(status.Find(key), nullptr) << key;
  }
  EXPECT_EQ(status.GetInt64("policy_id"), -1);
  EXPECT_FALSE(status.GetBool("paused", true));
  EXPECT_EQ(status.GetDictConst("events")->ToJson(), R"({"delay":0,"queue":0})");
  const BencodedList* shares = status.GetListConst("shares");
  ASSERT_NE(shares, nullptr);
  ASSERT_EQ(shares->Size(), 1u);
  const BencodedDict* share = shares->GetDictConst(0);
  EXPECT_EQ(share->GetString("id"), id);
  EXPECT_EQ(share->GetInt("num_peers"), 1);
  for (const char* key : {"errors", "status", "tree_hash", "tree_ts", "size", "transfer_size", "eta", "diff", "speed",
                          "transferred", "connections", "activeConnections"}) {
    EXPECT_NE(share->Find(key), nullptr) << key;
  }
  EXPECT_EQ(share->Find("finish_time"), nullptr) << "a folder is no job";

  // Nothing changed, nothing sent, however full the report; one more peer
  // is that share's "num_peers" alone.
  const std::vector<BencodedDict> sent = RunAndCollect([&](ManagedClient& client) {
    client.SendStatus(true, nullptr);
    client.SendStatus(true, nullptr);
    const uint64_t count = client.status_report_count();
    client.SendStatus(true, nullptr);
    EXPECT_EQ(client.status_report_count(), count + 1) << "a report that sends nothing still counts once";
    AddReachablePeer(*folder, 3);
    client.SendStatus(true, nullptr);
  });
  // The first of these may still carry what changed since the tick.
  ASSERT_FALSE(sent.empty());
  ASSERT_LE(sent.size(), 2u);
  const BencodedDict& delta = sent.back();
  EXPECT_EQ(delta.GetListConst("shares") ? delta.GetListConst("shares")->ToJson() : "",
            R"([{"id":")" + id + R"(","num_peers":2}])");
}

TEST_F(AgentReportsTest, FileWarningsAndGlobalErrorsReachTheConsole) {
  BaseTransfer* folder = StartWithAFolder();
  ASSERT_NE(folder, nullptr);
  std::shared_ptr<TransferWarningFileLocked> locked;
  const std::vector<BencodedDict> one = OfType(RunAndCollect([&](ManagedClient& client) {
                                                 client.SendStatus(true, nullptr);
                                                 locked = std::make_shared<TransferWarningFileLocked>();
                                                 locked->AddFile("docs/a.txt");
                                                 folder->GetFolderState()->Add(locked);
                                                 EXPECT_EQ(client.changed_transfers().count(folder->GetJobId()), 1u);
                                                 client.SendStatus(false, nullptr);
                                               }),
                                               "status");
  ASSERT_FALSE(one.empty());
  const BencodedDict* share = one.back().GetListConst("shares")->GetDictConst(0);
  ASSERT_NE(share, nullptr);
  const BencodedList* errors = share->GetListConst("errors");
  ASSERT_NE(errors, nullptr);
  ASSERT_EQ(errors->Size(), 1u);
  EXPECT_EQ(errors->GetDictConst(0)->GetString("code"), "SE_FS_LOCKED_FILES");
  EXPECT_EQ(errors->GetDictConst(0)->GetString("description"), "File 'docs/a.txt' is locked");
  EXPECT_NE(errors->GetDictConst(0)->Find("updateTime"), nullptr);

  const std::vector<BencodedDict> three = OfType(RunAndCollect([&](ManagedClient& client) {
                                                   locked->AddFile("docs/b.txt");
                                                   locked->AddFile("docs/c.txt");
                                                   folder->GetFolderState()->Update(locked);
                                                   client.SendStatus(false, folder);
                                                 }),
                                                 "status");
  ASSERT_EQ(three.size(), 1u);
  errors = three[0].GetListConst("shares")->GetDictConst(0)->GetListConst("errors");
  ASSERT_EQ(errors->Size(), 1u);
  EXPECT_EQ(errors->GetDictConst(0)->GetString("description"), "File 'docs/a.txt' and 2 more files are locked");

  // The registry's change is reported at once; what concerns the console
  // connection itself never is.
  log_.Clear();
  const std::vector<BencodedDict> global = OfType(RunAndCollect([](ManagedClient&) {
                                                    CoreState& registry = GetVavoManager()->GetCoreState();
                                                    registry.AddError(BaseError::ErrorType::kError,
                                                                      VAVO_ERROR::SE_NO_NETWORK, "no network", 0, 0);
                                                    registry.AddError(BaseError::ErrorType::kError,
                                                                      VAVO_ERROR::SE_TOO_MANY_OPEN_FILES,
                                                                      "out of descriptors", 0, 0);
                                                    registry.Tick();
                                                    EXPECT_TRUE(registry.HasError(VAVO_ERROR::SE_NO_NETWORK, false));
                                                  }),
                                                  "status");
  EXPECT_TRUE(log_.Contains("errors core state has been changed"));
  ASSERT_FALSE(global.empty());
  const BencodedList* listed = global.back().GetListConst("errors");
  ASSERT_NE(listed, nullptr) << global.back().ToJson();
  bool found = false;
  for (size_t i = 0; i < listed->Size(); ++i) {
    EXPECT_NE(listed->GetDictConst(i)->GetString("code"), "SE_NO_NETWORK");
    if (listed->GetDictConst(i)->GetString("code") == "SE_TOO_MANY_OPEN_FILES") {
      found = true;
      EXPECT_EQ(listed->GetDictConst(i)->GetString("description"), "out of descriptors");
    }
  }
  EXPECT_TRUE(found) << global.back().ToJson();
}

TEST_F(AgentReportsTest, APauseBringsTheNextFullReportForward) {
  StartWithConsole(console_.address());
  Approve();
  seen_ = console_.received().size();
  ASSERT_EQ(OfType(Tick(1), "status").size(), 1u) << "the first report is due at once";
  EXPECT_TRUE(OfType(Tick(1), "status").empty()) << "the next one comes later";
  OnCore([] { GetVavoManager()->Pause(SuspendState::Source::kUser, 0); });
  const std::vector<BencodedDict> paused = OfType(Tick(1), "status");
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_TRUE(paused[0].GetBool("paused")) << paused[0].ToJson();
  OnCore([] { GetVavoManager()->SetResumed(SuspendState::Source::kUser); });
  const std::vector<BencodedDict> resumed = OfType(Tick(1), "status");
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_FALSE(resumed[0].GetBool("paused", true)) << resumed[0].ToJson();
}

TEST_F(AgentReportsTest, AShareErrorIsSentAtOnceAsAChangeOfThatShare) {
  BaseTransfer* folder = StartWithAFolder();
  ASSERT_NE(folder, nullptr);
  log_.Clear();
  std::string id;
  const std::vector<BencodedDict> sent = RunAndCollect([&](ManagedClient& client) {
    id = folder->GetJobId();
    client.SendStatus(true, nullptr);
    client.SendShareError(folder->GetKey().get(), id, VAVO_ERROR::SE_FS_NO_PERMISSIONS, "");
    client.SendShareError(folder->GetKey().get(), "not-a-share", VAVO_ERROR::SE_FS_NO_FOLDER, "no such folder");
  });
  const std::vector<BencodedDict> statuses = OfType(sent, "status");
  ASSERT_GE(statuses.size(), 2u);
  const BencodedDict& error = statuses[statuses.size() - 2];
  EXPECT_EQ(error.GetListConst("shares")->ToJson(),
            R"([{"errors":[{"code":"SE_FS_NO_PERMISSIONS","description":")" +
                GetVavoErrorText(VAVO_ERROR::SE_FS_NO_PERMISSIONS) + R"("}],"id":")" + id + R"("}])");
  // A share the agent does not hold is sent whole.
  EXPECT_EQ(statuses.back().GetListConst("shares")->ToJson(),
            R"([{"errors":[{"code":"SE_FS_NO_FOLDER","description":"no such folder"}],"id":"not-a-share"}])");
  EXPECT_TRUE(log_.Contains("sending error message - share: \"" + folder->GetKey()->GetKeyIdHex() + "\", code: 101"));

  // Not while the agent is not connected: not even remembered.
  OnCore([&] {
    const std::shared_ptr<ManagedClient> client = Client();
    client->Disconnect("test");
    const std::string remembered = client->context().last_status.ToJson();
    client->SendShareError(nullptr, id, VAVO_ERROR::SE_FS_NO_PERMISSIONS, "dropped");
    EXPECT_EQ(client->context().last_status.ToJson(), remembered);
    EXPECT_EQ(client->state(), State::NOT_CONNECTED);
  });
}

TEST_F(AgentReportsTest, TransferNotificationsMarkSharesUntilAReportCoversThem) {
  BaseTransfer* folder = StartWithAFolder();
  ASSERT_NE(folder, nullptr);
  OnCore([&] {
    const std::shared_ptr<ManagedClient> client = Client();
    const std::string id = folder->GetJobId();
    auto marked = [&] { return client->changed_transfers().count(id) == 1; };
    client->SendStatus(true, nullptr);
    EXPECT_FALSE(marked()) << "a full report covers every share";
    client->OnTransferSpeedChanged(folder, 1, 2);
    EXPECT_TRUE(marked());
    client->SendStatus(false, folder);
    EXPECT_FALSE(marked()) << "the share's own report";
    client->OnPeerConnected(folder, nullptr);
    EXPECT_TRUE(marked());
    client->SendStatus(false, nullptr);
    EXPECT_FALSE(marked()) << "an incremental report of the marked shares";
    client->OnTransferError(folder, 0);
    client->OnTransferSizeChanged(folder);
    EXPECT_TRUE(marked());
    client->SendStatus(true, nullptr);
    EXPECT_TRUE(client->changed_transfers().empty());
  });
}

}  // namespace
}  // namespace zuza
