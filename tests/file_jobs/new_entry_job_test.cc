// NewEntryJob on a real folder: real files, the controller's real queue,
// disk I/O and worker pool, the real hashing budget and the folder's SQLite
// database. Digests expected here are computed from the file's bytes in the
// test, piece by piece.

#include "file_jobs/new_entry_job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/core_lock.h"
#include "crypto/hash.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/file_location.h"
#include "file_jobs/recording_torrent_controller.h"
#include "files/vavo_file_info.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/test_files_controller.h"
#include "hashing/hashing_budget.h"
#include "identity/unmanaged_folder_key.h"
#include "jobs/job_activity_monitor.h"
#include "jobs/job_activity_report.h"
#include "jobs/worker_job.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// Default piece-size settings give files below 32 MiB pieces of 32 KiB.
constexpr size_t kTestPieceLength = 32768;

// Bytes that differ from piece to piece.
std::string PatternBytes(size_t size, uint8_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed + i / 977) & 0xff);
  return bytes;
}

// The digest of the concatenated digests of the pieces.
ByteVector DigestOfPieceDigests(const std::string& bytes, size_t piece_length) {
  ByteVector pieces;
  for (size_t offset = 0; offset < bytes.size(); offset += piece_length) {
    Sha1 piece;
    piece.Update(bytes.data() + offset, std::min(piece_length, bytes.size() - offset));
    const ByteVector digest = piece.Final();
    pieces.Append(digest.data(), digest.size());
  }
  Sha1 all;
  all.Update(pieces.data(), pieces.size());
  return all.Final();
}

class NewEntryJobTest : public FilesControllerDbTest {
 protected:
  void SetUp() override {
    FilesControllerDbTest::SetUp();
    root_ = dir_.MakeDirs("root");
  }

  void MakeFolder(const std::function<void(TransferSettings&)>& configure = nullptr,
                  std::shared_ptr<FolderKey> key = SecretKey(),
                  std::weak_ptr<JobActivityMonitor> activity_monitor = {}) {
    folder_ = NewController(configure);
    InitNewFolder(*folder_, root_, std::move(key), std::move(activity_monitor));
  }

  void Index(const std::string& relative, EntryType type = EntryType::kFile, ScanOptions options = {}) {
    IndexItem(*folder_, root_ + "/" + relative, type, std::move(options));
  }

  VavoFileEntry EntryAt(const std::string& relative) { return TreeEntryCopy(*folder_, relative); }

  std::string root_;
  std::shared_ptr<VavoFilesController> folder_;
};

// A new file's entry holds the digest of its piece digests, the completion
// is logged with that hash, and the piece metadata waits in the database
// under it.
TEST_F(NewEntryJobTest, NewFileIsHashedAndItsMetadataQueued) {
  MakeFolder();
  const std::string bytes = PatternBytes(100000, 1);
  const std::string path = dir_.WriteFile("root/a.txt", bytes);
  CaptureLog log;
  Index("a.txt");

  const VavoFileEntry entry = EntryAt("a.txt");
  ASSERT_EQ(entry.state, EntryState::kCreated);
  EXPECT_EQ(entry.type, EntryType::kFile);
  EXPECT_EQ(entry.size, 100000);
  EXPECT_EQ(entry.total_pieces, 4u);
  const ByteVector expected = DigestOfPieceDigests(bytes, kTestPieceLength);
  EXPECT_EQ(entry.file_hash.ToBytes(), expected);
  EXPECT_TRUE(log.Contains("tf completed for \"" + path +
                           "\" - avg hash speed: <unknown>, file hash: " + expected.ToString()));
  PendingMetaLookup meta;
  OnCore([&] { meta = folder_->GetDatabase()->GetPendingMeta(expected); });
  EXPECT_FALSE(meta.missing);
  EXPECT_FALSE(meta.data.empty());
}

// The reading of a file being hashed is noted with the folder's activity
// monitor, path and offset, as the report of the folder's activity shows it.
TEST_F(NewEntryJobTest, HashingNotesItsReadsWithTheFoldersActivityMonitor) {
  const auto monitor = std::make_shared<JobActivityMonitor>(60);
  MakeFolder(nullptr, SecretKey(), monitor);
  const std::string path = dir_.WriteFile("root/a.txt", PatternBytes(100000, 3));
  Index("a.txt");
  ASSERT_EQ(EntryAt("a.txt").state, EntryState::kCreated);
  const JobActivityReport report = monitor->BuildReport();
  const auto row = report.GetRows().find(Worker::Job::kReadFromDisk);
  ASSERT_NE(row, report.GetRows().end());
  EXPECT_EQ(row->second.info.rfind(path, 0), 0u) << row->second.info;
}

// An edited file is hashed again and its entry takes the new content; the
// transfer of the old version, were one loaded, is stopped.
TEST_F(NewEntryJobTest, EditedFileIsHashedAgain) {
  MakeFolder();
  auto torrents = std::make_shared<RecordingTorrentController>();
  OnCore([&] { folder_->GetRunContext()->set_torrent_controller(torrents); });
  dir_.WriteFile("root/a.txt", PatternBytes(70000, 1));
  Index("a.txt");
  EXPECT_TRUE(torrents->removals.empty()) << "a new file has no old version";
  const ByteVector first = EntryAt("a.txt").file_hash.ToBytes();

  const std::string edited = PatternBytes(40000, 9);
  dir_.WriteFile("root/a.txt", edited);
  Index("a.txt");
  const VavoFileEntry entry = EntryAt("a.txt");
  EXPECT_EQ(entry.size, 40000);
  EXPECT_EQ(entry.total_pieces, 2u);
  EXPECT_EQ(entry.file_hash.ToBytes(), DigestOfPieceDigests(edited, kTestPieceLength));
  EXPECT_NE(entry.file_hash.ToBytes(), first);
  EXPECT_EQ(torrents->removals, (std::vector<RecordingTorrentController::Removal>{{"a.txt", "NewEntryJob"}}));
}

// A placeholder file is never taken in as an item of the folder.
TEST_F(NewEntryJobTest, PlaceholderFileIsNotIndexed) {
  MakeFolder();
  const std::string path = dir_.WriteFile("root/a.txt.zelv", "x");
  CaptureLog log;
  Index("a.txt.zelv");
  EXPECT_TRUE(log.Contains("Won't create new entry for placeholder \"" + path + "\""));
  EXPECT_EQ(EntryAt("a.txt.zelv").state, EntryState::kInvalid);
  EXPECT_EQ(EntryAt("a.txt").state, EntryState::kInvalid);
}

// A folder found on disk gets its entry, and a file inside it is placed
// below that entry.
TEST_F(NewEntryJobTest, FileInNewSubfolderIsPlacedBelowIt) {
  MakeFolder();
  dir_.MakeDirs("root/sub");
  const std::string bytes = PatternBytes(5000, 3);
  dir_.WriteFile("root/sub/f.txt", bytes);
  CaptureLog log;
  Index("sub", EntryType::kFolder);
  EXPECT_EQ(EntryAt("sub").type, EntryType::kFolder);
  EXPECT_TRUE(log.Contains("will scan newly created folder"));

  Index("sub/f.txt");
  const VavoFileEntry entry = EntryAt("sub/f.txt");
  ASSERT_EQ(entry.state, EntryState::kCreated);
  EXPECT_EQ(entry.file_hash.ToBytes(), DigestOfPieceDigests(bytes, kTestPieceLength));
}

// Lazy indexing with the network preferred describes a new file without
// reading it: no hash, the size and piece count from the disk.
TEST_F(NewEntryJobTest, LazyNewFileIsDescribedWithoutHash) {
  MakeFolder([](TransferSettings& settings) { settings.SetByIndex(kPreferNetOverDiskOperations, true); });
  dir_.WriteFile("root/a.txt", PatternBytes(100000, 2));
  CaptureLog log;
  Index("a.txt");
  const VavoFileEntry entry = EntryAt("a.txt");
  ASSERT_EQ(entry.state, EntryState::kCreated);
  EXPECT_TRUE(entry.file_hash.IsEmpty());
  EXPECT_EQ(entry.size, 100000);
  EXPECT_EQ(entry.total_pieces, 4u);
  EXPECT_FALSE(log.Contains("tf completed"));
}

// Whether the job hashes, by folder settings, the entry it knows and the
// kind of item.
TEST_F(NewEntryJobTest, NeedsHashingFollowsSettingsAndEntry) {
  struct Case {
    const char* name;
    bool lazy;
    bool prefer_net;
    bool with_entry;
    bool force_update;
    EntryType type;
    bool hashed;
  };
  const Case cases[] = {
      {"eager new file", false, true, false, false, EntryType::kFile, true},
      {"lazy new file", true, false, false, false, EntryType::kFile, true},
      {"lazy new file, network preferred", true, true, false, false, EntryType::kFile, false},
      {"lazy known file, network preferred", true, true, true, false, EntryType::kFile, false},
      {"lazy known file forced", true, true, true, true, EntryType::kFile, true},
      {"eager known file, network preferred", false, true, true, false, EntryType::kFile, true},
      {"folder", false, false, false, false, EntryType::kFolder, false},
      {"symbolic link", false, false, false, false, EntryType::kSymlink, false},
      {"empty file", false, false, false, false, EntryType::kEmpty, false},
      {"stream", true, true, false, false, EntryType::kStream, true},
  };
  dir_.WriteFile("root/a.txt", "data");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeFolder([&](TransferSettings& settings) {
      settings.SetByIndex(kLazyIndexing, c.lazy);
      settings.SetByIndex(kPreferNetOverDiskOperations, c.prefer_net);
    });
    bool hashed = !c.hashed;
    OnCore([&] {
      if (c.with_entry) {
        VavoFileEntry* known = AddFile(*folder_, "a.txt");
        known->SetFlag(VavoFileEntry::kForceUpdate, c.force_update);
      }
      FileLocation location(root_ + "/a.txt", *folder_);
      location.LoadFileInfo(1);
      NewEntryJob job(*folder_, location, c.type, {});
      hashed = job.NeedsHashing(folder_.get());
    });
    EXPECT_EQ(hashed, c.hashed);
    Release(folder_);
  }
}

// A large file to hash runs alone (its lock path is the folder root) while
// the folder prefers sequential indexing; one within a read chunk does not.
TEST_F(NewEntryJobTest, LargeFileHoldsTheFolderRootWhenIndexingIsSequential) {
  struct Case {
    int64_t size;
    bool sequential;
    bool alone;
  };
  const Case cases[] = {
      {5 << 20, true, true},
      {3 << 20, true, false},
      {5 << 20, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    MakeFolder(
        [](TransferSettings& settings) { settings.SetByIndex(kTorrentMaxPieceSize, int32_t{4 << 20}); });
    const std::string path = dir_.WriteFile("root/big.bin", "");
    ASSERT_EQ(truncate(path.c_str(), c.size), 0);
    bool alone = !c.alone;
    OnCore([&] {
      // A local folder turns the preference off when it initialises.
      folder_->settings()->SetByIndex(kFsPreferSequentialIndexing, c.sequential);
      FileLocation location(path, *folder_);
      location.LoadFileInfo(1);
      NewEntryJob job(*folder_, location, EntryType::kFile, {});
      alone = job.GetLockPath().tokens.empty();
    });
    EXPECT_EQ(alone, c.alone);
    Release(folder_);
  }
}

// The time of the new version, from the file's modification time, the
// clock and the entry it replaces (owned by this device here), in a folder
// this device may write to.
TEST_F(NewEntryJobTest, VersionTimeFollowsModificationTimeAndEntry) {
  constexpr int64_t kNow = 1700000000;
  struct Case {
    const char* name;
    int64_t mtime;
    std::optional<int64_t> entry_time;
    int64_t expected;
    uint32_t entry_perm = 0644;
    mode_t mode = 0644;
    // The file holds 4 bytes.
    int64_t entry_size = 4;
  };
  const Case cases[] = {
      {"new file", 1600000000, std::nullopt, 1600000000},
      {"new file from the future", 1800000000, std::nullopt, kNow},
      {"entry as old as the file keeps its time", 1600000000, 1600000000, 1600000000},
      {"entry newer than the file", 1600000000, 1650000000, kNow},
      {"entry older than the file", 1600000000, 1500000000, 1600000000},
      // A chmod keeps the modification time; the others must still take it.
      {"entry as old as the file, made executable since", 1600000000, 1600000000, kNow, 0644, 0755},
      {"entry as old as the file, made plain since", 1600000000, 1600000000, kNow, 0755, 0644},
      {"entry as old as the file, still executable", 1600000000, 1600000000, 1600000000, 0755, 0700},
      // Bytes written within the version's second: only a newer time tells
      // the new version from the old.
      {"entry as old as the file, of another size", 1600000000, 1600000000, kNow, 0644, 0644, 3},
  };
  const int64_t saved_clock = CachedWallClockSeconds.load();
  CachedWallClockSeconds.store(kNow);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeFolder(nullptr, UnmanagedFolderKey::Create("ABMJBSIBHFY2TYQ2KKFMF6ZTNOR5YFCMQ"));
    const std::string path = dir_.WriteFile("root/a.txt", "data");
    const timeval times[2] = {{c.mtime, 0}, {c.mtime, 0}};
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    ASSERT_EQ(utimes(path.c_str(), times), 0);
    if (c.entry_time) {
      OnCore([&] {
        VavoFileEntry* entry = AddFile(*folder_, "a.txt");
        entry->time = *c.entry_time;
        entry->perm = c.entry_perm;
        entry->size = c.entry_size;
      });
    }
    Index("a.txt");
    EXPECT_EQ(EntryAt("a.txt").time, c.expected);
    Release(folder_);
  }
  CachedWallClockSeconds.store(saved_clock);
}

// A pass's hashed bytes count what its jobs hashed; a job of an abandoned
// pass makes no entry.
TEST_F(NewEntryJobTest, ScanPassCountsHashedBytesUnlessAbandoned) {
  struct Case {
    int32_t status;
    uint64_t hashed;
    bool indexed;
  };
  const Case cases[] = {
      {SharedScanState::kRunning, 100000, true},
      {SharedScanState::kAbandoned, 0, false},
  };
  dir_.WriteFile("root/a.txt", PatternBytes(100000, 4));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    MakeFolder();
    ScanOptions options;
    options.state = std::make_shared<SharedScanState>();
    options.state->status = c.status;
    const std::shared_ptr<SharedScanState> state = options.state;
    Index("a.txt", EntryType::kFile, std::move(options));
    EXPECT_EQ(state->hashed_bytes.load(), c.hashed);
    EXPECT_EQ(EntryAt("a.txt").state == EntryState::kCreated, c.indexed);
    EXPECT_EQ(EntryAt("a.txt").fs_error_type, 0);
    Release(folder_);
  }
}

// A pass abandoned while a file of several blocks is being hashed: the job
// stops at the next block, the pass counts what was hashed, and neither an
// entry nor an error mark is made. Run by the job's phases in turn.
TEST_F(NewEntryJobTest, AScanAbandonedMidFileStopsAtTheNextBlock) {
  MakeFolder();
  dir_.WriteFile("root/big.bin", PatternBytes(8 << 20, 7));
  ScanOptions options;
  options.state = std::make_shared<SharedScanState>();
  const std::shared_ptr<SharedScanState> state = options.state;
  std::unique_ptr<NewEntryJob> job;
  OnCore([&] {
    FileLocation location(root_ + "/big.bin", *folder_);
    location.LoadFileInfo(1);
    job = std::make_unique<NewEntryJob>(*folder_, location, EntryType::kFile, std::move(options));
    ASSERT_EQ(job->SetupPhase(folder_.get()), JobState::kPerformDisk);
  });
  ASSERT_EQ(job->DiskPhase(folder_.get()), JobState::kPerformDisk);
  state->status = SharedScanState::kAbandoned;
  EXPECT_EQ(job->DiskPhase(folder_.get()), JobState::kComplete);
  OnCore([&] {
    job->Complete(folder_.get());
    job.reset();
  });
  EXPECT_GT(state->hashed_bytes.load(), 0u);
  EXPECT_LT(state->hashed_bytes.load(), uint64_t{8} << 20);
  EXPECT_EQ(EntryAt("big.bin").state, EntryState::kInvalid);
}

// The speed is told only for files above 100 MiB hashed in more than a
// second, in whole MiB per second.
TEST(NewEntryJobSpeed, FormatHashSpeed) {
  struct Case {
    int64_t size;
    int64_t elapsed_ms;
    const char* text;
  };
  const Case cases[] = {
      {200ll << 20, 2000, "100.00 MB/s"},
      {1ll << 20, 5, "<unknown>"},
      {200ll << 20, 1000, "<unknown>"},
      {100ll << 20, 5000, "<unknown>"},
      {(100ll << 20) + 1, 3000, "33.33 MB/s"},
      // Whole MiB only: the part below one MiB does not count.
      {(300ll << 20) + (1 << 19), 1500, "200.00 MB/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(NewEntryJob::FormatHashSpeed(c.size, c.elapsed_ms), c.text);
  }
}

// A file this user cannot read: the job gives up, the new entry carries the
// access-denied bit, and the path's event is to be posted again. Run by the
// job's phases in turn, as user 65534, on a folder of the child's own.
TEST(NewEntryJobUnreadable, UnreadableFileGetsAccessDeniedBit) {
  TempDir dir;
  dir.MakeDirs("root");
  const std::string path = dir.WriteFile("root/locked.txt", "secret bytes");
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.Path("root").c_str(), 0755), 0);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  const int status = RunUnprivileged(
      dir.path().c_str(),
      [](void*) {
        std::shared_ptr<TransferSettings> settings = MakeTestFolderSettings();
        RunContext context{SettingsView(g_main_settings)};
        context.set_settings(settings);
        auto budget = std::make_shared<HashingBudget>(MakeRunContext(context), 16);
        context.set_hashing_budget(budget);
        std::shared_ptr<VavoFilesController> controller =
            VavoFilesController::Create(MakeRunContext(context), 0);
        // The child stands in for the core thread, which sets controllers up and
        // completes their jobs.
        CoreLock core_lock;
        controller->SetUpNew("root", SecretKey(), false, nullptr, nullptr, {});
        CaptureLog log;
        FileLocation location("root/locked.txt", *controller);
        location.LoadFileInfo(1);
        auto job = std::make_unique<NewEntryJob>(*controller, location, EntryType::kFile, ScanOptions{});
        if (job->SetupPhase(controller.get()) != JobState::kPerformDisk) return 1;
        if (job->DiskPhase(controller.get()) != JobState::kPerform) return 2;
        if (job->WorkerPhase(controller.get()) != JobState::kComplete) return 3;
        job->Complete(controller.get());
        if (job->error_text() != "can't open file for indexing") return 4;
        const VavoFileEntry* entry = controller->FindEntry("locked.txt");
        if (!entry) return 5;
        if (entry->fs_error_type != kFsErrorAccessDenied) return 6;
        if (!entry->HasFlag(VavoFileEntry::kForceUpdate)) return 7;
        return log.Contains("repost fs event for path \"root/locked.txt\"  - torrent creation aborted") ? 0
                                                                                                        : 8;
      },
      nullptr);
  ASSERT_NE(status, kCannotDropPrivileges);
  EXPECT_EQ(status, 0);
}

}  // namespace

}  // namespace zuza
