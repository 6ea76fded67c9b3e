// The version 2 routes of a folder's peers, known hosts and locked files,
// called directly on a started manager: peer records of devices online,
// relayed, offline and never seen, with their errors; the queue of files
// exchanged with one peer and its counts, built from availability records
// the test sets under the core lock on a real folder's tree, and the same
// records in the folder's activity record; the known-host list's ids and
// refusals; the locked entries and their count.

#include "api/api_v2_peer_routes.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/api_router.h"
#include "api/api_v2.h"
#include "api/api_v2_handler_fixture.h"
#include "api/scanned_folder.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/files_availability.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "manager/vavo_manager.h"
#include "peers/vavo_peer.h"
#include "platform/vavo_error.h"
#include "settings/setting_ids.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "transfer/base_transfer.h"
#include "transfer/test_transfer.h"
#include "transfer/vavo_folder.h"

namespace zuza {
namespace api_v2_peer_routes_test {
namespace {

using api_test::ApiV2HandlerTest;
using api_test::CallV2;
using api_test::JsonInt;
using api_test::JsonText;
using api_test::Params;
using api_test::V2Answer;
using api_test::V2Params;

PeerID Peer(uint8_t fill) {
  return PeerID::FromBytes(std::vector<uint8_t>(PeerID::kSize, fill));
}

TEST(ApiV2PeerRoutesLoadingTest, EveryRouteAnswersThatTheApplicationLoads) {
  for (ApiRouteHandler handler :
       {&getFolderKnownhosts, &postFolderKnownhosts, &deleteFolderKnownhosts, &deleteFolderKnownhost,
        &getFolderPeers, &getFolderPeer, &getFolderPeerQueue, &getFolderLockedfiles}) {
    const V2Answer answer = CallV2(handler, V2Params("DELETE", "/api/v2/folders/1/peers", Params({})));
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.Reply().GetInt64("status"), 1);
  }
}

class ApiV2PeerRoutesTest : public ApiV2HandlerTest {
 protected:
  void TearDown() override {
    // The transfers the test registered go with the manager, before they do.
    if (GetVavoManager()) DestroyVavoManager();
    {
      // Core objects go under the core lock.
      CoreLock lock;
      transfers_.clear();
    }
    ApiV2HandlerTest::TearDown();
  }

  // A registered folder without a files controller.
  TestTransfer& AddTransfer(uint64_t id) {
    CoreLock lock;
    auto transfer = std::make_shared<TestTransfer>(
        *manager_->GetRunContext(), UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite()));
    transfer->SetId(id);
    transfer->SetPath(dir_.Path("transfer" + std::to_string(id)));
    manager_->RegisterVavoFolder(transfer);
    transfers_.push_back(transfer);
    return *transfer;
  }

  // A peer record of the folder in availability slot slot.
  static std::shared_ptr<VavoPeer> AddPeer(BaseTransfer& folder, const PeerID& id, int32_t slot) {
    CoreLock lock;
    auto peer =
        std::make_shared<VavoPeer>(folder.GetSettings(), id, slot, &folder, SettingsView(g_main_settings));
    peer->SetSlotIndex(slot);
    folder.AddPeer(peer);
    return peer;
  }

  // A route of the folder: "#fid" and the more parameters given.
  static V2Answer Ask(ApiRouteHandler handler, const char* method, const BaseTransfer& folder,
                      BencodedDict params = {}) {
    params.SetStringObj("#fid", std::to_string(folder.GetId()));
    return Call(handler, method, "/api/v2/folders/x", std::move(params));
  }

  api_test::ScanCounter scans_;
  std::vector<std::shared_ptr<TestTransfer>> transfers_;
};

TEST_F(ApiV2PeerRoutesTest, PeerRecordsTellOnlineRelayedAndOfflineDevicesApart) {
  TestTransfer& folder = AddTransfer(60);
  const std::shared_ptr<VavoPeer> direct = AddPeer(folder, Peer(0x11), 0);
  const std::shared_ptr<VavoPeer> relayed = AddPeer(folder, Peer(0x22), 1);
  const std::shared_ptr<VavoPeer> gone = AddPeer(folder, Peer(0x33), 2);
  const std::shared_ptr<VavoPeer> never = AddPeer(folder, Peer(0x44), 3);
  {
    CoreLock lock;
    direct->UpdateFound(SockAddr::Parse("10.0.0.1:4000"), TRANSPORT::TCP, 0, {}, false);
    direct->SetDifferences(/*download=*/300, /*upload=*/200);
    direct->SetLastVavoCompleted(1700000100);
    relayed->UpdateFound(SockAddr::Parse("10.0.0.2:4001"), TRANSPORT::RELAY, 0, {}, false);
    relayed->SetName("laptop");
    // Only the direct peer's connection moves data.
    folder.connection_speeds.emplace();
    (*folder.connection_speeds)[Peer(0x11).ShortId()] =
        BaseTransfer::ConnectionSpeeds{.down = 5000, .up = 700};
    // Seen once, then lost: its last address keeps it listed.
    gone->UpdateFound(SockAddr::Parse("10.0.0.3:4002"), TRANSPORT::TCP, 0, {}, false);
    gone->TouchSeen();
    gone->Reset();
  }
  const V2Answer peers = Ask(&getFolderPeers, "GET", folder);
  ASSERT_EQ(peers.status, 200) << peers.body;
  const BencodedList* list = peers.Data().GetListConst("peers");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Size(), 3u) << peers.body;
  std::map<std::string, const BencodedDict*> by_id;
  for (size_t i = 0; i < list->Size(); ++i)
    by_id[list->At(i)->AsDict()->GetString("id")] = list->At(i)->AsDict();
  EXPECT_EQ(by_id.count(Peer(0x44).ToBase32()), 0u) << "never given an address";

  const BencodedDict& online = *by_id.at(Peer(0x11).ToBase32());
  EXPECT_TRUE(online.GetBool("isonline"));
  EXPECT_TRUE(online.GetBool("direct", false));
  EXPECT_EQ(online.GetString("name"), "10.0.0.1:4000");
  EXPECT_EQ(online.GetInt64("downdiff"), 300);
  EXPECT_EQ(online.GetInt64("updiff"), 200);
  EXPECT_EQ(online.GetInt64("lastsynctime"), 1700000100);
  EXPECT_EQ(online.GetInt64("down_speed", -1), 5000);
  EXPECT_EQ(online.GetInt64("up_speed", -1), 700);
  EXPECT_EQ(online.Find("lastseentime"), nullptr);
  // No files controller: nothing counted.
  EXPECT_EQ(online.GetInt64("upfiles", -1), 0);
  EXPECT_EQ(online.GetInt64("downfiles", -1), 0);
  const BencodedDict& relay = *by_id.at(Peer(0x22).ToBase32());
  EXPECT_TRUE(relay.GetBool("isonline"));
  EXPECT_FALSE(relay.GetBool("direct", true));
  EXPECT_EQ(relay.GetString("name"), "laptop");
  EXPECT_EQ(relay.GetInt64("down_speed", -1), 0) << "no connection known";
  EXPECT_EQ(relay.GetInt64("up_speed", -1), 0);
  const BencodedDict& offline = *by_id.at(Peer(0x33).ToBase32());
  EXPECT_FALSE(offline.GetBool("isonline", true));
  EXPECT_TRUE(offline.GetBool("direct", false));
  EXPECT_GT(offline.GetInt64("lastseentime"), 0);

  // One peer by its id, in Base32 or hexadecimal, listed or not.
  const auto one = [&](const std::string& pid) {
    return Ask(&getFolderPeer, "GET", folder, Params({{"#pid", JsonText(pid)}}));
  };
  EXPECT_EQ(one(Peer(0x11).ToBase32()).Data().ToJson(), online.ToJson());
  EXPECT_EQ(one(Peer(0x33).Format()).Data().ToJson(), offline.ToJson());
  EXPECT_EQ(one(Peer(0x44).ToBase32()).Data().GetString("id"), Peer(0x44).ToBase32());
  const V2Answer unknown = one(Peer(0x55).ToBase32());
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.Error(), 9);
  EXPECT_EQ(unknown.Message(), "Could not find peer by ID.");

  // The last error shows up to 300, a signed comparison.
  struct Case {
    VAVO_ERROR code;
    int64_t error;
    const char* text;
  };
  const Case cases[] = {
      {VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF, 300, "clock"},
      {VAVO_ERROR::SE_MC_INVALID_MESSAGE, 0, ""},
      {static_cast<VAVO_ERROR>(-5), -5, "clock"},
      {VAVO_ERROR::SE_NO_ERROR, 0, ""},
  };
  for (const Case& c : cases) {
    {
      CoreLock lock;
      direct->SetLastError(c.code, "clock");
    }
    const V2Answer answer = one(Peer(0x11).ToBase32());
    EXPECT_EQ(answer.Data().GetInt64("error", 99), c.error) << static_cast<int>(c.code);
    EXPECT_EQ(answer.Data().GetString("error_str"), c.text) << static_cast<int>(c.code);
  }

  for (ApiRouteHandler handler : {&getFolderPeers, &getFolderPeer, &getFolderPeerQueue}) {
    BencodedDict params = Params({{"#fid", JsonText("999")}});
    if (handler != &getFolderPeers) params.SetStringObj("#pid", Peer(0x11).ToBase32());
    const V2Answer missing = CallV2(handler, V2Params("GET", "/api/v2/folders/999/peers", std::move(params)));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.Message(), "Folder not found.");
  }
  // The queue of a folder still starting.
  const V2Answer starting =
      Ask(&getFolderPeerQueue, "GET", folder, Params({{"#pid", JsonText(Peer(0x11).ToBase32())}}));
  EXPECT_EQ(starting.status, 400);
  EXPECT_EQ(starting.Error(), 9);
  EXPECT_EQ(starting.Message(), "Could not find peer by ID.");
}

// Files of a few pieces each; what this device and the peer hold of each is
// set by the test, all under one hold of the core lock, so that no job of
// the folder changes it between the setting and the answers.
TEST_F(ApiV2PeerRoutesTest, TheQueueListsUpToMaxAndCountsEveryExchangedFile) {
  const std::string content(70000, 'q');
  BaseTransfer* folder = api_test::AddScannedFolder(*manager_, dir_, scans_, "queue",
                                                    {{"down1", content},
                                                     {"down2", content},
                                                     {"down3", content},
                                                     {"up", content},
                                                     {"both", content},
                                                     {"neither", content},
                                                     {"held", content}});
  ASSERT_NE(folder, nullptr);
  const std::shared_ptr<VavoPeer> peer = AddPeer(*folder, Peer(0x66), 0);
  CoreLock lock;
  peer->UpdateFound(SockAddr::Parse("10.0.0.6:4000"), TRANSPORT::TCP, 0, {}, false);
  VavoFilesController& files = *folder->GetFilesController();
  FilesAvailability& availability = files.GetPeerAvailability();
  const auto file = [&](const char* name) -> VavoFileEntry& { return *files.FindEntry(name); };
  const uint32_t total = file("down1").total_pieces;
  ASSERT_GE(total, 2u);
  // The peer holds each of these whole, or one piece that this device
  // lacks; this device holds none of them.
  for (const char* name : {"down1", "down2", "down3"}) {
    VavoFileEntry& entry = file(name);
    entry.have_pieces = 0;
    availability.SetPeerFile(*peer, entry, name[4] == '3' ? 1 : static_cast<int32_t>(total), std::nullopt, 0,
                             nullptr);
  }
  // This device holds all but one piece, the peer none.
  file("up").have_pieces = total - 1;
  availability.SetPeerFile(*peer, file("up"), 0, std::nullopt, 0, nullptr);
  // Each holds one piece the other lacks.
  const std::vector<uint8_t> mine = {0x01, 0, 0, 0};
  const std::vector<uint8_t> theirs = {0x02, 0, 0, 0};
  file("both").have_pieces = 0;
  ASSERT_TRUE(file("both").UpdateHavePieces(1, std::span<const uint8_t>(mine)));
  availability.SetPeerFile(*peer, file("both"), 1, std::span<const uint8_t>(theirs), 0, nullptr);
  // Lacking here and unknown to the peer; and held here whole, which is no
  // file still to fetch.
  file("neither").have_pieces = 0;

  const auto queue = [&](BencodedDict params) {
    params.SetStringObj("#pid", peer->GetPeerID().ToBase32());
    return Ask(&getFolderPeerQueue, "GET", *folder, std::move(params));
  };
  const V2Answer all = queue({});
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.Data().GetInt64("totalfiles"), 5);
  const BencodedList* listed = all.Data().GetListConst("files");
  ASSERT_NE(listed, nullptr);
  std::map<std::string, std::string> actions;
  for (size_t i = 0; i < listed->Size(); ++i) {
    const BencodedDict& item = *listed->At(i)->AsDict();
    EXPECT_EQ(item.GetInt64("size"), 70000);
    actions[item.GetString("file")] = item.GetString("action");
  }
  EXPECT_EQ(actions,
            (std::map<std::string, std::string>{
                {"both", "both"}, {"down1", "down"}, {"down2", "down"}, {"down3", "down"}, {"up", "up"}}));

  const V2Answer two = queue(Params({{"max", JsonInt(2)}}));
  EXPECT_EQ(two.Data().GetInt64("totalfiles"), 5);
  ASSERT_EQ(two.Data().GetListConst("files")->Size(), 2u);
  for (size_t i = 0; i < 2; ++i)
    EXPECT_EQ(two.Data().GetListConst("files")->At(i)->ToJson(), listed->At(i)->ToJson());
  const V2Answer none = queue(Params({{"max", JsonText("-1")}}));
  EXPECT_EQ(none.Data().GetInt64("totalfiles"), 5);
  EXPECT_EQ(none.Data().GetListConst("files")->Size(), 0u);
  EXPECT_EQ(queue(Params({{"max", JsonText("two")}})).Error(), 8);

  // The record counts the same files, unless there is nothing to exchange.
  const auto record = [&] {
    return Ask(&getFolderPeer, "GET", *folder, Params({{"#pid", JsonText(peer->GetPeerID().Format())}}));
  };
  const V2Answer idle = record();
  EXPECT_EQ(idle.Data().GetInt64("downfiles", -1), 0);
  EXPECT_EQ(idle.Data().GetInt64("upfiles", -1), 0);
  peer->SetDifferences(/*download=*/1, /*upload=*/0);
  const V2Answer busy = record();
  EXPECT_EQ(busy.Data().GetInt64("downfiles"), 4) << busy.body;
  EXPECT_EQ(busy.Data().GetInt64("upfiles"), 2);
  const V2Answer listed_peer = Ask(&getFolderPeers, "GET", *folder);
  ASSERT_EQ(listed_peer.Data().GetListConst("peers")->Size(), 1u);
  EXPECT_EQ(listed_peer.Data().GetListConst("peers")->At(0)->ToJson(), busy.Data().ToJson());
  // The folder's activity record lists the same.
  BencodedDict activity;
  VavoDevApiV2::FillFolderActivity(dynamic_cast<VavoFolder&>(*folder), activity);
  ASSERT_NE(activity.GetListConst("peers"), nullptr);
  EXPECT_EQ(activity.GetListConst("peers")->ToJson(), listed_peer.Data().GetListConst("peers")->ToJson());
}

TEST_F(ApiV2PeerRoutesTest, KnownHostIdsAreListPlacesAndRefusalsChangeNothing) {
  TestTransfer& folder = AddTransfer(61);
  const auto hosts = [&] { return Ask(&getFolderKnownhosts, "GET", folder).Data().ToJson(); };
  const auto add = [&](BencodedDict params) {
    return Ask(&postFolderKnownhosts, "POST", folder, std::move(params));
  };
  const auto remove = [&](const std::string& hid) {
    return Ask(&deleteFolderKnownhost, "DELETE", folder, Params({{"#hid", JsonText(hid)}}));
  };
  EXPECT_EQ(hosts(), R"({"hosts":[]})");
  const V2Answer first = add(Params({{"host", JsonText("a.example")}, {"port", JsonInt(1000)}}));
  EXPECT_EQ(first.status, 201);
  EXPECT_EQ(first.Data().ToJson(), R"({"host":"a.example","id":0,"port":1000})");
  EXPECT_EQ(add(Params({{"host", JsonText("a.example")}, {"port", JsonText("1001")}})).status, 201);
  EXPECT_EQ(add(Params({{"host", JsonText("fe80::1")}, {"port", JsonInt(1000)}})).Data().GetInt64("id"), 2);
  const V2Answer twice = add(Params({{"host", JsonText("a.example")}, {"port", JsonInt(1000)}}));
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(twice.Error(), 10);
  EXPECT_EQ(twice.Message(), "'known host' with 'host a.example port 1000' already exists");
  // Missing, of the wrong kind, or beyond the list's 32-bit ports.
  const std::pair<BencodedDict, const char*> refused[] = {
      {Params({{"port", JsonInt(1)}}), "command requires 'host' parameter"},
      {Params({{"host", JsonText("b.example")}}), "command requires 'port' parameter"},
      {Params({{"host", JsonInt(5)}, {"port", JsonInt(1)}}), "invalid value submitted for 'host' parameter"},
      {Params({{"host", JsonText("b.example")}, {"port", JsonInt(4294968296)}}),
       "invalid value submitted for 'port' parameter"},
  };
  for (const auto& [params, message] : refused) EXPECT_EQ(add(params).Message(), message);
  const std::string three =
      R"({"hosts":[{"host":"a.example","id":0,"port":1000},{"host":"a.example","id":1,"port":1001},)"
      R"({"host":"fe80::1","id":2,"port":1000}]})";
  EXPECT_EQ(hosts(), three);
  // The folder's setting keeps them for the next run.
  const auto stored = [&] {
    CoreLock lock;
    return folder.GetSettings()->Get<std::string>(kFolderDefaultsKnownHosts);
  };
  EXPECT_EQ(stored(), "a.example:1000,a.example:1001,fe80::1:1000,");

  // No number, a place past the list, a negative one and one past 32 bits
  // (whose low bits would name place 0) remove nothing.
  for (const char* hid : {"abc", "3", "-1", "4294967296", "-4294967296"}) {
    const V2Answer answer = remove(hid);
    EXPECT_EQ(answer.status, 404) << hid;
    EXPECT_EQ(answer.Error(), 9) << hid;
    EXPECT_EQ(answer.Message(),
              std::string(hid) == "abc" ? "Folder host not found" : "Unable to delete known host:  Not found")
        << hid;
  }
  EXPECT_EQ(hosts(), three);
  EXPECT_EQ(remove("0x1").status, 204);
  EXPECT_EQ(hosts(),
            R"({"hosts":[{"host":"a.example","id":0,"port":1000},{"host":"fe80::1","id":1,"port":1000}]})");
  EXPECT_EQ(stored(), "a.example:1000,fe80::1:1000,");
  EXPECT_EQ(Ask(&deleteFolderKnownhosts, "DELETE", folder).status, 204);
  EXPECT_EQ(hosts(), R"({"hosts":[]})");
  EXPECT_EQ(stored(), "");

  // Without the folder.
  const BencodedDict params = Params({{"#fid", JsonText("999")}});
  const V2Answer listed = CallV2(&getFolderKnownhosts, V2Params("GET", "/k", params));
  EXPECT_EQ(listed.status, 404);
  EXPECT_EQ(listed.body, R"({"method":"GET","path":"/k"})");
  EXPECT_EQ(CallV2(&postFolderKnownhosts, V2Params("POST", "/k", params)).Message(), "Folder not found.");
  EXPECT_EQ(CallV2(&deleteFolderKnownhosts, V2Params("DELETE", "/k", params)).Message(), "Folder not found");
  BencodedDict one = params;
  one.SetStringObj("#hid", "0");
  EXPECT_EQ(CallV2(&deleteFolderKnownhost, V2Params("DELETE", "/k", one)).Message(), "Folder not found");
}

TEST_F(ApiV2PeerRoutesTest, LockedFilesGiveTheCountAndTheFirstPaths) {
  BaseTransfer* folder = api_test::AddScannedFolder(*manager_, dir_, scans_, "locked",
                                                    {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"free", "4"}});
  ASSERT_NE(folder, nullptr);
  CoreLock lock;
  VavoFilesController& files = *folder->GetFilesController();
  for (const char* name : {"a", "b", "c"})
    files.UpdateEntryErrorFlags(files.FindEntry(name), kFsErrorLocked, true);
  const auto locked = [&](BencodedDict params) {
    return Ask(&getFolderLockedfiles, "GET", *folder, std::move(params));
  };
  const V2Answer all = locked({});
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.Data().GetInt64("count"), 3);
  ASSERT_EQ(all.Data().GetListConst("locked_files")->Size(), 3u);
  const V2Answer two = locked(Params({{"limit", JsonText("2")}}));
  EXPECT_EQ(two.Data().GetInt64("count"), 3);
  EXPECT_EQ(two.Data().GetListConst("locked_files")->Size(), 2u);
  EXPECT_EQ(locked(Params({{"limit", JsonInt(0)}})).Data().ToJson(), R"({"count":3,"locked_files":[]})");
  EXPECT_EQ(locked(Params({{"limit", JsonText("-")}})).Message(),
            "invalid value submitted for 'limit' parameter");
  for (const char* name : {"a", "b", "c"})
    files.UpdateEntryErrorFlags(files.FindEntry(name), kFsErrorLocked, false);

  BencodedDict params = Params({{"#fid", JsonText("999")}});
  EXPECT_EQ(CallV2(&getFolderLockedfiles, V2Params("GET", "/l", params)).Message(),
            "invalid value submitted for 'id' parameter");
  const V2Answer starting = Ask(&getFolderLockedfiles, "GET", AddTransfer(62));
  EXPECT_EQ(starting.status, 500);
  EXPECT_EQ(starting.Message(), "can't get locked files");
}

}  // namespace
}  // namespace api_v2_peer_routes_test
}  // namespace zuza
