// The share-files kinds with the core lock held: the sending job's name,
// expiry and final state, the receiving job's destination check, the
// placing of received entries below the destination, the settings both
// hold fixed, their status, pruning and saved form, and the record of the
// devices a share reached.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/sockaddr.h"
#include "base/transport.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "entries/vavo_file_entry.h"
#include "files/path_lookup.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/settings_values.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "core/recent_peer_list.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "transfer/folder_state.h"
#include "transfer/transfer_host.h"
#include "transfer_jobs/job_test_support.h"
#include "transfer_jobs/share_files_transfer_jobs.h"

namespace zuza {
namespace share_files_test {

using job_test::kSecret;
using job_test::ParseDict;
using job_test::SavedText;

constexpr int64_t kDay = 86400;

// The manager's part of the questions the jobs ask: its location rules,
// default folder path, folders' peers and share recipients.
class ShareTestHost final : public TransferHost, public FolderPathRules {
 public:
  bool HasPauseSource() const override { return false; }
  bool HasStopSource() const override { return false; }
  bool HasOnlyStopSource(int32_t /*source*/) const override { return false; }
  int32_t GetNetworkType() const override { return 0; }
  std::shared_ptr<UserIdentity> GetUserIdentity() const override { return nullptr; }
  bool ValidateFolderPath(std::string_view path, FolderPathPurpose /*purpose*/,
                          std::string* directory) const override {
    if (directory) *directory = path;
    return refused.empty() || !path.starts_with(refused);
  }
  const FolderPathRules* GetFolderPathRules() const override { return this; }
  std::string GetDefaultFolderPath() const override { return default_folder_path; }
  bool IsPeerOfAnyFolder(std::span<const uint8_t> peer_id) const override {
    return PeerID::FromBytes(peer_id) == folder_peer;
  }
  RecentPeerList* GetShareRecipients() const override { return &recipients; }

  std::string refused;
  std::string default_folder_path;
  PeerID folder_peer;
  mutable RecentPeerList recipients;
};

class ShareSender : public MasterShareFilesJob {
 public:
  using MasterShareFilesJob::Init;
  using MasterShareFilesJob::MasterShareFilesJob;
};

class ShareReceiver : public SlaveShareFilesJob {
 public:
  using SlaveShareFilesJob::Init;
  using SlaveShareFilesJob::OnFileWantsDownload;
  using SlaveShareFilesJob::OnGotNewFilesFromRemote;
  using SlaveShareFilesJob::SlaveShareFilesJob;
};

class ShareFilesJobsTest : public ::testing::Test {
 protected:
  ShareFilesJobsTest() {
    SetStoragePath(storage_.path());
    RegisterSettings(settings_.get());
    creator_.set_settings(settings_);
    creator_.set_next_event_id([this] { return ++event_id_; });
    RefreshClockCache();
    SetTransferHost(&host_);
  }
  ~ShareFilesJobsTest() override {
    SetTransferHost(nullptr);
    made_.clear();
    g_main_settings.share_file_ttl = previous_ttl_;
    SetStoragePath(previous_storage_);
  }

  std::shared_ptr<ShareSender> NewSender() {
    auto job = std::make_shared<ShareSender>(creator_, UnmanagedFolderKey::Create(kSecret));
    EXPECT_TRUE(job->Init(UnmanagedFolderKey::Create(kSecret), nullptr, {}));
    made_.push_back(job);
    return job;
  }
  // A receiver whose Init ran; its state tells whether the destination was
  // taken.
  std::shared_ptr<ShareReceiver> NewReceiver(const std::string& destination) {
    auto job = std::make_shared<ShareReceiver>(creator_, UnmanagedFolderKey::Create(kSecret), destination);
    EXPECT_TRUE(job->Init(UnmanagedFolderKey::Create(kSecret), nullptr, {}));
    made_.push_back(job);
    return job;
  }
  void WriteFile(const std::string& path) { std::ofstream(path) << "data"; }

  CoreLock lock_;
  FakeClock clock_;
  ScopedLogMask mask_{0x8000};
  CaptureLog log_;
  TempDir dir_;
  TempDir storage_;
  ShareTestHost host_;
  const std::string previous_storage_ = GetStoragePath();
  const int32_t previous_ttl_ = g_main_settings.share_file_ttl.exchange(3);
  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(nullptr);
  uint64_t event_id_ = 0;
  RunContext creator_{SettingsView(g_main_settings)};
  std::vector<std::shared_ptr<TransferJob>> made_;
};

TEST_F(ShareFilesJobsTest, ASendingJobIsNamedAfterItsPathsAndWorksInTheFirstOnesFolder) {
  dir_.MakeDirs("docs");
  dir_.MakeDirs("Photos");
  for (const char* name : {"docs/a.txt", "docs/b.txt", "docs/c.txt"}) WriteFile(dir_.Path(name));
  const std::string docs = CanonicalizePath(dir_.Path("docs"));
  const std::string root = CanonicalizePath(dir_.path());
  struct Case {
    std::vector<std::pair<std::string, std::string>> paths;
    const char* name;
    std::string working_dir;
  };
  const Case cases[] = {
      {{}, "Empty", ""},
      {{{dir_.Path("docs/a.txt"), ""}, {dir_.Path("docs/b.txt"), ""}, {dir_.Path("docs/c.txt"), ""}},
       "a.txt and 2 more",
       docs},
      {{{dir_.Path("Photos"), "Photos"}}, "Photos", root},
      // A tree path names the item before its location does.
      {{{dir_.Path("docs/a.txt"), "shown/as.txt"}, {dir_.Path("Photos"), "Photos"}}, "as.txt and 1 more", docs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<ShareSender> job = NewSender();
    for (const auto& [path, tree_path] : c.paths) EXPECT_TRUE(job->AddPath(path, tree_path));
    job->BeginJob();
    EXPECT_EQ(job->GetName(), c.name);
    EXPECT_EQ(job->GetJobPath(), c.working_dir.empty() ? std::string() : c.working_dir);
    EXPECT_EQ(job->GetJobType(), 4);
    EXPECT_TRUE(job->IsSource());
  }
}

TEST_F(ShareFilesJobsTest, TheListingHoldsTheItemsBelowTheWorkingDirectoryOnly) {
  std::shared_ptr<ShareSender> job = NewSender();
  job->AddPath("/home/u/docs/a.txt", "");
  job->BeginJob();
  ASSERT_EQ(job->GetJobPath(), "/home/u/docs");
  const std::shared_ptr<VavoFilesController>& controller = job->GetFilesController();
  ASSERT_TRUE(controller);
  // Top-level items as the controller binds them to their locations.
  const struct {
    const char* name;
    const char* on_disk;
  } items[] = {
      {"a.txt", "/home/u/docs/a.txt"},  {"b.txt", "/home/u/docs/b.txt"}, {"x.bin", "/tmp/x.bin"},
      {"docs", "/home/u/docs"},         {"docsy", "/home/u/docsy"},      {"transfer_job_commit", nullptr},
      {"loose", nullptr},
  };
  for (const auto& item : items) {
    VavoFileEntry entry = VavoFileEntry::ConstructForPath(*job->GetKey(), PathVector(item.name),
                                                          controller->GetRootPath(), EntryType::kFile);
    VavoFileEntry* inserted = controller->InsertEntry(entry);
    ASSERT_NE(inserted, nullptr);
    if (item.on_disk) inserted->SetNameOnDisk(item.on_disk);
  }
  const TransferJob::TopLevelPaths listing = job->GetTopLevelPaths();
  EXPECT_EQ(listing.local_path, "/home/u/docs");
  EXPECT_EQ(listing.paths, (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(ShareFilesJobsTest, TheSendersExpiryDefaultsIsCappedAndZeroMeansNever) {
  std::shared_ptr<ShareSender> job = NewSender();
  const int64_t now = GetWallClockSeconds();
  EXPECT_EQ(job->GetExpiration(), now + 3 * kDay);
  const struct {
    int64_t seconds;
    int64_t expiration;
  } cases[] = {
      {0, 0},
      {-1, now + 259200},
      {-500, now + 259200},
      {60, now + 60},
      {86399999, now + 86399999},
      {86400000, now + 86400000},
      {100000000, now + 86400000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    job->SetExpiration(c.seconds);
    EXPECT_EQ(job->GetExpiration(), c.expiration);
  }
  // A saved job keeps its expiration, whatever the default is later.
  job->SetExpiration(60);
  g_main_settings.share_file_ttl = 7;
  clock_.AdvanceSeconds(1000);
  std::shared_ptr<TransferJob> loaded = TransferJob::Load(creator_, ParseDict(SavedText(*job)), nullptr, {});
  ASSERT_TRUE(loaded);
  made_.push_back(loaded);
  EXPECT_EQ(loaded->GetJobType(), 4);
  EXPECT_EQ(loaded->GetExpiration(), now + 60);
}

TEST_F(ShareFilesJobsTest, FinishedShareJobsKeepTheirFilesAndControllerAndArePrunedOnlyWhenAsked) {
  WriteFile(dir_.Path("shared.txt"));
  std::shared_ptr<ShareSender> sender = NewSender();
  sender->AddPath(dir_.Path("shared.txt"), "");
  std::shared_ptr<ShareReceiver> receiver = NewReceiver(dir_.Path("in"));
  WriteFile(dir_.Path("in/received.txt"));
  // A critical error, or the end of the complete script, completes a plain
  // source; a share ends in EXPIRED, with no finish time.
  sender->MarkCompleted();
  EXPECT_EQ(sender->GetState(), TransferJobState::kExpired);
  EXPECT_EQ(sender->GetFinishTime(), 0);
  receiver->Finish(TransferJobState::kExpired);
  for (const std::shared_ptr<TransferJob>& job : std::vector<std::shared_ptr<TransferJob>>{sender, receiver}) {
    EXPECT_TRUE(job->GetFilesController());
    EXPECT_TRUE(job->GetFolderState()->IsStopped());
  }
  struct stat info {};
  EXPECT_EQ(stat(dir_.Path("shared.txt").c_str(), &info), 0);
  EXPECT_EQ(stat(dir_.Path("in/received.txt").c_str(), &info), 0);

  // Loaded in a final state, a share still has its controller.
  for (const std::shared_ptr<TransferJob>& job : std::vector<std::shared_ptr<TransferJob>>{sender, receiver}) {
    std::shared_ptr<TransferJob> loaded = TransferJob::Load(creator_, ParseDict(SavedText(*job)), nullptr, {});
    ASSERT_TRUE(loaded);
    made_.push_back(loaded);
    EXPECT_EQ(loaded->GetKind(), job->GetKind());
    EXPECT_EQ(loaded->GetState(), TransferJobState::kExpired);
    EXPECT_TRUE(loaded->GetFilesController());
  }

  const struct {
    int32_t keep_days;
    int64_t after;
    bool removed;
  } cases[] = {
      {0, 1000 * kDay, false}, {2, 2 * kDay - 1, false}, {2, 2 * kDay, true}, {-1, 1000 * kDay, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep_days);
    SCOPED_TRACE(c.after);
    settings_->SetByIndex<int32_t>(kKeepExpiredTransferDays, c.keep_days);
    sender->SetExpirationTime(GetWallClockSeconds() - c.after);
    EXPECT_EQ(sender->ShouldBeRemoved(), c.removed);
  }
}

TEST_F(ShareFilesJobsTest, BothKindsHoldTheirSettingsFixedAndKeepWhatAParentFixedAlready) {
  std::shared_ptr<ShareSender> sender = NewSender();
  EXPECT_FALSE(sender->GetSettings()->Get<bool>(kLazyIndexing));
  EXPECT_FALSE(sender->GetSettings()->SetByIndex<bool>(kLazyIndexing, true));
  // The sender leaves overwriting as it is.
  EXPECT_FALSE(sender->GetSettings()->Get<bool>(kOverwriteChanges));
  EXPECT_TRUE(sender->GetSettings()->SetByIndex<bool>(kOverwriteChanges, true));

  // A parent that fixed lazy indexing on: the job keeps it, says so, and
  // still fixes the others.
  settings_->SetByIndex<bool>(kLazyIndexing, true, true);
  std::shared_ptr<ShareReceiver> receiver = NewReceiver(dir_.Path("in"));
  EXPECT_TRUE(log_.Contains("Settings: \"lazy_indexing\" is RO, has not been changed"));
  TransferSettings& settings = *receiver->GetSettings();
  EXPECT_TRUE(settings.Get<bool>(kLazyIndexing));
  EXPECT_TRUE(settings.Get<bool>(kOverwriteChanges));
  EXPECT_TRUE(settings.Get<bool>(kFixConflictingPaths));
  EXPECT_FALSE(settings.SetByIndex<bool>(kOverwriteChanges, false));
  EXPECT_FALSE(settings.SetByIndex<bool>(kFixConflictingPaths, false));
  EXPECT_TRUE(settings.Get<bool>(kOverwriteChanges));
}

TEST_F(ShareFilesJobsTest, AReceiverTakesOnlyAUsableDestination) {
  WriteFile(dir_.Path("plain_file"));
  struct Case {
    const char* what;
    std::string destination;
    std::string refused;
    std::string default_folder_path;
    VAVO_ERROR code;
    bool created;
  };
  const Case cases[] = {
      {"existing", dir_.MakeDirs("ready"), "", "", VAVO_ERROR::SE_NO_ERROR, true},
      {"made with its parents", dir_.Path("new/deeper"), "", "", VAVO_ERROR::SE_NO_ERROR, true},
      {"missing with a default folder path", dir_.Path("absent"), "", "/srv", VAVO_ERROR::SE_FS_NO_FOLDER, false},
      {"cannot be made", dir_.Path("plain_file/sub"), "", "", VAVO_ERROR::SE_FS_NO_PERMISSIONS, false},
      {"refused, existing", dir_.MakeDirs("closed/in"), dir_.Path("closed"), "", VAVO_ERROR::SE_FS_RESTRICTED_AREA,
       true},
      {"refused, missing", dir_.Path("closed/absent"), dir_.Path("closed"), "", VAVO_ERROR::SE_FS_RESTRICTED_AREA,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_.refused = c.refused;
    host_.default_folder_path = c.default_folder_path;
    EXPECT_EQ(CheckFolderPath(LocateUnderHostRules(c.destination)), c.code);
    std::shared_ptr<ShareReceiver> job = NewReceiver(c.destination);
    EXPECT_EQ(job->GetFolderState()->GetErrorForScope(ErrorScope::kFolderPath), c.code);
    struct stat info {};
    EXPECT_EQ(stat(c.destination.c_str(), &info) == 0, c.created);
    if (c.code == VAVO_ERROR::SE_NO_ERROR) {
      EXPECT_EQ(job->GetState(), TransferJobState::kWaitingCommit);
      EXPECT_EQ(job->GetJobPath(), CanonicalizePath(c.destination));
      EXPECT_TRUE(job->GetFilesController());
      EXPECT_EQ(job->GetJobType(), 5);
    } else {
      EXPECT_EQ(job->GetState(), TransferJobState::kInvalid);
      EXPECT_FALSE(job->GetFilesController());
    }
  }
}

TEST_F(ShareFilesJobsTest, ReceivedEntriesArePlacedBelowTheDestinationAndNowhereElse) {
  const std::string destination = CanonicalizePath(dir_.MakeDirs("in"));
  dir_.MakeDirs("in/sub");
  dir_.MakeDirs("outside");
  ASSERT_EQ(symlink(dir_.Path("outside").c_str(), (destination + "/link").c_str()), 0);
  std::shared_ptr<ShareReceiver> job = NewReceiver(destination);
  const std::shared_ptr<VavoFilesController>& controller = job->GetFilesController();
  ASSERT_TRUE(controller);
  struct Case {
    std::vector<std::string> components;
    const char* bound_to;
    // Where the entry lives afterwards; null: not placed.
    std::optional<std::string> placed;
  };
  const Case cases[] = {
      {{"sub", "f.bin"}, nullptr, destination + "/sub/f.bin"},
      {{"top.txt"}, nullptr, destination + "/top.txt"},
      {{"not_yet", "deeper", "f"}, nullptr, destination + "/not_yet/deeper/f"},
      // Bound already: left where it is.
      {{"bound.txt"}, "/elsewhere/bound.txt", "/elsewhere/bound.txt"},
      {{"..", "escape.txt"}, nullptr, std::nullopt},
      {{"sub", "..", "..", "escape.txt"}, nullptr, std::nullopt},
      {{".", "dot.txt"}, nullptr, std::nullopt},
      {{"link", "through.txt"}, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.components.back());
    VavoFileEntry entry = VavoFileEntry::ConstructForPath(
        *job->GetKey(), PathVector::FromTokens(c.components, '/'), controller->GetRootPath(), EntryType::kFile);
    if (c.bound_to) entry.SetNameOnDisk(c.bound_to);
    const bool placed = job->PlaceInDestination(&entry);
    EXPECT_EQ(placed, c.placed.has_value());
    if (c.placed) {
      EXPECT_TRUE(entry.HasAbsoluteDiskPath());
      EXPECT_EQ(entry.GetDiskPath(), *c.placed);
    } else {
      EXPECT_FALSE(entry.HasAbsoluteDiskPath());
    }
  }
  EXPECT_TRUE(job->PlaceInDestination(nullptr));
  EXPECT_TRUE(log_.Contains("would lead outside"));

  // A peer's new folder is placed before it is made.
  VavoFileEntry folder = VavoFileEntry::ConstructForPath(*job->GetKey(), PathVector("photos"),
                                                         controller->GetRootPath(), EntryType::kFolder);
  job->OnGotNewFilesFromRemote(&folder);
  EXPECT_EQ(folder.GetDiskPath(), destination + "/photos");

  // An entry that wants its data: placed first, or not taken at all.
  VavoFileEntry good = VavoFileEntry::ConstructForPathWithContent(
      *job->GetKey(), PathVector("wanted.bin"), controller->GetRootPath(), ByteVector(20, 7), 2, 1000,
      EntryType::kFile);
  VavoFileEntry* inserted = controller->InsertEntry(good);
  ASSERT_NE(inserted, nullptr);
  inserted->SetSelectedForDownload(true);
  job->OnFileWantsDownload(inserted);
  EXPECT_EQ(inserted->GetDiskPath(), destination + "/wanted.bin");
  EXPECT_TRUE(inserted->IsSelectedForDownload());
  VavoFileEntry bad = VavoFileEntry::ConstructForPathWithContent(
      *job->GetKey(), PathVector::FromTokens({"link", "x.bin"}, '/'), controller->GetRootPath(), ByteVector(20, 7), 2,
      1000, EntryType::kFile);
  bad.SetSelectedForDownload(true);
  job->OnFileWantsDownload(&bad);
  EXPECT_FALSE(bad.IsSelectedForDownload());
  EXPECT_FALSE(bad.HasAbsoluteDiskPath());
}

TEST_F(ShareFilesJobsTest, AFinishedReceiverThatWasConnectedGivesItsDetailedStatus) {
  std::shared_ptr<ShareReceiver> job = NewReceiver(dir_.Path("in"));
  job->SetState(TransferJobState::kCompleted);
  EXPECT_EQ(job->GetTransferStatus(), TransferStatusCode::kNeverConnected);
  job->GetCounters().ever_connected = true;
  EXPECT_EQ(job->GetTransferStatus(), job->GetDetailedTransferStatus());
  EXPECT_NE(job->GetTransferStatus(), TransferStatusCode::kNoPeers);
}

TEST_F(ShareFilesJobsTest, ADeviceTheSenderFindsIsARecipientOnceUnlessItIsAFoldersPeer) {
  std::shared_ptr<ShareSender> job = NewSender();
  auto device = [](uint8_t n) {
    std::array<uint8_t, 20> bytes{};
    bytes[0] = 0x20;
    bytes[19] = n;
    return PeerID::FromBytes(bytes);
  };
  host_.folder_peer = device(99);
  const SockAddr address = SockAddr::Parse("127.0.0.1:4000");
  job->OnPeerFound(device(1), address, TRANSPORT::uTP3, 0x03010002, {}, false);
  job->OnPeerFound(device(1), address, TRANSPORT::uTP3, 0x03010002, {}, false);
  job->OnPeerFound(device(99), address, TRANSPORT::uTP3, 0x03010002, {}, false);
  EXPECT_EQ(host_.recipients.Count(), 1u);
}

TEST(ShareRecipientsTest, KeepsTheNewestTwentyDistinctDevicesThatAreNoFoldersPeers) {
  RecentPeerList recipients;
  auto device = [](uint8_t n) {
    RecentPeerList::PeerId id{};
    id[0] = n;
    return id;
  };
  recipients.Add(device(0), true);
  EXPECT_EQ(recipients.Count(), 0u);
  for (uint8_t n = 1; n <= 20; ++n) recipients.Add(device(n), false);
  EXPECT_EQ(recipients.Count(), 20u);
  // Known already: nothing changes, the oldest stays.
  recipients.Add(device(1), false);
  EXPECT_EQ(recipients.Count(), 20u);
  // Beyond twenty the oldest give way.
  for (uint8_t n = 21; n <= 40; ++n) recipients.Add(device(n), false);
  EXPECT_EQ(recipients.Count(), 20u);
}

}  // namespace share_files_test
}  // namespace zuza
