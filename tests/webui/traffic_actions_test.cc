// The web UI's traffic figures: the peers of running folders that are
// exchanging data ("getpeersstat"), the session and lifetime totals
// ("getsessionstats", "resetsessionstats"), the charts and drives behind
// the UI's graphs and the per-folder totals of the folder list, on a manager
// that was never started; the e-mail subscription's mark. The folders'
// discoveries run without trackers, relays or LAN search; no peer has a
// tunnel.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/sockaddr.h"
#include "base/transport.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/usage_totals.h"
#include "discovery/vavo_discovery.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "manager/vavo_manager.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "statistics/email_collection.h"
#include "statistics/session_stat_controller.h"
#include "support/fake_clock.h"
#include "transfer/folder_state.h"
#include "transfer/test_transfer.h"
#include "webui/js_api_manager_fixture.h"
#include "webui/js_api_test_util.h"

namespace zuza {

namespace {

constexpr int64_t kNow = 1700000000;

class TrafficActionsTest : public JsApiManagerTest {
 protected:
  // A folder with its own new secret (folders of one secret would pair in
  // process), its discovery running, holding one wanted file of four
  // pieces whole.
  TestTransfer& AddRunningFolder(uint64_t id, const std::string& name) {
    TestTransfer& folder = AddFolder(id, name, UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite()));
    folder.GetSettings()->SetByIndex<bool>(kFolderDefaultsUseTracker, false);
    folder.GetSettings()->SetByIndex<bool>(kFolderDefaultsUseRelay, false);
    folder.StartDiscovery();
    EXPECT_NE(folder.GetDiscovery(), nullptr);
    files_[&folder] = AddFile(folder, "a.bin", 4);
    files_[&folder]->SetFlag(VavoFileEntry::kSelectedForDl, true);
    return folder;
  }

  // A peer of the folder that reported have pieces of its file; online ones
  // are at 10.0.0.n, offline ones were last seen seen_ago seconds before now.
  std::shared_ptr<VavoPeer> AddReportingPeer(TestTransfer& folder, uint8_t n, bool online, int64_t seen_ago,
                                             uint32_t have, bool known_to_discovery) {
    auto peer = std::make_shared<VavoPeer>(folder.GetSettings(), PeerOf(n), 0, &folder,
                                           SettingsView(g_main_settings));
    SockAddr address;
    address.SetIPv4(0x0A000000u + n, 4000);
    if (online) {
      peer->UpdateFound(address, TRANSPORT::TCP, 0, {}, false);
    } else {
      CachedWallClockSeconds = kNow - seen_ago;
      peer->TouchSeen();
      CachedWallClockSeconds = kNow;
    }
    folder.AddPeer(peer);
    peer->SetSlotIndex(n);
    folder.UpdatePeerFileInfo(*peer, *files_[&folder], static_cast<int32_t>(have), std::nullopt);
    if (known_to_discovery) folder.GetDiscovery()->AddPeer(address, peer->GetPeerID());
    return peer;
  }

  FakeClock clock_{1000000000000ull, kNow};
  std::map<const TestTransfer*, VavoFileEntry*> files_;
};

TEST_F(TrafficActionsTest, PeersExchangingDataAreListedWithTheirTransfer) {
  CachedWallClockSeconds = kNow;
  TestTransfer& folder = AddRunningFolder(5, "running");
  struct Case {
    const char* name;
    bool online;
    int64_t seen_ago;
    uint32_t have;  // of the four pieces this device holds
    bool known_to_discovery;
    bool listed;
  };
  const Case cases[] = {
      {"online, lacking the file", true, 0, 0, true, true},
      {"online, holding the file", true, 0, 4, true, false},
      {"offline 20 s, lacking the file", false, 20, 0, true, true},
      {"offline 30 s, lacking the file", false, 30, 0, true, true},
      {"offline 40 s, lacking the file", false, 40, 0, true, false},
      {"offline 20 s, holding the file", false, 20, 4, true, false},
      {"online, lacking the file, gone from the discovery", true, 0, 0, false, false},
  };
  std::vector<std::shared_ptr<VavoPeer>> peers;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    peers.push_back(AddReportingPeer(folder, static_cast<uint8_t>(i + 1), c.online, c.seen_ago, c.have,
                                     c.known_to_discovery));
  }
  folder.UpdatePeersStat();

  const ActionReply reply = RunAction(*api_, "getpeersstat");
  ASSERT_EQ(reply.code, 200u) << reply.Error();
  const BencodedList* value = reply.result.GetListConst("value");
  ASSERT_NE(value, nullptr);
  std::vector<std::string> listed;
  for (size_t i = 0; i < value->Size(); ++i) listed.push_back(value->GetDictConst(i)->GetString("id"));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const bool found = std::find(listed.begin(), listed.end(), peers[i]->GetPeerID().ToBase32()) != listed.end();
    EXPECT_EQ(found, cases[i].listed);
  }

  // What a listed peer without a tunnel shows.
  const BencodedDict* first = nullptr;
  for (size_t i = 0; i < value->Size(); ++i) {
    if (value->GetDictConst(i)->GetString("id") == peers[0]->GetPeerID().ToBase32()) first = value->GetDictConst(i);
  }
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetString("name"), "10.0.0.1:4000");
  EXPECT_EQ(first->GetString("transfer_id"), "5");
  EXPECT_TRUE(first->GetBool("online"));
  EXPECT_TRUE(first->GetBool("direct"));
  EXPECT_EQ(first->GetInt64("connection_type", -9), 0);
  EXPECT_EQ(first->GetInt64("ping", -9), -1);
  EXPECT_EQ(first->GetInt64("loss_rate", -9), -1);
  const BencodedDict* speed = first->GetDictConst("speed");
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed->GetInt64("down", -9), 0);
  EXPECT_EQ(speed->GetInt64("up", -9), 0);
}

TEST_F(TrafficActionsTest, PausedStoppedAndHiddenFoldersListNoPeer) {
  CachedWallClockSeconds = kNow;
  struct Case {
    const char* name;
    void (*make_idle)(TestTransfer&);
  };
  const Case cases[] = {
      {"running", [](TestTransfer&) {}},
      {"paused by the user", [](TestTransfer& f) { f.GetFolderState()->AddPauseReasons(FolderState::kPausedByUser); }},
      {"paused with the program", [](TestTransfer& f) { f.GetFolderState()->AddPauseReasons(FolderState::kPausedGlobal); }},
      {"stopped", [](TestTransfer& f) { f.GetFolderState()->SetStopped(); }},
      {"waiting for its removal", [](TestTransfer& f) { f.SetPendingDelete(true); }},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    TestTransfer& folder = AddRunningFolder(10 + i, "folder" + std::to_string(i));
    AddReportingPeer(folder, 1, true, 0, 0, true);
    folder.UpdatePeersStat();
    cases[i].make_idle(folder);
    const ActionReply reply = RunAction(*api_, "getpeersstat");
    ASSERT_EQ(reply.code, 200u) << reply.Error();
    const BencodedList* value = reply.result.GetListConst("value");
    ASSERT_NE(value, nullptr);
    size_t of_folder = 0;
    for (size_t j = 0; j < value->Size(); ++j)
      of_folder += value->GetDictConst(j)->GetString("transfer_id") == std::to_string(10 + i);
    EXPECT_EQ(of_folder, i == 0 ? 1u : 0u);
  }
}

TEST_F(TrafficActionsTest, TotalsCountWhatTheFoldersReceivedAndSent) {
  manager_->LoadState();  // the folder list waits for it
  TestTransfer& folder = AddRunningFolder(7, "totals");
  SetUsageTotals(5000, 700);
  // Before this session: in the lifetime totals only.
  manager_->GetSessionStats().ResetSessionStats();

  folder.OnBytesReceived(3000);
  folder.OnBytesSent(400);
  clock_.AdvanceSeconds(1);
  folder.UpdateSpeeds();
  folder.OnBytesReceived(100);
  clock_.AdvanceSeconds(1);
  folder.UpdateSpeeds();

  const ActionReply stats = RunAction(*api_, "getsessionstats");
  ASSERT_EQ(stats.code, 200u) << stats.Error();
  ASSERT_NE(stats.Value(), nullptr);
  const BencodedDict* total = stats.Value()->GetDictConst("total_transferred");
  const BencodedDict* session = stats.Value()->GetDictConst("transferred");
  ASSERT_NE(total, nullptr);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(total->GetInt64("down"), 8100);
  EXPECT_EQ(total->GetInt64("up"), 1100);
  EXPECT_EQ(session->GetInt64("down"), 3100);
  EXPECT_EQ(session->GetInt64("up"), 400);
  EXPECT_NE(stats.Value()->GetDictConst("max_speed"), nullptr);

  // The folder list carries the folder's own totals; another folder's stay 0.
  AddRunningFolder(8, "quiet");
  const ActionReply list = RunAction(*api_, "getsyncfolders");
  ASSERT_EQ(list.code, 200u) << list.Error();
  const BencodedList* folders = list.result.GetListConst("folders");
  ASSERT_NE(folders, nullptr);
  ASSERT_EQ(folders->Size(), 2u);
  for (size_t i = 0; i < folders->Size(); ++i) {
    const BencodedDict* described = folders->GetDictConst(i);
    const bool busy = described->GetString("folderid") == "7";
    SCOPED_TRACE(described->GetString("folderid"));
    EXPECT_EQ(described->GetInt64("down_transferred", -1), busy ? 3100 : 0);
    EXPECT_EQ(described->GetInt64("up_transferred", -1), busy ? 400 : 0);
  }
}

// Without an update server configured nothing is sent; the address still
// counts as given, an absent one (the empty address) too, and so it does
// while the action set shuts down: the page's last words still count.
TEST_F(TrafficActionsTest, TheEmailSubscriptionIsMarkedAndReadBack) {
  struct Case {
    const char* name;
    ActionParams params;
  };
  const Case cases[] = {
      {"an address", {{"email", "someone@example.org"}, {"target", "t"}}},
      {"no address", {{"target", "t"}}},
      {"nothing", {}},
  };
  for (const bool shutting_down : {false, true}) {
    if (shutting_down) api_->Shutdown();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (shutting_down ? ", shutting down" : ", running"));
      const ActionParams& params = c.params;
      g_main_settings.is_email_set = 0;
      const ActionReply before = RunAction(*api_, "isemailset");
      EXPECT_EQ(before.code, 200u);
      EXPECT_FALSE(before.result.GetBool("value", true));
      const ActionReply set = RunAction(*api_, "setemail", params);
      EXPECT_EQ(set.code, 200u) << set.Error();
      EXPECT_TRUE(RunAction(*api_, "isemailset").result.GetBool("value", false));
      EXPECT_FALSE(GetEmailCollection().IsRequestPending());
    }
  }
}

TEST_F(TrafficActionsTest, ChartsAnswerTheSessionsSeriesForTheKindAndSpanAsked) {
  SessionStatController& stats = manager_->GetSessionStats();
  stats.SetStatisticsWindow(3600);
  for (int i = 0; i < 4; ++i) {
    CachedWallClockSeconds = kNow + 2 * i;
    stats.OnSecondsTick();
  }
  const std::string from = std::to_string(kNow + 3);
  const std::string to = std::to_string(kNow + 5);
  struct Case {
    const char* action;
    ActionParams params;
    int32_t kind;
    int64_t from;
    int64_t to;
  };
  const Case cases[] = {
      {"getchartdata", {{"type", "0"}}, 0, 0, 0},
      {"getchartdata", {{"type", "0"}, {"from", from.c_str()}, {"to", to.c_str()}}, 0, kNow + 3, kNow + 5},
      {"getchartdata", {{"type", "0"}, {"from", from.c_str()}}, 0, kNow + 3, 0},
      {"getchartdata", {{"type", "0"}, {"to", to.c_str()}}, 0, 0, kNow + 5},
      // A time that does not read is none; one beyond the clock's range is
      // no end either.
      {"getchartdata", {{"type", "0"}, {"from", "soon"}}, 0, 0, 0},
      {"getchartdata", {{"type", "0"}, {"to", "18446744073709551615"}}, 0, 0, 0},
      {"getchartdata", {{"type", "1"}}, 1, 0, 0},
      {"getchartdata", {{"type", "3"}}, 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + std::to_string(c.kind) + " " + std::to_string(c.from) + ".." +
                 std::to_string(c.to));
    const ActionReply reply = RunAction(*api_, c.action, c.params);
    ASSERT_EQ(reply.code, 200u) << reply.Error();
    const BencodedList* value = reply.result.GetListConst("value");
    ASSERT_NE(value, nullptr);
    BencodedList direct;
    stats.GetChartData(c.kind, &direct, c.from, c.to);
    EXPECT_EQ(value->ToJson(), direct.ToJson());
  }
  // The CPU series has points; the span asked for narrows it.
  EXPECT_GT(RunAction(*api_, "getchartdata", {{"type", "0"}}).result.GetListConst("value")->Size(), 0u);

  // A never started manager has no disk service: no drive, no drive's chart.
  const ActionReply disks = RunAction(*api_, "getdisksinfo");
  ASSERT_EQ(disks.code, 200u) << disks.Error();
  ASSERT_NE(disks.result.GetListConst("value"), nullptr);
  EXPECT_EQ(disks.result.GetListConst("value")->Size(), 0u);
  for (const char* kind : {"0", "4"}) {
    SCOPED_TRACE(kind);
    const ActionReply drive = RunAction(*api_, "getdiskchartdata", {{"type", kind}, {"id", "-7"}});
    ASSERT_EQ(drive.code, 200u) << drive.Error();
    ASSERT_NE(drive.result.GetListConst("value"), nullptr);
  }
}

TEST_F(TrafficActionsTest, AChartKindOrDriveThatDoesNotReadIsRefused) {
  struct Case {
    const char* action;
    ActionParams params;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"getchartdata", {}, "invalid chart type"},
      {"getchartdata", {{"type", "cpu"}}, "invalid chart type"},
      {"getchartdata", {{"type", "-1"}}, "invalid chart type"},
      {"getchartdata", {{"type", "4"}}, "invalid chart type"},
      {"getchartdata", {{"type", "4294967296"}}, "invalid chart type"},
      {"getchartdata", {{"type", "3"}}, nullptr},
      // Drives have a fifth chart, of their active workers.
      {"getdiskchartdata", {{"type", "4"}, {"id", "1"}}, nullptr},
      {"getdiskchartdata", {{"type", "5"}, {"id", "1"}}, "invalid chart type"},
      {"getdiskchartdata", {{"id", "1"}}, "invalid chart type"},
      {"getdiskchartdata", {{"type", "0"}}, "invalid disk id"},
      {"getdiskchartdata", {{"type", "0"}, {"id", "disk"}}, "invalid disk id"},
      {"getdiskchartdata", {{"type", "0"}, {"id", "-3"}}, nullptr},
  };
  for (const Case& c : cases) {
    std::string name = c.action;
    for (const auto& [key, value] : c.params) name += std::string(" ") + key + "=" + value;
    SCOPED_TRACE(name);
    const ActionReply reply = RunAction(*api_, c.action, c.params);
    if (c.error) {
      EXPECT_EQ(reply.code, 500u);
      EXPECT_EQ(reply.Error(), c.error);
      EXPECT_EQ(reply.result.GetListConst("value"), nullptr);
    } else {
      EXPECT_EQ(reply.code, 200u) << reply.Error();
      EXPECT_NE(reply.result.GetListConst("value"), nullptr);
    }
  }
}

TEST_F(TrafficActionsTest, AResetStartsTheSessionsTotalsAtWhatWasMovedSoFar) {
  const auto session = [&] {
    const ActionReply stats = RunAction(*api_, "getsessionstats");
    EXPECT_EQ(stats.code, 200u) << stats.Error();
    const BencodedDict* moved = stats.Value() ? stats.Value()->GetDictConst("transferred") : nullptr;
    return moved ? std::make_pair(moved->GetInt64("down", -1), moved->GetInt64("up", -1))
                 : std::make_pair(int64_t{-1}, int64_t{-1});
  };
  SetUsageTotals(1000, 100);
  manager_->GetSessionStats().ResetSessionStats();
  SetUsageTotals(5000, 700);
  EXPECT_EQ(session(), std::make_pair(int64_t{4000}, int64_t{600}));
  const ActionReply reset = RunAction(*api_, "resetsessionstats");
  EXPECT_EQ(reset.code, 200u) << reset.Error();
  EXPECT_EQ(reset.Value(), nullptr);
  EXPECT_EQ(session(), std::make_pair(int64_t{0}, int64_t{0}));
  SetUsageTotals(5300, 750);
  EXPECT_EQ(session(), std::make_pair(int64_t{300}, int64_t{50}));
}

TEST_F(TrafficActionsTest, TheTrafficActionsRefuseOnceShuttingDown) {
  api_->Shutdown();
  struct Case {
    const char* action;
    ActionParams params;
  };
  // Every parameter an action needs is there: the refusal is the shutdown's.
  const Case cases[] = {
      {"getpeersstat", {}},
      {"getsessionstats", {}},
      {"resetsessionstats", {}},
      {"getchartdata", {{"type", "0"}}},
      {"getdisksinfo", {}},
      {"getdiskchartdata", {{"type", "0"}, {"id", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    const ActionReply reply = RunAction(*api_, c.action, c.params);
    EXPECT_EQ(reply.code, 500u);
    EXPECT_EQ(reply.Error(), "Zuza is shutting down");
    EXPECT_EQ(reply.Value(), nullptr);
    EXPECT_EQ(reply.result.GetListConst("value"), nullptr);
  }
  // A kind that does not read is refused before the shutdown is looked at.
  EXPECT_EQ(RunAction(*api_, "getchartdata", {{"type", "9"}}).Error(), "invalid chart type");
}

}  // namespace

}  // namespace zuza
