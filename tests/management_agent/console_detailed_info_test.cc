// The console's detailed device report: its sections, the local date with
// the zone's whole hours, a folder at its defaults without "sett", and the
// settings that differ from their defaults only.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "discovery/tracker_controller.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/file_location.h"
#include "file_jobs/new_entry_job.h"
#include "file_jobs/scan_options.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/peer_id.h"
#include "peers/vavo_peer.h"
#include "identity/unmanaged_folder_key.h"
#include "discovery/tracker_server.h"
#include "management_agent/console_actions_fixture.h"
#include "settings/settings_view.h"
#include "support/json_dict.h"
#include "manager/manager_fixture.h"
#include "netconfig/server_list.h"
#include "settings/setting_ops.h"
#include "settings/transfer_settings.h"
#include "platform/vavo_error.h"
#include "support/scoped_time_zone.h"
#include "transfer_jobs/transfer_job.h"
#include "transfer_jobs/transfer_job_state.h"
#include "transfer/vavo_folder.h"

namespace zuza {
namespace {

using DetailedInfoTest = ConsoleActionsTest;

TEST_F(DetailedInfoTest, TheReportHoldsItsSectionsAndTheZonesHours) {
  ScopedTimeZone zone("UTC0");
  StartApproved();
  // Kilobytes per second, reported in bytes; a rate past 2 GiB/s must not
  // overflow on the way.
  ASSERT_TRUE(SetSettingFromText(FindSettingId("max_dl_rate"), "5"));
  ASSERT_TRUE(SetSettingFromText(FindSettingId("max_ul_rate"), "3000000"));
  const std::string request = R"({"m":"action","action":"get_detailed_info","token":"d1"})";
  const BencodedDict reply = Ask(request, "d1");
  ASSERT_NE(reply.Find("info"), nullptr) << reply.ToJson();
  const BencodedDict report = InfoOf(reply);
  ASSERT_NE(report.GetListConst("transfers"), nullptr) << report.ToJson();
  EXPECT_NE(report.GetListConst("trackers"), nullptr);
  ASSERT_NE(report.GetDictConst("base"), nullptr);
  ASSERT_NE(report.GetDictConst("settings"), nullptr);
  const BencodedDict& base = *report.GetDictConst("base");
  for (const char* key : {"torrents_count", "peerid", "name", "limits", "cpu", "date"}) {
    EXPECT_NE(base.Find(key), nullptr) << key;
  }
  EXPECT_EQ(base.GetString("peerid").size(), 40u);
  ASSERT_NE(base.GetDictConst("limits"), nullptr);
  EXPECT_EQ(base.GetDictConst("limits")->GetInt("down"), 5 * 1024);
  EXPECT_EQ(base.GetDictConst("limits")->GetInt("up"), static_cast<int32_t>(int64_t{3000000} * 1024));
  ResetSettingToDefault(FindSettingId("max_dl_rate"));
  ResetSettingToDefault(FindSettingId("max_ul_rate"));
  const std::string date = base.GetString("date");
  EXPECT_EQ(date.size(), std::string("2026/12/30 12:00:00 GMT+0").size()) << date;
  EXPECT_EQ(date.substr(date.size() - 6), " GMT+0") << date;

  zone.Set("EST5");
  const std::string west = InfoOf(Ask(R"({"m":"action","action":"get_detailed_info","token":"d2"})", "d2"))
                               .GetDictConst("base")
                               ->GetString("date");
  EXPECT_EQ(west.substr(west.size() - 6), " GMT-5") << west;
}

TEST_F(DetailedInfoTest, AFolderAtItsDefaultsHasNoOwnSettings) {
  StartApproved();
  VavoFolder* added = AddDeviceFolder(*GetVavoManager(), dir_.MakeDirs("share"));
  ASSERT_NE(added, nullptr);
  // A new folder holds one value of its own; without it the folder is at
  // the defaults.
  OnCore([&] {
    TransferSettings& own = *added->GetSettings();
    for (size_t id = 0; id < TransferSettings::kSettingCount; ++id) own.ClearLocalValue(id, false);
  });
  const BencodedDict report = InfoOf(Ask(R"({"m":"action","action":"get_detailed_info","token":"f"})", "f"));
  const BencodedList* transfers = report.GetListConst("transfers");
  ASSERT_NE(transfers, nullptr);
  const BencodedDict* folder = nullptr;
  for (size_t i = 0; i < transfers->Size(); ++i) {
    if (transfers->GetDictConst(i)->GetString("name") == dir_.Path("share"))
      folder = transfers->GetDictConst(i);
  }
  ASSERT_NE(folder, nullptr) << report.ToJson();
  EXPECT_EQ(folder->GetString("type"), "folder");
  EXPECT_EQ(folder->Find("sett"), nullptr) << folder->ToJson();
  for (const char* key : {"id", "status", "priority", "statistics", "size", "peers"}) {
    EXPECT_NE(folder->Find(key), nullptr) << key;
  }
  const BencodedDict* fs = folder->GetDictConst("fs");
  ASSERT_NE(fs, nullptr) << folder->ToJson();
  EXPECT_EQ(fs->GetString("path"), dir_.Path("share"));
  for (const char* key : {"indexing", "remote_files_to_process", "locked_files", "invalidated_files",
                          "disk_io_queue_size", "tree_allocated_size", "fs_errors_number"}) {
    EXPECT_NE(fs->Find(key), nullptr) << key;
  }
  EXPECT_EQ(fs->GetInt("fs_errors_number"), fs->GetInt("locked_files"));
  ASSERT_NE(fs->GetDictConst("job_queues_size"), nullptr);
  EXPECT_EQ(fs->GetDictConst("job_queues_size")->Size(), 4u);
  // Every setting at its default: nothing listed, not even the int64 and
  // blob settings the settings file always holds.
  EXPECT_EQ(report.GetDictConst("settings")->ToJson(), "{}");
}

TEST_F(DetailedInfoTest, ExpiredJobsAreLeftOut) {
  StartApproved();
  std::string kept_id;
  std::string expired_id;
  OnCore([&] {
    VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
    auto make = [&](const char* secret, const char* name) {
      auto* job = dynamic_cast<TransferJob*>(GetVavoManager()->CreateTransferJob(
          static_cast<int32_t>(TransferJobType::kSlave), UnmanagedFolderKey::Create(secret), dir_.Path(name), &error));
      EXPECT_EQ(error, VAVO_ERROR::SE_NO_ERROR) << name;
      return job;
    };
    TransferJob* kept = make("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G", "kept");
    TransferJob* expired = make("ABMJBSIBHFY2TYQ2KKFMF6ZTNOR5YFCMQ", "expired");
    ASSERT_TRUE(kept && expired);
    kept->SetState(TransferJobState::kWorking);
    expired->SetState(TransferJobState::kExpired);
    kept_id = kept->GetJobId();
    expired_id = expired->GetJobId();
  });
  ASSERT_NE(kept_id, expired_id);
  const BencodedDict report = InfoOf(Ask(R"({"m":"action","action":"get_detailed_info","token":"j"})", "j"));
  const BencodedList* transfers = report.GetListConst("transfers");
  ASSERT_NE(transfers, nullptr);
  ASSERT_EQ(transfers->Size(), 1u) << report.ToJson();
  const BencodedDict& job = *transfers->GetDictConst(0);
  EXPECT_EQ(job.GetString("id"), kept_id);
  EXPECT_EQ(job.GetString("type"), "transfer");
  EXPECT_EQ(job.GetString("transfer_type"), "slave");
  // The job moves on by itself (to SEEDING, having nothing to fetch).
  EXPECT_FALSE(job.GetString("state").empty());
  EXPECT_NE(job.GetString("state"), "EXPIRED");
}

TEST_F(DetailedInfoTest, TrackersAreListedWhileTheyLive) {
  StartApproved();
  std::shared_ptr<Tracker::Server> server;
  OnCore([&] {
    AddressPair pair;
    // Nobody listens there: the tracker stays unconnected.
    pair.ipv4.SetIPv4(0x7F000001, 9);
    server = Tracker::Controller::Instance().GetOrCreateServer(pair);
  });
  const BencodedDict report =
      InfoOf(Ask(R"({"m":"action","action":"get_detailed_info","token":"t1"})", "t1"));
  ASSERT_NE(report.GetListConst("trackers"), nullptr);
  ASSERT_EQ(report.GetListConst("trackers")->Size(), 1u) << report.ToJson();
  EXPECT_EQ(report.GetListConst("trackers")->GetDictConst(0)->ToJson(),
            R"({"address":"127.0.0.1:9","connected":false,"protocol":"TCP"})");
  // The controller holds its servers weakly: one let go is not reported.
  OnCore([&] { server.reset(); });
  const BencodedDict after = InfoOf(Ask(R"({"m":"action","action":"get_detailed_info","token":"t2"})", "t2"));
  EXPECT_EQ(after.GetListConst("trackers")->Size(), 0u) << after.ToJson();
}

// A peer's download queue (files waiting to be connected to it) and the
// folder's new-entry indexing are the daemon's own figures, not constants.
TEST_F(DetailedInfoTest, APeersDownloadQueueAndNewEntryIndexingAreReported) {
  StartApproved();
  VavoFolder* added = AddDeviceFolder(*GetVavoManager(), dir_.MakeDirs("share"));
  ASSERT_NE(added, nullptr);
  const PeerID id = PeerID::FromBytes(ByteVector(PeerID::kSize, 0x5A));
  // Not found by discovery, so no scheduling run takes its queue.
  OnCore([&] {
    auto peer = std::make_shared<VavoPeer>(added->GetSettings(), id, 0, added, SettingsView(g_main_settings));
    peer->GetDownloadRefs().resize(3);
    added->AddPeer(peer);
  });
  auto folder_of = [&](const BencodedDict& report) -> const BencodedDict* {
    const BencodedList* transfers = report.GetListConst("transfers");
    for (size_t i = 0; transfers && i < transfers->Size(); ++i) {
      if (transfers->GetDictConst(i)->GetString("name") == dir_.Path("share")) return transfers->GetDictConst(i);
    }
    return nullptr;
  };
  auto indexing_new_files = [](const BencodedDict& folder) {
    const BencodedDict* fs = folder.GetDictConst("fs");
    EXPECT_NE(fs, nullptr) << folder.ToJson();
    EXPECT_NE(fs ? fs->Find("indexing_new_files") : nullptr, nullptr) << folder.ToJson();
    return fs && fs->GetBool("indexing_new_files", false);
  };

  const BencodedDict before = InfoOf(Ask(R"({"m":"action","action":"get_detailed_info","token":"q1"})", "q1"));
  const BencodedDict* folder = folder_of(before);
  ASSERT_NE(folder, nullptr) << before.ToJson();
  const BencodedList* peers = folder->GetListConst("peers");
  ASSERT_NE(peers, nullptr);
  ASSERT_EQ(peers->Size(), 1u) << folder->ToJson();
  EXPECT_EQ(peers->GetDictConst(0)->GetString("id"), id.Format());
  EXPECT_EQ(peers->GetDictConst(0)->GetInt64("download_queue_size", -1), 3);
  EXPECT_EQ(peers->GetDictConst(0)->GetInt64("download_set_size", -1), 0);
  // The empty folder has no new item to take in.
  EXPECT_FALSE(indexing_new_files(*folder));

  // A new file's indexing job, alive until released, as a batch of new
  // files keeps them.
  std::unique_ptr<NewEntryJob> job;
  OnCore([&] {
    const std::shared_ptr<VavoFilesController>& controller = added->GetFilesController();
    ASSERT_NE(controller, nullptr);
    job = std::make_unique<NewEntryJob>(*controller, FileLocation(dir_.Path("share/new.txt"), *controller),
                                        EntryType::kFile, ScanOptions{});
  });
  const BencodedDict during = InfoOf(Ask(R"({"m":"action","action":"get_detailed_info","token":"q2"})", "q2"));
  ASSERT_NE(folder_of(during), nullptr);
  EXPECT_TRUE(indexing_new_files(*folder_of(during)));
  OnCore([&] { job.reset(); });
  const BencodedDict after = InfoOf(Ask(R"({"m":"action","action":"get_detailed_info","token":"q3"})", "q3"));
  ASSERT_NE(folder_of(after), nullptr);
  EXPECT_FALSE(indexing_new_files(*folder_of(after)));
  OnCore([&] { added->RemovePeer(id); });
}

}  // namespace
}  // namespace zuza
