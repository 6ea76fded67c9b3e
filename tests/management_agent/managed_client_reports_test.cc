// The reports of a connected agent against the stand-in console: the
// machine's resources, the statistics, the tags, and the share status with
// its reduction to what changed, the file warnings, global errors and share
// errors, and the marks of the transfer notifications.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "core/core_state.h"
#include "core/tag_map.h"
#include "identity/peer_id.h"
#include "management_agent/agent_console_fixture.h"
#include "settings/settings_view.h"
#include "support/json_dict.h"
#include "management_agent/managed_client.h"
#include "manager/manager_fixture.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "platform/vavo_error.h"
#include "settings/settings_values.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer/transfer_warning.h"

namespace zuza {
namespace {

// The reports of a connected agent. The tick is run on the core thread at
// the fake clock's time and collected up to a marker (RunAndCollect), so
// what the console received between two markers is what that tick (or the
// code run with it) sent.
class AgentReportsTest : public AgentConsoleTest {
 protected:
  void TearDown() override {
    g_main_settings.collect_stats.store(1);
    g_main_settings.agent_stats_update_interval.store(5);
    AgentConsoleTest::TearDown();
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
    auto peer =
        std::make_shared<VavoPeer>(transfer.GetSettings(), PeerID::FromBytes(ByteVector(PeerID::kSize, fill)),
                                   0, &transfer, SettingsView(g_main_settings));
    SockAddr address;
    address.SetIPv4(0x7F000000u + fill, 4000);
    peer->UpdateFound(address, TRANSPORT::TCP, 0, {}, false);
    transfer.AddPeer(peer);
  }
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

TEST_F(AgentReportsTest, APolicyIsFollowedByAWholeStatusWithItsId) {
  StartWithConsole(console_.address());
  Approve();
  seen_ = console_.received().size();
  ASSERT_EQ(OfType(Tick(1), "status").size(), 1u);
  ASSERT_TRUE(console_.Send(R"({"m":"policy","id":7})"));
  BencodedDict status;
  ASSERT_TRUE(console_.WaitFor([&] {
    const std::vector<ConsoleStandIn::Message> received = console_.received();
    for (size_t i = seen_; i < received.size(); ++i) {
      if (received[i].json.find(R"("m":"status")") == std::string::npos) continue;
      status = JsonDict(received[i].json);
      return true;
    }
    return false;
  }));
  EXPECT_EQ(status.GetInt64("policy_id"), 7) << status.ToJson();
  // The policy emptied what was remembered: the report is whole again.
  for (const char* key : {"shares", "paused", "total", "errors", "events"}) {
    EXPECT_NE(status.Find(key), nullptr) << key;
  }
}

}  // namespace
}  // namespace zuza
