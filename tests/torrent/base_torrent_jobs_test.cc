// A torrent's disk jobs: queued on the folder's drive with their completion
// on the core thread, dropped unrun for a removed torrent, holding the
// torrent from construction to destruction, and ordered per torrent on disk.

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "files_controller/job_queue_fixture.h"
#include "jobs/worker_job.h"
#include "torrent/anon_job.h"
#include "torrent/base_torrent_fixture.h"
#include "torrent/test_torrent.h"
#include "torrent/torrent_job.h"

namespace zuza {
namespace {

class BaseTorrentJobsTest : public BaseTorrentTest {
 protected:
  // What one queued closure pair saw.
  struct Seen {
    std::atomic<bool> worked{false};
    std::string work_thread;
    std::string completion_thread;
    int32_t refs_in_completion = -1;
    bool completed = false;
  };

  void QueueSeen(TestTorrent* torrent, Seen* seen, bool force) {
    torrent->QueueAnonJob(
        [seen] {
          seen->work_thread = WhereNow();
          seen->worked = true;
        },
        [seen, torrent] {
          seen->completion_thread = WhereNow();
          seen->refs_in_completion = torrent->GetRefCount();
          seen->completed = true;
        },
        force);
  }
};

TEST_F(BaseTorrentJobsTest, ClosuresRunOnTheDriveAndCompleteOnTheCoreThread) {
  std::unique_ptr<TestTorrent> torrent;
  Seen seen;
  OnCore([&] {
    torrent = MakeTorrent(AddTreeFile("a.bin"));
    QueueSeen(torrent.get(), &seen, false);
    EXPECT_EQ(torrent->GetRefCount(), 1);
  });
  EXPECT_TRUE(WaitOnCore([&] { return seen.completed; }));
  EXPECT_EQ(seen.work_thread, "pool");
  EXPECT_EQ(seen.completion_thread, "core");
  EXPECT_EQ(seen.refs_in_completion, 1);
  EXPECT_TRUE(WaitOnCore([&] { return torrent->GetRefCount() == 0; }));
  DestroyOnCore(torrent);
}

TEST_F(BaseTorrentJobsTest, OnACloudDriveATorrentsJobsKeepToOneWorkerWhileAnyIsQueuedOrRunning) {
  // A cloud object's handle serves one request at a time: a torrent's jobs
  // must not run side by side on the pool's several workers, while another
  // torrent's work passes the one held.
  std::unique_ptr<TestTorrent> held;
  std::unique_ptr<TestTorrent> other;
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  std::atomic<uint64_t> first_thread{0}, second_thread{0}, other_thread{0};
  std::atomic<int> done{0};
  const auto record = [](std::atomic<uint64_t>* thread) {
    return [thread] { thread->store(static_cast<uint64_t>(pthread_self())); };
  };
  OnCore([&] {
    held = MakeTorrent(AddTreeFile("held.bin"));
    other = MakeTorrent(AddTreeFile("other.bin"));
    held->drive_id = other->drive_id = held->disk_io->GetDriveIdForPath("cloud://s3/acct/torrent-jobs/f", 1);
    held->QueueAnonJob(
        [&, gate] {
          first_thread.store(static_cast<uint64_t>(pthread_self()));
          gate.wait();
        },
        [&] { ++done; }, false);
    held->QueueAnonJob(record(&second_thread), [&] { ++done; }, false);
    other->QueueAnonJob(record(&other_thread), [&] { ++done; }, false);
  });
  EXPECT_TRUE(WaitOnCore([&] { return done.load() >= 1; }));
  EXPECT_NE(other_thread.load(), 0u);
  EXPECT_EQ(second_thread.load(), 0u);
  open.set_value();
  EXPECT_TRUE(WaitOnCore([&] { return done.load() == 3; }));
  EXPECT_NE(first_thread.load(), 0u);
  EXPECT_EQ(second_thread.load(), first_thread.load());
  EXPECT_NE(other_thread.load(), first_thread.load());
  EXPECT_TRUE(WaitOnCore([&] { return held->GetRefCount() == 0 && other->GetRefCount() == 0; }));
  DestroyOnCore(held);
  DestroyOnCore(other);
}

TEST_F(BaseTorrentJobsTest, RemovedTorrentDropsUnforcedJobsUnrun) {
  std::unique_ptr<TestTorrent> torrent;
  Seen dropped;
  Seen forced;
  OnCore([&] {
    torrent = MakeTorrent(AddTreeFile("a.bin"));
    torrent->Remove("unloadable");
    QueueSeen(torrent.get(), &dropped, false);
    // Destroyed at once: its reference is back.
    EXPECT_EQ(torrent->GetRefCount(), 0);
    QueueSeen(torrent.get(), &forced, true);
  });
  EXPECT_TRUE(WaitOnCore([&] { return forced.completed; }));
  EXPECT_TRUE(forced.worked);
  EXPECT_TRUE(WaitOnCore([&] { return torrent->GetRefCount() == 0; }));
  OnCore([&] {
    EXPECT_FALSE(dropped.worked);
    EXPECT_FALSE(dropped.completed);
  });
  DestroyOnCore(torrent);
}

// A torrent job at an offset, as the I/O kinds are.
class OffsetJob final : public TorrentJob {
 public:
  OffsetJob(BaseTorrentFile* torrent, uint64_t offset) : TorrentJob(torrent, offset) {}
  bool Run() override { return true; }
  void Complete() override {}
  uint64_t GetSortKey() const override { return offset; }
};

class PlainJob final : public Worker::Job {
 public:
  bool Run() override { return true; }
  void Complete() override {}
};

TEST(TorrentJobTest, HoldsItsTorrentAndOrdersByTorrentThenOffset) {
  TestTorrent torrents[2] = {TestTorrent(nullptr), TestTorrent(nullptr)};
  TestTorrent* low = &torrents[0];
  TestTorrent* high = &torrents[1];
  {
    const Worker::JobPtr low_0(new OffsetJob(low, 0));
    const Worker::JobPtr low_100(new OffsetJob(low, 100));
    const Worker::JobPtr high_0(new OffsetJob(high, 0));
    const Worker::JobPtr anon(new AnonJob(low, nullptr, nullptr));
    const Worker::JobPtr plain(new PlainJob());
    EXPECT_EQ(low->GetRefCount(), 3);
    EXPECT_EQ(high->GetRefCount(), 1);

    const struct {
      const char* name;
      const Worker::JobPtr& a;
      const Worker::JobPtr& b;
      bool before;
    } cases[] = {
        {"lower offset first", low_0, low_100, true},
        {"higher offset after", low_100, low_0, false},
        {"same key", low_0, anon, false},
        {"lower torrent first", low_100, high_0, true},
        {"higher torrent after", high_0, low_0, false},
        {"not against other jobs", low_0, plain, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.a->IsBeforeOnDisk(c.b), c.before) << c.name;
    EXPECT_STREQ(anon->GetTypeName(), "AnonJob");
    EXPECT_EQ(anon->GetIoKind(), 1);
  }
  EXPECT_EQ(low->GetRefCount(), 0);
  EXPECT_EQ(high->GetRefCount(), 0);
}

}  // namespace
}  // namespace zuza
