// The reading of new files and their hash jobs on real threads: the disk
// I/O service, a worker pool whose completions the test drains as the core
// message thread would, real files in a temporary directory. Run under the
// ThreadSanitizer build as well (-DZUZA_TSAN=ON).

#include "hashing/torrent_read_job.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "files/disk_buffer.h"
#include "hashing/hashing_budget.h"
#include "hashing/hashing_test_support.h"
#include "hashing/torrent_hash_job.h"
#include "hashing/torrent_hasher.h"
#include "jobs/job_test_support.h"
#include "jobs/worker_pool.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "support/byte_sizes.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

using hashing_test::Folder;
using jobs_test::QueueOwner;

class TorrentReadJobTest : public testing::Test {
 protected:
  TorrentReadJobTest() {
    RunContext context = MakeDefaultRunContext(SettingsView(main_settings_));
    settings_ = context.settings();
    disk_io_ = std::make_shared<DiskIO>(settings_, SettingsView(main_settings_));
    context.set_disk_io(disk_io_);
    context.set_worker_pool(pool_);
    budget_ = std::make_shared<HashingBudget>(MakeRunContext(context), 128);
    pool_->SetDefaultCompletionQueue(owner_.id());
  }
  ~TorrentReadJobTest() override { pool_->Stop(); }

  std::unique_ptr<TorrentReadJob> MakeReader(const std::string& path, uint64_t recorded_size) {
    return std::make_unique<TorrentReadJob>(settings_, path, key_, recorded_size, false,
                                            disk_io_->CreateAnonymousPool(1), nullptr, budget_);
  }

  // Reads the whole file as the indexing job would, then completes the hash
  // jobs as the core message thread would; the number of chunks read.
  size_t ReadAll(TorrentReadJob& reader) {
    size_t chunks = 0;
    while (reader.HasMoreToRead()) {
      reader.ReadNext();
      ++chunks;
    }
    CompleteHashJobs(chunks);
    return chunks;
  }
  void CompleteHashJobs(size_t count) {
    completed_ += count;
    EXPECT_TRUE(owner_.WaitForArrivals(completed_));
    owner_.Drain();
  }

  CaptureLog log_;
  ScopedLogMask mask_{2};
  TempDir dir_;
  // The readers' own record: the process's is never read.
  MainSettings main_settings_;
  std::shared_ptr<TransferSettings> settings_;
  const std::shared_ptr<FolderKey> key_ = hashing_test::MakeKey(Folder::kSha1);
  const std::shared_ptr<WorkerPool> pool_ = std::make_shared<WorkerPool>(2);
  QueueOwner owner_{pool_.get()};
  std::shared_ptr<DiskIO> disk_io_;
  std::shared_ptr<HashingBudget> budget_;
  size_t completed_ = 0;
};

// Three chunks of 2 MiB, hashed on the pool while the next one is read, give
// what one hasher fed the whole file gives, and leave the budget empty.
TEST_F(TorrentReadJobTest, ReadsAndHashesAFileInChunks) {
  const ByteVector data = hashing_test::FileBytes(5 * kMiB + 123, 17);
  const std::string path = dir_.WriteFile("big", std::string(data.begin(), data.end()));
  auto reader = MakeReader(path, data.size());
  ASSERT_TRUE(reader->Open(SettingsView(main_settings_)));
  EXPECT_EQ(ReadAll(*reader), 3u);
  EXPECT_FALSE(reader->IsAborted());
  ASSERT_TRUE(reader->GetHasher()->IsComplete());
  ASSERT_TRUE(reader->Finish());

  TorrentHasher whole(settings_, key_, data.size(), 0);
  ByteVector copy = data;
  ASSERT_TRUE(whole.HashChunk(copy, 0));
  ByteVector dictionary;
  ByteVector file_hash;
  ASSERT_TRUE(whole.BuildPieceDictionary(&dictionary, &file_hash));
  EXPECT_EQ(reader->GetDictionary(), dictionary);
  EXPECT_EQ(reader->GetFileHash(), file_hash);
  EXPECT_EQ(budget_->GetUsedBytes(), 0u);
}

// The recorded size against what the file holds when it is read. A file
// recorded with whole pages that has grown since is read as recorded.
TEST_F(TorrentReadJobTest, SizeChangesAbortTheReader) {
  const struct {
    uint64_t recorded;
    size_t actual;
    bool aborted;
  } cases[] = {
      {5000, 5000, false},         {5000, 5100, true},  {8192, 9000, false},
      {2 * kMiB, 2 * kMiB, false}, {10000, 6000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.recorded << " recorded, " << c.actual << " on disk");
    log_.Clear();
    const std::string path = dir_.WriteFile(
        "file" + std::to_string(c.recorded) + "_" + std::to_string(c.actual), std::string(c.actual, 'z'));
    auto reader = MakeReader(path, c.recorded);
    ASSERT_TRUE(reader->Open(SettingsView(main_settings_)));
    EXPECT_EQ(ReadAll(*reader), 1u);
    EXPECT_EQ(reader->IsAborted(), c.aborted);
    EXPECT_EQ(reader->IsSizeChanged(), c.aborted);
    EXPECT_FALSE(reader->HasMoreToRead());
    EXPECT_EQ(reader->Finish(), !c.aborted);
    EXPECT_EQ(
        log_.Contains("TorrentController: file \"" + path + "\" size changed during hashing or was aborted"),
        c.aborted);
  }
  EXPECT_EQ(budget_->GetUsedBytes(), 0u);
}

TEST_F(TorrentReadJobTest, MissingFileDoesNotOpen) {
  const std::string path = dir_.Path("missing");
  auto reader = MakeReader(path, 100);
  EXPECT_FALSE(reader->Open(SettingsView(main_settings_)));
  EXPECT_TRUE(log_.Contains("TorrentController: (reading) failed to open file \"" + path + "\" - 2"));
}

TEST_F(TorrentReadJobTest, WithoutABudgetNothingOpens) {
  const std::string path = dir_.WriteFile("a", "abc");
  TorrentReadJob reader(settings_, path, key_, 3, false, -1, nullptr, nullptr);
  EXPECT_FALSE(reader.Open(SettingsView(main_settings_)));
}

// Hash jobs that wait while their reader is dropped hash nothing, and jobs
// that complete after disk I/O has gone wake nobody; all give their charge
// back.
TEST_F(TorrentReadJobTest, JobsOutlivingTheirReaderOrDiskIO) {
  jobs_test::JobRecord record;
  jobs_test::Gate gates[2];
  for (int i = 0; i < 2; ++i) {
    jobs_test::TestJobOptions options;
    options.gate = &gates[i];
    Worker::JobPtr blocker = jobs_test::MakeJob(&record, "blocker" + std::to_string(i), options);
    pool_->AddJob(blocker);
  }
  ASSERT_TRUE(record.WaitForStarted(2));

  auto dropped = MakeReader(dir_.WriteFile("dropped", std::string(5000, 'q')), 5000);
  auto kept = MakeReader(dir_.WriteFile("kept", std::string(3000, 'r')), 3000);
  for (TorrentReadJob* reader : {dropped.get(), kept.get()}) {
    ASSERT_TRUE(reader->Open(SettingsView(main_settings_)));
    reader->ReadNext();
    EXPECT_FALSE(reader->HasMoreToRead());
  }
  EXPECT_EQ(budget_->GetUsedBytes(), 8000u);
  dropped.reset();
  disk_io_.reset();
  for (jobs_test::Gate& gate : gates) gate.Open();
  CompleteHashJobs(4);
  EXPECT_EQ(budget_->GetUsedBytes(), 0u);
  EXPECT_TRUE(kept->GetHasher()->IsComplete());
  EXPECT_TRUE(kept->Finish());
}

// A job the pool refuses is deleted without completion; its charge must not
// stay behind, or readers would wait for the budget for ever.
TEST_F(TorrentReadJobTest, RefusedHashJobGivesItsChargeBack) {
  pool_->Stop();
  auto hasher = std::make_shared<TorrentHasher>(settings_, key_, 5000, 0);
  QueueHashJob(budget_, hasher, DiskBuffer::Allocate(5000), 0, nullptr, "f");
  EXPECT_EQ(budget_->GetUsedBytes(), 0u);
}

TEST(HashingBudget, HysteresisBetweenTheLimitAndItsHalf) {
  HashingBudget budget(std::make_shared<RunContext>(SettingsView(g_main_settings)), 4);
  EXPECT_EQ(budget.GetLimitBytes(), 4 * kMiB);
  budget.Charge(2 * kMiB);
  EXPECT_FALSE(budget.IsOverLimit());
  budget.Charge(2 * kMiB);
  EXPECT_TRUE(budget.IsOverLimit());
  budget.Release(2 * kMiB);  // 2 MiB is not below half of 4 MiB
  EXPECT_TRUE(budget.IsOverLimit());
  budget.Release(2 * kMiB);
  EXPECT_FALSE(budget.IsOverLimit());
  EXPECT_EQ(budget.GetUsedBytes(), 0u);
}

// A limit of 0 would never come back under itself; one of 4096 MiB or more
// does not fit 32 bits.
TEST(HashingBudget, LimitIsBounded) {
  const auto owner = std::make_shared<RunContext>(SettingsView(g_main_settings));
  EXPECT_EQ(HashingBudget(owner, 0).GetLimitBytes(), kMiB);
  EXPECT_EQ(HashingBudget(owner, -5).GetLimitBytes(), kMiB);
  EXPECT_EQ(HashingBudget(owner, 4096).GetLimitBytes(), 4095 * kMiB);
  EXPECT_EQ(HashingBudget(owner, 128).GetLimitBytes(), 128 * kMiB);
}

}  // namespace

}  // namespace zuza
