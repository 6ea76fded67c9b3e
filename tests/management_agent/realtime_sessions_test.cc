// The realtime data sessions of a connected agent against the stand-in
// console, on the fake clock: their cadence and end, re-timing, stopping and
// replacement under one "source", the kinds' refusals, and silence while the
// agent is not connected.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/json_reader.h"
#include "core/core_lock.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "management_agent/agent_console_fixture.h"
#include "support/json_dict.h"
#include "management_agent/managed_client.h"
#include "management_agent/mc_actions_handler.h"
#include "management_agent/mc_realtime_sessions.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "platform/vavo_error.h"
#include "transfer/base_transfer.h"
#include "transfer_jobs/transfer_job.h"
#include "transfer_jobs/transfer_job_state.h"

namespace zuza {
namespace {

class RealtimeSessionsTest : public AgentConsoleTest {
 protected:
  void StartConnected() {
    StartWithConsole(console_.address());
    Approve();
    seen_ = console_.received().size();
  }

  // The console's action, dispatched as the agent dispatches it, then one
  // tick of the agent at the clock's time; what the console received.
  std::vector<BencodedDict> Act(const std::string& json) {
    return RunAndCollect([&](ManagedClient& client) {
      RefreshClockCache();
      client.actions_handler()->ProcessAction(JsonDict(json));
      client.OnSecondsTick(CachedNow());
    });
  }

  // The agent's tick after the clock moved on.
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

  // The kinds of the sessions the agent keeps, by source.
  std::vector<std::string> Sessions() {
    std::vector<std::string> kinds;
    const std::shared_ptr<ManagedClient> client = Client();
    CoreLock lock;
    for (const auto& [source, session] : client->realtime_sessions()) {
      const BaseMCRealtimeDataSession* raw = session.get();
      const char* kind = dynamic_cast<const MCRealtimeStatsSession*>(raw)               ? "stats"
                         : dynamic_cast<const MCRealtimeActiveConnectionsSession*>(raw) ? "connections"
                         : dynamic_cast<const MCRealtimeConnectivitySession*>(raw)      ? "connectivity"
                         : dynamic_cast<const MCRealtimeFolderScanStatsSession*>(raw)   ? "scans"
                                                                                        : "activity";
      kinds.push_back(source + ":" + kind);
    }
    return kinds;
  }

  // A folder of this device the agent knows by the console's id, its
  // first scan done.
  BaseTransfer* AddKnownFolder(const std::string& id) {
    VavoFolder* folder = AddDeviceFolder(*GetVavoManager(), dir_.MakeDirs(id));
    if (!folder) return nullptr;
    OnCore([&] { Client()->RegisterTransferId(*folder, id); });
    EXPECT_TRUE(WaitUntilIdle(*folder));
    return folder;
  }

  // A transfer job the agent knows by the console's id.
  void AddKnownJob(const std::string& id) {
    const std::optional<std::string> secret = VavoSecret::GenerateReadWrite();
    ASSERT_TRUE(secret);
    OnCore([&] {
      VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
      BaseTransfer* made =
          GetVavoManager()->CreateTransferJob(static_cast<int32_t>(TransferJobType::kSlave),
                                              UnmanagedFolderKey::Create(*secret), dir_.MakeDirs(id), &error);
      ASSERT_EQ(error, VAVO_ERROR::SE_NO_ERROR);
      ASSERT_NE(made, nullptr);
      Client()->RegisterTransferId(*made, id);
    });
  }

  static bool WaitUntilIdle(const BaseTransfer& transfer) {
    return WaitUnderLock([&] {
      const std::shared_ptr<VavoFilesController>& controller = transfer.GetFilesController();
      return controller && controller->IsInitialized() && controller->IsQueueIdle();
    });
  }

  static std::string Request(const std::string& action, const std::string& members) {
    return R"({"m":"action","token":"t","action":")" + action + R"(")" + members + "}";
  }
};

TEST_F(RealtimeSessionsTest, StatisticsAtEachIntervalUntilTheFirstSendPastTheDuration) {
  StartConnected();
  const std::vector<BencodedDict> first =
      OfType(Act(Request("sendRealtimeStats", R"(,"source":"S","interval":10,"duration":25)")), "rtstats");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].GetString("source"), "S");
  EXPECT_EQ(first[0].Find("confirmId"), nullptr);
  const BencodedDict figures = JsonDict(first[0].GetString("stats"));
  for (const char* key : {"cpu", "mem", "up", "dn"}) EXPECT_NE(figures.Find(key), nullptr) << key;
  // No action reply: the data messages are the answer.
  for (const ConsoleStandIn::Message& message : console_.received())
    EXPECT_EQ(message.json.find(R"("token":"t")"), std::string::npos) << message.json;

  for (int second = 1; second <= 30; ++second) {
    const size_t sent = OfType(Tick(1), "rtstats").size();
    EXPECT_EQ(sent, second % 10 == 0 ? 1u : 0u) << "at " << second << " s";
  }
  EXPECT_TRUE(Sessions().empty());
  EXPECT_TRUE(OfType(Tick(10), "rtstats").empty());
}

TEST_F(RealtimeSessionsTest, IntervalZeroSendsNothingAndEndsWithItsDuration) {
  StartConnected();
  EXPECT_TRUE(OfType(Act(Request("sendRealtimeStats", R"(,"source":"S","interval":0,"duration":3)")), "rtstats")
                  .empty());
  EXPECT_EQ(Sessions(), std::vector<std::string>{"S:stats"});
  for (int second = 1; second <= 3; ++second) EXPECT_TRUE(OfType(Tick(1), "rtstats").empty());
  EXPECT_TRUE(Sessions().empty());
}

TEST_F(RealtimeSessionsTest, ConnectionsWithoutTimesSendOnceAndAnEmptyListWithoutSyncingPeers) {
  StartConnected();
  Act(Request("sendActiveConnections", R"(,"source":"C")"));
  // Serialised on the worker pool: the message may follow the tick's marker.
  ASSERT_TRUE(console_.WaitFor([&] {
    for (const ConsoleStandIn::Message& message : console_.received()) {
      if (message.json.find(R"("m":"connections")") != std::string::npos) return true;
    }
    return false;
  }));
  std::vector<BencodedDict> connections;
  for (const ConsoleStandIn::Message& message : console_.received()) {
    BencodedDict parsed = JsonDict(message.json);
    if (parsed.GetString("m") == "connections") connections.push_back(parsed);
  }
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].GetString("source"), "C");
  EXPECT_EQ(connections[0].GetString("connections"), "[]");
  EXPECT_TRUE(Sessions().empty());
}

TEST_F(RealtimeSessionsTest, OneSourceIsRetimedStoppedOrReplacedByAValidSessionOfAnotherKind) {
  StartConnected();
  AddKnownFolder("f1");
  Act(Request("sendRealtimeStats", R"(,"source":"S","interval":5,"duration":100)"));
  int64_t last = 0;
  OnCore([&] { last = Client()->realtime_sessions().at("S")->trigger().last; });
  Advance(2);
  // Re-timed: the new interval, a new end, the same last send.
  Act(Request("sendRealtimeStats", R"(,"source":"S","interval":3,"duration":100)"));
  OnCore([&] {
    const BaseMCRealtimeDataSession& session = *Client()->realtime_sessions().at("S");
    EXPECT_EQ(session.trigger().last, last);
    EXPECT_EQ(session.trigger().interval, 3);
    EXPECT_EQ(session.end_time(), CachedNow() + 100);
  });
  EXPECT_EQ(OfType(Tick(1), "rtstats").size(), 1u) << "due 3 s after the last send";

  // Invalid sessions of another kind leave it running; a valid one replaces
  // it.
  Act(Request("sendTransfersActivity", R"(,"source":"S","interval":5,"duration":10,"folderIds":[""])"));
  Act(Request("sendFolderScanStats", R"(,"source":"S","interval":5,"duration":10,"folderId":"nope")"));
  Act(Request("sendActiveConnections", R"(,"source":"S","interval":-1,"duration":10)"));
  EXPECT_EQ(Sessions(), std::vector<std::string>{"S:stats"});
  Act(Request("sendTransfersActivity", R"(,"source":"S","interval":5,"duration":10,"folderIds":["f1","f1"])"));
  EXPECT_EQ(Sessions(), std::vector<std::string>{"S:activity"});

  // -1 of another kind changes nothing; of the same kind it removes at once.
  Act(Request("sendRealtimeStats", R"(,"source":"S","interval":-1)"));
  EXPECT_EQ(Sessions(), std::vector<std::string>{"S:activity"});
  Act(Request("sendTransfersActivity", R"(,"source":"S","interval":-1)"));
  EXPECT_TRUE(Sessions().empty());
  // Without a source nothing is kept.
  Act(Request("sendRealtimeStats", R"(,"interval":1,"duration":10)"));
  EXPECT_TRUE(Sessions().empty());
}

TEST_F(RealtimeSessionsTest, ScanStatisticsOnlyForAKnownFolderAndPushedAfterARequestedScan) {
  StartConnected();
  BaseTransfer* folder = AddKnownFolder("f1");
  ASSERT_TRUE(folder);
  AddKnownJob("j1");
  Act(Request("sendFolderScanStats", R"(,"source":"X","interval":5,"duration":10,"folderId":"unknown")"));
  Act(Request("sendFolderScanStats", R"(,"source":"X","interval":5,"duration":10,"folderId":"j1")"));
  EXPECT_TRUE(Sessions().empty());

  const std::vector<BencodedDict> scans =
      OfType(Act(Request("sendFolderScanStats", R"(,"source":"F","interval":60,"duration":600,"folderId":"f1")")),
             "scans");
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(scans[0].GetString("source"), "F");
  const std::optional<BencEntity> list = ParseJsonValue(scans[0].GetString("scans"), 8);
  ASSERT_TRUE(list && list->IsList()) << scans[0].ToJson();
  EXPECT_EQ(Sessions(), std::vector<std::string>{"F:scans"});

  // A scan the console asks for brings one more message, off the schedule
  // (the scan runs as the folder's ticks let it, within the interval).
  ASSERT_TRUE(console_.Send(R"({"m":"event","event":"scanTransferPath","id":"f1"})"));
  size_t pushed = 0;
  for (int second = 0; second < 30 && pushed == 0; ++second) pushed = OfType(Tick(1), "scans").size();
  EXPECT_EQ(pushed, 1u);
  OnCore([&] { EXPECT_EQ(Client()->realtime_sessions().at("F")->trigger().interval, 60); });
  ASSERT_TRUE(WaitUntilIdle(*folder));
  EXPECT_TRUE(OfType(Tick(1), "scans").empty()) << "the schedule did not move";
}

TEST_F(RealtimeSessionsTest, ActivityOfKnownFoldersAndNothingWhileOneIdIsUnknown) {
  StartConnected();
  AddKnownFolder("f1");
  const std::vector<BencodedDict> known = OfType(
      Act(Request("sendTransfersActivity", R"(,"source":"A","interval":5,"duration":20,"folderIds":["f1"])")),
      "activity");
  ASSERT_EQ(known.size(), 1u);
  const std::optional<BencEntity> rows = ParseJsonValue(known[0].GetString("activity"), 8);
  ASSERT_TRUE(rows && rows->IsList()) << known[0].ToJson();

  EXPECT_TRUE(OfType(Act(Request("sendTransfersActivity",
                                 R"(,"source":"B","interval":1,"duration":20,"folderIds":["f1","missing"])")),
                     "activity")
                  .empty());
  // It stays: a missing folder does not end it, it only keeps it silent.
  EXPECT_EQ(Sessions(), (std::vector<std::string>{"A:activity", "B:activity"}));
  for (const BencodedDict& message : Tick(1)) EXPECT_NE(message.GetString("source"), "B") << message.ToJson();
}

TEST_F(RealtimeSessionsTest, ConnectivityOfTheChosenFoldersOrOfAllWithTheTrackers) {
  StartConnected();
  ASSERT_TRUE(AddKnownFolder("f1"));
  ASSERT_TRUE(AddKnownFolder("f2"));
  // The folders each report is named by, and whether the trackers came.
  const auto reported = [](const BencodedDict& message) {
    std::vector<std::string> names;
    const BencodedDict report = JsonDict(message.GetString("connectivity"));
    const BencodedDict* transfers = report.GetDictConst("transfers");
    EXPECT_NE(transfers, nullptr) << message.ToJson();
    EXPECT_NE(report.GetDictConst("trackers"), nullptr) << message.ToJson();
    if (!transfers) return names;
    for (const auto& [name, value] : *transfers) {
      EXPECT_TRUE(value.IsDict()) << name;
      names.push_back(name);
    }
    return names;
  };

  const std::vector<BencodedDict> chosen = OfType(
      Act(Request("sendConnectivity", R"(,"source":"N","interval":5,"duration":10,"folderIds":["f2","","f2"])")),
      "connectivity");
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].GetString("source"), "N");
  EXPECT_EQ(reported(chosen[0]), std::vector<std::string>{"f2"});

  const std::vector<BencodedDict> all =
      OfType(Act(Request("sendConnectivity", R"(,"source":"M","interval":5,"duration":10)")), "connectivity");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(reported(all[0]), (std::vector<std::string>{"f1", "f2"}));
  EXPECT_EQ(Sessions(), (std::vector<std::string>{"M:connectivity", "N:connectivity"}));

  const std::vector<BencodedDict> next = OfType(Tick(5), "connectivity");
  EXPECT_EQ(next.size(), 2u);
}

TEST_F(RealtimeSessionsTest, NothingLeavesUnlessConnectedAndADueSessionSendsOnReconnection) {
  StartConnected();
  Act(Request("sendRealtimeStats", R"(,"source":"S","interval":10,"duration":15)"));
  int64_t last = 0;
  OnCore([&] {
    last = Client()->realtime_sessions().at("S")->trigger().last;
    Client()->Stop();
  });
  Advance(20);
  OnCore([&] {
    RefreshClockCache();
    Client()->OnSecondsTick(CachedNow());
    EXPECT_EQ(Client()->realtime_sessions().at("S")->trigger().last, last) << "not ticked while STOPPED";
  });
  // Whatever arrives from here on came after the reconnection, the
  // manager's own tick included.
  seen_ = console_.received().size();
  OnCore([&] { Client()->Resume(); });
  ASSERT_TRUE(WaitForState(State::CONNECTED));
  // Past both its interval and its end: one send, then it goes.
  EXPECT_EQ(OfType(Tick(0), "rtstats").size(), 1u);
  EXPECT_TRUE(Sessions().empty());
}

}  // namespace
}  // namespace zuza
