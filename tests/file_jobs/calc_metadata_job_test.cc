// CalcMetadataJob on a real folder: a file indexed by the controller's own
// NewEntryJob, whose piece metadata is then dropped from the folder's SQLite
// database as if it were broken, and the job run through the controller's
// real queue, disk I/O, worker pool and hashing budget. Where a case needs a
// moment between two phases (a shutdown, a pool gone, an entry deleted), the
// test runs the phases itself, each on the thread it belongs to.

#include "file_jobs/calc_metadata_job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/core_lock.h"
#include "core/run_context.h"
#include "database/vavo_db.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/test_files_controller.h"
#include "hashing/hashing_budget.h"
#include "settings/setting_ids.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

constexpr char kCalculated[] = "calculated file";
constexpr char kDiffers[] = "file content differs from expected";

// Bytes that differ from piece to piece and from seed to seed.
std::string SeededContent(size_t size, uint8_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 157 + seed * 31 + i / 1009) & 0xff);
  return bytes;
}

// A file entry at "a.txt" of an uninitialised controller, with a hash, four
// pieces and all of them held: what a completion that took an unfinished
// hash for the file's content would reset.
VavoFileEntry* AddHeldFile(VavoFilesController& controller) {
  const std::string digest(20, '\x5a');
  const ByteVector hash(digest.data(), digest.size());
  VavoFileEntry entry =
      VavoFileEntry::ConstructForPathWithContent(*controller.GetFolderKey(), PathVector("a.txt"),
                                                 controller.GetRootPath(), hash, 4, 100000, EntryType::kFile);
  entry.state = EntryState::kCreated;
  entry.mtime = 1700000000;
  VavoFileEntry* added = controller.GetTree().AddEntry(entry);
  if (added) added->UpdateHavePieces(4, std::nullopt);
  return added;
}

class CalcMetadataJobTest : public FilesControllerDbTest {
 protected:
  void SetUp() override {
    FilesControllerDbTest::SetUp();
    root_ = dir_.MakeDirs("root");
  }

  // A folder holding a.txt with the content, indexed, its metadata dropped
  // from the database, the recording listener attached.
  void MakeIndexedFile(const std::string& content) {
    folder_ = NewController();
    InitNewFolder(*folder_, root_);
    path_ = dir_.WriteFile("root/a.txt", content);
    IndexItem(*folder_, path_, EntryType::kFile);
    indexed_ = TreeEntryCopy(*folder_, "a.txt");
    ASSERT_EQ(indexed_.state, EntryState::kCreated);
    ASSERT_FALSE(indexed_.file_hash.IsEmpty());
    ASSERT_GT(indexed_.have_pieces, 0u);
    hash_ = indexed_.file_hash.ToBytes();
    OnCore([&] {
      VavoDb* db = folder_->GetDatabase();
      metadata_ = db->GetPendingMeta(hash_).data;
      db->DeleteMeta(hash_);
      folder_->SetListener(&listener_);
    });
    ASSERT_FALSE(metadata_.empty());
    ASSERT_TRUE(PendingMeta(hash_).missing);
  }

  // Queued as the controller queues it, for the tree's a.txt; waits until
  // the queue is idle, including whatever the job posted.
  void QueueCalc() {
    OnCore([&] {
      VavoFileEntry* entry = folder_->FindEntry("a.txt");
      ASSERT_NE(entry, nullptr);
      folder_->QueueJobNormal(VavoFilesController::EntryJobPtr(new CalcMetadataJob(*folder_, entry)));
    });
    WaitUntilControllerIdle(*folder_);
  }

  PendingMetaLookup PendingMeta(const ByteVector& hash) {
    PendingMetaLookup found;
    OnCore([&] { found = folder_->GetDatabase()->GetPendingMeta(hash); });
    return found;
  }

  uint64_t PendingBytes() {
    uint64_t bytes = 0;
    OnCore([&] { bytes = folder_->GetDatabase()->GetPendingMetaBytes(); });
    return bytes;
  }

  bool PiecesReported() {
    bool reported = false;
    OnCore([&] {
      reported = std::any_of(listener_.calls.begin(), listener_.calls.end(), [](const std::string& call) {
        return call.starts_with("OnEntryPiecesChanged");
      });
    });
    return reported;
  }

  // The tree's a.txt is the indexed version, its pieces held, no error
  // marked, and nobody was told of its pieces.
  void ExpectEntryUntouched() {
    const VavoFileEntry now = TreeEntryCopy(*folder_, "a.txt");
    EXPECT_EQ(now.file_hash.ToBytes(), hash_);
    EXPECT_EQ(now.time, indexed_.time);
    EXPECT_EQ(now.have_pieces, indexed_.have_pieces);
    EXPECT_EQ(now.fs_error_type, 0);
    EXPECT_FALSE(PiecesReported());
  }

  std::string root_;
  std::string path_;
  std::shared_ptr<VavoFilesController> folder_;
  RecordingFilesControllerListener listener_;
  VavoFileEntry indexed_;
  ByteVector hash_;
  ByteVector metadata_;
};

// The file is what its entry says: the fresh metadata is stored under the
// entry's hash (by the hashing, and once more by the job) and the entry is
// left alone.
TEST_F(CalcMetadataJobTest, SameContentStoresFreshMetadataAndLeavesEntryAlone) {
  ASSERT_NO_FATAL_FAILURE(MakeIndexedFile(SeededContent(100000, 1)));
  const uint64_t bytes_before = PendingBytes();
  CaptureLog log;
  QueueCalc();

  EXPECT_TRUE(log.Contains(": calculated file \"" + path_ + "\" metadata"));
  EXPECT_FALSE(log.Contains(kDiffers));
  const PendingMetaLookup meta = PendingMeta(hash_);
  EXPECT_FALSE(meta.missing);
  EXPECT_EQ(meta.data, metadata_);
  EXPECT_EQ(PendingBytes() - bytes_before, 2 * metadata_.size());
  ExpectEntryUntouched();
}

// The file changed behind the entry's back: the difference is logged with
// both hashes, the entry's pieces are reset (its owner hears of it with the
// former count), and the path is checked again, which indexes the new
// content.
TEST_F(CalcMetadataJobTest, ChangedContentResetsPiecesAndChecksThePathAgain) {
  ASSERT_NO_FATAL_FAILURE(MakeIndexedFile(SeededContent(100000, 1)));
  dir_.WriteFile("root/a.txt", SeededContent(70000, 2));
  CaptureLog log;
  QueueCalc();

  const VavoFileEntry now = TreeEntryCopy(*folder_, "a.txt");
  ASSERT_EQ(now.size, 70000);
  const ByteVector fresh = now.file_hash.ToBytes();
  ASSERT_NE(fresh, hash_);
  EXPECT_TRUE(log.Contains(": calculated file \"" + path_ +
                           "\" metadata: file content differs from expected, " + fresh.ToString() +
                           " != " + hash_.ToString() + ", reset pieces"));
  std::vector<std::string> calls;
  OnCore([&] { calls = listener_.calls; });
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      "OnEntryPiecesChanged a.txt " + std::to_string(indexed_.have_pieces)),
            calls.end());
  EXPECT_FALSE(PendingMeta(fresh).missing);
}

// A file gone from disk since its metadata was loaded: the hashing cannot
// start, nothing is stored and the entry is neither reset nor marked.
TEST_F(CalcMetadataJobTest, FileGoneFromDiskStoresNothingAndLeavesEntryAlone) {
  ASSERT_NO_FATAL_FAILURE(MakeIndexedFile(SeededContent(100000, 1)));
  ASSERT_EQ(unlink(path_.c_str()), 0);
  CaptureLog log;
  QueueCalc();

  EXPECT_TRUE(log.Contains("cancelling new entry job for \"" + path_ + "\""));
  EXPECT_FALSE(log.Contains(kCalculated));
  EXPECT_TRUE(PendingMeta(hash_).missing);
  ExpectEntryUntouched();
}

// The controller shuts down while the job waits for its disk run: the
// unfinished hash is not the file's content, so nothing is reported or
// reset.
TEST_F(CalcMetadataJobTest, ShutdownBeforeHashingFinishedChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(MakeIndexedFile(SeededContent(100000, 1)));
  CaptureLog log;
  OnCore([&] {
    auto job = std::make_unique<CalcMetadataJob>(*folder_, folder_->FindEntry("a.txt"));
    ASSERT_EQ(job->SetupPhase(folder_.get()), JobState::kPerformDisk);
    folder_->Stop();
    EXPECT_EQ(job->DiskPhase(folder_.get()), JobState::kComplete);
    job->Complete(folder_.get());
    EXPECT_EQ(folder_->FindEntry("a.txt")->have_pieces, indexed_.have_pieces);
  });
  EXPECT_FALSE(log.Contains(kCalculated));
  EXPECT_TRUE(PendingMeta(hash_).missing);
}

// The disk pool is gone when the job is to hash: it completes aborted, with
// no hash at all, and must not take that for changed content.
TEST_F(CalcMetadataJobTest, AbortedBeforeHashingChangesNothing) {
  dir_.WriteFile("root/a.txt", SeededContent(100000, 1));
  CaptureLog log;
  OnCore([&] {
    std::shared_ptr<VavoFilesController> bare = MakeTestFilesController(MakeTestFolderSettings(), root_);
    VavoFileEntry* entry = AddHeldFile(*bare);
    ASSERT_NE(entry, nullptr);
    auto job = std::make_unique<CalcMetadataJob>(*bare, entry);
    ASSERT_EQ(job->Setup(bare.get()), JobState::kPerformDisk);
    EXPECT_TRUE(job->Dispatch(bare.get()));
    EXPECT_TRUE(job->aborted);
    job->Complete(bare.get());
    EXPECT_EQ(entry->have_pieces, 4u);
  });
  EXPECT_FALSE(log.Contains(kDiffers));
}

// A file this user cannot read: the hashing cannot start, nothing is
// reported or reset. Run by the job's phases in turn, as user 65534, on a
// folder of the child's own.
TEST(CalcMetadataJobUnreadable, UnreadableFileChangesNothing) {
  TempDir dir;
  dir.MakeDirs("root");
  const std::string path = dir.WriteFile("root/a.txt", SeededContent(100000, 1));
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.Path("root").c_str(), 0755), 0);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  const int status = RunUnprivileged(
      dir.path().c_str(),
      [](void*) {
        std::shared_ptr<TransferSettings> settings = MakeTestFolderSettings();
        RunContext context{SettingsView(g_main_settings)};
        context.set_settings(settings);
        context.set_hashing_budget(std::make_shared<HashingBudget>(MakeRunContext(context), 16));
        std::shared_ptr<VavoFilesController> controller =
            VavoFilesController::Create(MakeRunContext(context), 0);
        // Set up as its owner does, on the core thread.
        CoreLock core_lock;
        controller->SetUpNew("root", SecretKey(), false, nullptr, nullptr, {});
        VavoFileEntry* entry = AddHeldFile(*controller);
        if (!entry) return 1;
        CaptureLog log;
        auto job = std::make_unique<CalcMetadataJob>(*controller, entry);
        if (job->SetupPhase(controller.get()) != JobState::kPerformDisk) return 2;
        if (job->DiskPhase(controller.get()) != JobState::kComplete) return 3;
        job->Complete(controller.get());
        if (job->error_text() != "can't open file for indexing") return 4;
        if (entry->have_pieces != 4 || entry->fs_error_type != 0) return 5;
        if (log.Contains(kCalculated)) return 6;
        return log.Contains("failed to init tf") ? 0 : 7;
      },
      nullptr);
  ASSERT_NE(status, kCannotDropPrivileges);
  EXPECT_EQ(status, 0);
}

// An entry deleted before the job starts is skipped, with nothing logged;
// one deleted while the file was hashed leaves the completion nothing to do,
// though the content differs.
TEST_F(CalcMetadataJobTest, DeletedEntryEndsTheJobQuietly) {
  ASSERT_NO_FATAL_FAILURE(MakeIndexedFile(SeededContent(100000, 1)));
  dir_.WriteFile("root/a.txt", SeededContent(70000, 2));
  const auto delete_entry = [&] {
    VavoFileEntryTree& tree = folder_->GetTree();
    tree.DeleteNode(tree.FindNode("a.txt"));
  };
  CaptureLog log;
  std::unique_ptr<CalcMetadataJob> job;

  SCOPED_TRACE("deleted before the setup");
  OnCore([&] {
    job = std::make_unique<CalcMetadataJob>(*folder_, folder_->FindEntry("a.txt"));
    auto unstarted = std::make_unique<CalcMetadataJob>(*folder_, folder_->FindEntry("a.txt"));
    ASSERT_EQ(job->SetupPhase(folder_.get()), JobState::kPerformDisk);
    delete_entry();
    EXPECT_EQ(unstarted->SetupPhase(folder_.get()), JobState::kSkip);
  });
  EXPECT_FALSE(log.Contains("FC["));

  SCOPED_TRACE("deleted before the completion");
  // The disk runs touch only the job and the file: run here, in turn, until
  // the hashing ends (each run waits for nothing but a read or the hash jobs
  // of the pool).
  JobState state = JobState::kPerformDisk;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (state == JobState::kPerformDisk && std::chrono::steady_clock::now() < deadline)
    state = job->DiskPhase(folder_.get());
  ASSERT_EQ(state, JobState::kComplete);
  EXPECT_TRUE(log.Contains(": calculated file \"" + path_ + "\" metadata"));
  OnCore([&] {
    job->Complete(folder_.get());
    job.reset();
  });
  EXPECT_FALSE(log.Contains(kDiffers));
  EXPECT_FALSE(PiecesReported());
}

// With the folder preferring sequential indexing, the job holds the folder
// root and runs alone, even for a file far smaller than a read chunk.
TEST_F(CalcMetadataJobTest, SequentialIndexingHoldsTheFolderRoot) {
  ASSERT_NO_FATAL_FAILURE(MakeIndexedFile(SeededContent(100, 1)));
  for (const bool sequential : {true, false}) {
    SCOPED_TRACE(sequential);
    PathVector held;
    OnCore([&] {
      // A local folder turns the preference off when it initialises.
      folder_->settings()->SetByIndex(kFsPreferSequentialIndexing, sequential);
      CalcMetadataJob job(*folder_, folder_->FindEntry("a.txt"));
      held = job.GetLockPath();
    });
    EXPECT_EQ(held.tokens, sequential ? std::vector<std::string>{} : std::vector<std::string>{"a.txt"});
  }
}

// The job is the least urgent: queued before a scan-class job, it still
// starts after it.
TEST_F(CalcMetadataJobTest, WaitsBehindMoreUrgentJobs) {
  ASSERT_NO_FATAL_FAILURE(MakeIndexedFile(SeededContent(100000, 1)));
  JobLog jobs;
  Gate first_gate;
  Gate urgent_gate;
  CaptureLog log;
  OnCore([&] {
    // Both hold the folder root: while either runs, nothing else starts.
    folder_->QueueJobNormal(
        VavoFilesController::EntryJobPtr(new LoggingJob("first", "", &jobs, &first_gate, 2)));
    folder_->QueueJobNormal(
        VavoFilesController::EntryJobPtr(new CalcMetadataJob(*folder_, folder_->FindEntry("a.txt"))));
    folder_->QueueJobNormal(
        VavoFilesController::EntryJobPtr(new LoggingJob("urgent", "", &jobs, &urgent_gate, 1)));
  });
  const bool first_ran = jobs.WaitFor("first perform");
  first_gate.Open();
  const bool urgent_ran = jobs.WaitFor("urgent perform");
  const bool calculated_before_urgent = log.Contains(kCalculated);
  urgent_gate.Open();
  WaitUntilControllerIdle(*folder_);
  EXPECT_TRUE(first_ran);
  EXPECT_TRUE(urgent_ran);
  EXPECT_FALSE(calculated_before_urgent);
  EXPECT_TRUE(log.Contains(kCalculated));
}

}  // namespace

}  // namespace zuza
