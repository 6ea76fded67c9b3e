// Digests of piece buffers made on the worker pool, and whole-file reads of
// small files on the disk threads.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "crypto/hash.h"
#include "files/opp_lock.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "jobs/worker_pool.h"
#include "support/capture_log.h"
#include "torrent/hash_job.h"
#include "torrent/read_file_job.h"
#include "torrent/torrent_io_job_fixture.h"

namespace zuza {
namespace {

using HashJobTest = TorrentIoJobTest;

TEST_F(HashJobTest, DigestOfTheBufferComesBackWithIt) {
  std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent("a.bin", 9000, 4096);
  const HashProvider& provider = key_->GetHashProvider();
  for (const uint64_t size : {uint64_t{4096}, uint64_t{808}, uint64_t{0}}) {
    std::shared_ptr<DiskBuffer> buffer = Filled(size, 'h');
    std::unique_ptr<BaseHash> expected_hasher = provider.NewPieceHasher();
    if (size != 0) expected_hasher->Update(buffer->data(), size);
    const ByteVector expected = expected_hasher->Final();

    std::atomic<bool> done{false};
    ByteVector digest;
    uint32_t error = 1;
    std::shared_ptr<DiskBuffer> returned;
    std::string thread;
    OnCore([&] {
      Worker::JobPtr job(new HashJob(torrent.get(), provider.NewPieceHasher(), 8192, buffer,
                                     [&](const ByteVector& d, uint32_t e, std::shared_ptr<DiskBuffer> b) {
                                       digest = d;
                                       error = e;
                                       returned = std::move(b);
                                       done = true;
                                     }));
      EXPECT_EQ(job->GetIoKind(), 2);
      EXPECT_EQ(job->GetDescription(), root_ + "/a.bin offset: " + std::to_string(8192 + size));
      pool_->AddJob(job);
    });
    ASSERT_TRUE(WaitOnCore([&] { return done.load(); }));
    EXPECT_EQ(digest, expected) << size;
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(returned, buffer);
  }
  Drop(torrent);
}

class ReadFileJobTest : public TorrentIoJobTest {
 protected:
  struct Outcome {
    uint32_t error = 0;
    std::string data;
  };

  Outcome ReadFile(TestTorrentFile* torrent, const std::string& path, uint64_t size) {
    std::atomic<bool> done{false};
    Outcome outcome;
    auto completion = [&](uint32_t error, std::shared_ptr<DiskBuffer> buffer) {
      outcome.error = error;
      if (buffer && buffer->data()) outcome.data.assign(reinterpret_cast<const char*>(buffer->data()), size);
      done = true;
    };
    RunToCompletion(torrent, TorrentJobPtr(new ReadFileJob(torrent, path, size, completion)), done);
    return outcome;
  }
};

TEST_F(ReadFileJobTest, ReadsTheWholeFileOrSaysWhy) {
  std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent("a.bin", 5000, 8192);
  const std::string path = root_ + "/small.bin";
  const std::string data(5000, 's');
  WriteContents(path, data);
  CaptureLog log;

  const Outcome whole = ReadFile(torrent.get(), path, 5000);
  EXPECT_EQ(whole.error, 0u);
  EXPECT_EQ(whole.data, data);

  // The file got shorter than its entry says.
  const Outcome short_read = ReadFile(torrent.get(), path, 6000);
  EXPECT_EQ(short_read.error, 2u);
  EXPECT_TRUE(log.Contains("ReadFileJob: unable to read from file \"" + path + "\" - 2"));

  const Outcome missing = ReadFile(torrent.get(), root_ + "/none.bin", 10);
  EXPECT_EQ(missing.error, static_cast<uint32_t>(ENOENT));
  EXPECT_TRUE(log.Contains("unable to open file \"" + root_ + "/none.bin\" - 2"));

  OnCore([&] { torrent->removed = true; });
  const Outcome removed = ReadFile(torrent.get(), path, 5000);
  EXPECT_EQ(removed.error, 0u);
  EXPECT_TRUE(removed.data.empty());
  Drop(torrent);
}

TEST_F(ReadFileJobTest, RefusedLockFailsTheRead) {
  std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent("a.bin", 5000, 8192);
  const std::string path = root_ + "/small.bin";
  WriteContents(path, "data");
  SetOppLockFactory([](const std::string& locked, OppLockListener*) { return std::make_shared<OppLock>(locked, 11); });
  CaptureLog log;
  const Outcome outcome = ReadFile(torrent.get(), path, 4);
  SetOppLockFactory(nullptr);
  EXPECT_EQ(outcome.error, 11u);
  EXPECT_TRUE(outcome.data.empty());
  EXPECT_TRUE(log.Contains("unable to obtain opp lock for file \"" + path + "\" - 11"));
  Drop(torrent);
}

}  // namespace
}  // namespace zuza
