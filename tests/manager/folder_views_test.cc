// The manager's folder views over real folder transfers: what the resource
// monitor, the event history, the global file storage and the statistics
// read of a transfer and its files controller, and the traffic a torrent
// reports to its transfer reaching the session statistics.

#include "manager/folder_views.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/sockaddr.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "core/usage_totals.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/traffic_stat_listener.h"
#include "files/path_vector.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "platform/speed_meter.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "statistics/session_stat_controller.h"
#include "support/fake_clock.h"
#include "torrent/base_torrent_file.h"
#include "torrent/test_torrent.h"
#include "torrent/torrent_controller.h"
#include "transfer/test_transfer.h"

namespace zuza {

namespace {

class FolderViewsTest : public ::testing::Test {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  FolderViewsTest() {
    RegisterSettings(settings_.get());
    creator_.set_settings(settings_);
  }

  std::shared_ptr<TestTransfer> Add(uint64_t id, const std::string& path,
                                    BaseTransfer::TransferType type = BaseTransfer::TransferType::kFolder) {
    auto transfer = std::make_shared<TestTransfer>(creator_, nullptr, type);
    transfer->SetId(id);
    transfer->SetPath(path);
    transfers_.push_back(transfer);
    return transfer;
  }
  // A files controller on the folder's settings that measured the drive.
  std::shared_ptr<VavoFilesController> GiveFiles(TestTransfer& transfer, int64_t drive_id) {
    auto files = MakeTestFilesController(transfer.GetSettings(), transfer.GetPath());
    files->SetDriveId(drive_id);
    transfer.SetFilesController(files);
    return files;
  }

  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(nullptr);
  RunContext creator_{SettingsView(g_main_settings)};
  FolderViews::TransferList transfers_;
  std::shared_ptr<TorrentController> torrents_ = std::make_shared<TorrentController>();
  FolderViews views_{transfers_, torrents_};
};

// The resource monitor's view: the drive, archive and entries come from the
// files controller; a folder without one has no drive and no entries.
TEST_F(FolderViewsTest, TheMonitorReadsTheFilesController) {
  const auto with_files = Add(1, "/data/a");
  const std::shared_ptr<VavoFilesController> files = GiveFiles(*with_files, 4);
  files->SetArchiveEnabled(true);
  VavoFileEntry entry;
  entry.state = EntryState::kCreated;
  entry.type = EntryType::kFile;
  entry.GetOrCreateLocation().path = PathVector("kept");
  ASSERT_NE(files->GetTree().AddEntry(entry), nullptr);
  const auto without_files = Add(2, "/data/b");

  EXPECT_EQ(views_.ListFolders(), (std::vector<BaseTransfer*>{with_files.get(), without_files.get()}));
  EXPECT_EQ(views_.GetPath(*without_files), "/data/b");
  EXPECT_EQ(views_.GetDriveId(*with_files), 4);
  EXPECT_EQ(views_.GetDriveId(*without_files), std::nullopt);
  EXPECT_TRUE(views_.IsArchiveEnabled(*with_files));
  EXPECT_FALSE(views_.IsArchiveEnabled(*without_files));
  ASSERT_NE(views_.FindEntry(*with_files, "kept"), nullptr);
  EXPECT_EQ(views_.FindEntry(*with_files, "kept")->GetPath(), "kept");
  EXPECT_EQ(views_.FindEntry(*with_files, "other"), nullptr);
  EXPECT_EQ(views_.FindEntry(*without_files, "kept"), nullptr);
}

// The monitor's view of the loaded torrents: each one's name and the drive
// of its folder's files controller, none without one; those it picks are
// unloaded with its reason, the others are left alone.
TEST_F(FolderViewsTest, TheMonitorUnloadsTheTorrentsItPicks) {
  const auto folder = Add(1, "/data/a");
  const std::shared_ptr<VavoFilesController> files = GiveFiles(*folder, 4);
  const auto load = [this](const char* name, std::shared_ptr<VavoFilesController> controller) {
    auto torrent = std::make_unique<TestTorrent>(nullptr);
    torrent->name = name;
    torrent->state = BaseTorrentFile::State::kSeed;
    torrent->controller = std::move(controller);
    TestTorrent* raw = torrent.get();
    torrents_->AddTorrent(std::move(torrent));
    return raw;
  };
  TestTorrent* on_drive = load("a/on_drive.bin", files);
  TestTorrent* without_files = load("loose.bin", nullptr);
  std::vector<std::pair<std::string, std::optional<int64_t>>> offered;
  views_.UnloadTorrents(
      [&offered](const ResourceFolders::LoadedTorrent& torrent) {
        offered.emplace_back(std::string(torrent.name), torrent.drive_id);
        return torrent.drive_id == 4;
      },
      "disk space");
  EXPECT_EQ(offered, (std::vector<std::pair<std::string, std::optional<int64_t>>>{{"a/on_drive.bin", 4},
                                                                                    {"loose.bin", std::nullopt}}));
  EXPECT_EQ(on_drive->remove_reasons, std::vector<std::string>{"disk space"});
  EXPECT_TRUE(without_files->remove_reasons.empty());
  // The removed one goes with the controller's next tick.
  torrents_->Tick();
  EXPECT_EQ(torrents_->GetTorrentCount(), 1u);

  // Without a torrent controller nothing is offered.
  const std::shared_ptr<TorrentController> none;
  FolderViews no_torrents(transfers_, none);
  offered.clear();
  no_torrents.UnloadTorrents(
      [&offered](const ResourceFolders::LoadedTorrent& torrent) {
        offered.emplace_back(std::string(torrent.name), torrent.drive_id);
        return true;
      },
      "disk space");
  EXPECT_TRUE(offered.empty());
}

// The history's and the storage's views: hidden folders are those pending
// deletion, jobs of either kind are jobs, deduplication is the folder's
// setting; the registry finds transfers by id.
TEST_F(FolderViewsTest, TheHistoryAndTheStorageDescribeTheFolder) {
  const auto folder = Add(7, "/home/u/Share");
  const auto agent_job = Add(8, "/jobs/a", BaseTransfer::TransferType::kAgentJob);
  agent_job->SetPendingDelete(true);
  agent_job->GetSettings()->SetByIndex<bool>(kFileDeduplication, false);

  const LoggedFolders::Folder logged = views_.Describe(*folder);
  EXPECT_EQ(logged.id, 7u);
  EXPECT_EQ(logged.display_name, "/home/u/Share");
  EXPECT_EQ(logged.path, "/home/u/Share");
  EXPECT_FALSE(logged.hidden);
  EXPECT_FALSE(logged.transfer_job);
  EXPECT_TRUE(views_.Describe(*agent_job).hidden);
  EXPECT_TRUE(views_.Describe(*agent_job).transfer_job);

  EXPECT_TRUE(views_.DescribeForIndex(*folder).deduplication);
  EXPECT_FALSE(views_.DescribeForIndex(*folder).transfer_job);
  EXPECT_FALSE(views_.DescribeForIndex(*agent_job).deduplication);
  EXPECT_TRUE(views_.DescribeForIndex(*agent_job).transfer_job);
  EXPECT_EQ(views_.DescribeForIndex(*agent_job).id, 8u);

  EXPECT_EQ(views_.FindById(8), agent_job.get());
  EXPECT_EQ(views_.FindById(9), nullptr);
  // A copy in a folder that is gone, or has no files controller, is not
  // read.
  int answers = 0;
  const GlobalStorageLookup::LookupCallback count = [&](uint64_t, std::shared_ptr<DiskBuffer>,
                                                        const ByteVector&, int32_t) {
    ++answers;
    return false;
  };
  EXPECT_FALSE(views_.ReadCopy(9, "a", ByteVector(20, 1), 16384, count));
  EXPECT_FALSE(views_.ReadCopy(7, "a", ByteVector(20, 1), 16384, count));
  EXPECT_EQ(answers, 0);
}

// The statistics' view of a peer: an address, a relay, and traffic each way
// only when its difference and its meter both show some.
TEST_F(FolderViewsTest, TheStatisticsSeeWhatEachPeerMoves) {
  FakeClock clock;
  const auto folder = Add(3, "/data/f");
  const auto job = Add(4, "/jobs/j", BaseTransfer::TransferType::kTransferJob);
  job->SetJobState(11);
  job->SetPendingDelete(true);
  struct Facts {
    uint16_t port;
    TRANSPORT transport;
    uint64_t down_diff;
    bool down_rate;
    uint64_t up_diff;
    bool up_rate;
    StatFolder::Peer seen;
  };
  const Facts facts[] = {
      {5000, TRANSPORT::RELAY, 10, true, 0, false, {true, true, true, false}},
      {5001, TRANSPORT::TCP, 0, true, 10, true, {true, false, false, true}},
      {5002, TRANSPORT::RELAY, 10, false, 10, false, {true, true, false, false}},
      {0, TRANSPORT::TCP, 10, true, 10, true, {false, false, true, true}},
  };
  for (const Facts& f : facts) {
    auto peer =
        std::make_shared<VavoPeer>(nullptr, PeerID::Generate(), 0, nullptr, SettingsView(g_main_settings));
    SockAddr address;
    address.SetIPv4(0x7f000001, f.port);
    peer->UpdateFound(address, f.transport, 0, ByteVector(), false);
    peer->SetDifferences(f.down_diff, f.up_diff);
    peer->GetSpeedMeter().Add(f.down_rate ? 5000 : 0, f.up_rate ? 5000 : 0);
    clock.AdvanceMilliseconds(1000);
    peer->GetSpeedMeter().Update();
    folder->AddPeer(std::move(peer));
  }

  const std::vector<StatFolder> seen = views_.ListStatFolders();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].id, 3u);
  EXPECT_EQ(seen[0].kind, StatFolder::Kind::kFolder);
  EXPECT_EQ(seen[0].path, "/data/f");
  EXPECT_FALSE(seen[0].pending_delete);
  ASSERT_EQ(seen[0].peers.size(), std::size(facts));
  for (size_t i = 0; i < std::size(facts); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[0].peers[i].has_address, facts[i].seen.has_address);
    EXPECT_EQ(seen[0].peers[i].relayed, facts[i].seen.relayed);
    EXPECT_EQ(seen[0].peers[i].downloading, facts[i].seen.downloading);
    EXPECT_EQ(seen[0].peers[i].uploading, facts[i].seen.uploading);
  }
  EXPECT_EQ(seen[1].kind, StatFolder::Kind::kTransferJob);
  EXPECT_EQ(seen[1].job_state, 11);
  EXPECT_TRUE(seen[1].pending_delete);
  EXPECT_TRUE(seen[1].peers.empty());
}

// The snapshot's figures come only with the snapshot's list: who each peer
// is and when data last moved, the folder's kind of key, and a job's type
// and status.
TEST_F(FolderViewsTest, TheSnapshotListAddsTheUsageFigures) {
  FakeClock clock;
  RefreshClockCache();
  const std::string secret = *VavoSecret::GenerateReadWrite();
  const auto folder = Add(3, "/data/f");
  folder->SetKey(UnmanagedFolderKey::Create(secret));
  const auto read_only = Add(4, "/data/ro");
  read_only->SetKey(UnmanagedFolderKey::Create(VavoSecret::Create(secret)->GetReadOnlyText()));
  const auto service = Add(5, "/data/service");
  service->service_folder = true;
  const auto job = Add(6, "/jobs/j", BaseTransfer::TransferType::kTransferJob);
  job->SetJobType(4);
  const PeerID quiet_id = PeerID::Generate();
  const PeerID busy_id = PeerID::Generate();
  auto quiet = std::make_shared<VavoPeer>(nullptr, quiet_id, 0, nullptr, SettingsView(g_main_settings));
  auto busy = std::make_shared<VavoPeer>(nullptr, busy_id, 0, nullptr, SettingsView(g_main_settings));
  SockAddr address;
  address.SetIPv4(0x7f000001, 5000);
  busy->UpdateFound(address, TRANSPORT::TCP, 0, ByteVector(32, 0xab), false);
  busy->TouchDataReceived();
  folder->AddPeer(quiet);
  folder->AddPeer(busy);

  for (const StatFolder& plain : views_.ListStatFolders()) {
    EXPECT_TRUE(plain.peer_records.empty());
    EXPECT_FALSE(plain.secret_type.has_value());
    EXPECT_FALSE(plain.service_folder);
  }
  const std::vector<StatFolder> seen = views_.ListSnapshotFolders();
  ASSERT_EQ(seen.size(), 4u);
  ASSERT_EQ(seen[0].peer_records.size(), 2u);
  EXPECT_EQ(seen[0].peers.size(), 2u);
  // The folder keeps its peers in an order of its own.
  const bool quiet_first = seen[0].peer_records[0].peer_id == quiet_id.bytes();
  const StatFolder::PeerRecord& quiet_record = seen[0].peer_records[quiet_first ? 0 : 1];
  const StatFolder::PeerRecord& busy_record = seen[0].peer_records[quiet_first ? 1 : 0];
  EXPECT_EQ(quiet_record.peer_id, quiet_id.bytes());
  EXPECT_TRUE(quiet_record.user_id.empty());
  EXPECT_EQ(quiet_record.last_data_time, 0);
  EXPECT_EQ(busy_record.peer_id, busy_id.bytes());
  EXPECT_EQ(busy_record.user_id, ByteVector(32, 0xab));
  EXPECT_EQ(busy_record.last_data_time, 1700000000);
  EXPECT_EQ(seen[0].secret_type, 1);
  EXPECT_EQ(seen[1].secret_type, 2);
  EXPECT_FALSE(seen[0].own_access.has_value()) << "no users without a managed key";
  EXPECT_FALSE(seen[0].job_type.has_value());
  EXPECT_FALSE(seen[0].job_status.has_value());
  EXPECT_TRUE(seen[2].service_folder);
  EXPECT_FALSE(seen[0].service_folder);
  EXPECT_EQ(seen[3].job_type, 4);
  EXPECT_TRUE(seen[3].job_status.has_value());
  EXPECT_FALSE(seen[3].secret_type.has_value()) << "a job without a key";
}

class NoHost : public SessionStatHost {
 public:
  bool IsStateLoaded() const override { return true; }
  bool IsShuttingDown() const override { return false; }
  uint32_t GetDownloadSpeed() const override { return 0; }
  uint32_t GetUploadSpeed() const override { return 0; }
  std::vector<StatFolder> GetFolders() const override { return {}; }
  std::vector<StatFolder> GetSnapshotFolders() const override { return {}; }
  const std::shared_ptr<DiskIO>& GetDiskIO() const override { return disk_io_; }
  const SystemResources* GetSystemResources() const override { return nullptr; }
  const std::shared_ptr<RunContext>& GetRunContext() const override { return run_context_; }
  std::optional<uint32_t> GetMyDevicesCount() const override { return std::nullopt; }
  std::optional<uint64_t> GetStatUserId() const override { return std::nullopt; }

 private:
  std::shared_ptr<DiskIO> disk_io_;
  std::shared_ptr<RunContext> run_context_ = std::make_shared<RunContext>(SettingsView(g_main_settings));
};

TEST_F(FolderViewsTest, TrafficATorrentReportsToItsTransferReachesTheSessionCounts) {
  const int64_t saved_td = GetUsageCounters().GetTotalDownloadBytes();
  const int64_t saved_tu = GetUsageCounters().GetTotalUploadBytes();
  SetUsageTotals(1000, 500);
  NoHost host;
  SessionStatController controller(&host);
  controller.ResetSessionStats();
  TestTransfer transfer(creator_);
  // The interface a torrent holds of its files controller's listener.
  TrafficStatListener& listener = transfer;
  listener.OnBytesReceived(4096);
  listener.OnBytesSent(512);
  BencodedDict stats;
  controller.GetSessionStats(&stats);
  EXPECT_EQ(stats.ToJson(), R"({"max_speed":{"down":0,"up":0},"total_transferred":{"down":5096,"up":1012},)"
                            R"("transferred":{"down":4096,"up":512}})");
  SetUsageTotals(saved_td, saved_tu);
}

}  // namespace

}  // namespace zuza
