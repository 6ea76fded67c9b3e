// Data jobs over asynchronous handles: the transfer ends on the C library's
// thread and the disk worker delivers the completion afterwards; writes that
// direct I/O cannot take still go through the plain buffered descriptor.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "torrent/read_job.h"
#include "torrent/torrent_io_job_fixture.h"
#include "torrent/suffix_write_job.h"

namespace zuza {
namespace {

class AsyncIoJobTest : public TorrentIoJobTest {
 protected:
  void SetUp() override {
    TorrentIoJobTest::SetUp();
    OnCore([&] {
      folder_->settings()->SetByIndex(kAsyncIo, true);
      folder_->GetFSProbes().asyncIoSupported.Record(true);
    });
  }

  uint32_t WriteChunk(TestTorrentFile* torrent, uint64_t offset, uint64_t size, char fill) {
    std::atomic<bool> done{false};
    uint32_t result = 0;
    auto completion = [&](uint32_t error) {
      result = error;
      done = true;
    };
    RunToCompletion(torrent, TorrentJobPtr(new WriteChunkJob(torrent, completion, offset, Filled(size, fill))),
                    done);
    return result;
  }

  std::string ReadSuffix(TestTorrentFile* torrent, uint64_t offset, uint64_t size, uint32_t* error) {
    std::atomic<bool> done{false};
    std::shared_ptr<DiskBuffer> buffer = DiskBuffer::Allocate(size);
    auto completion = [&](uint32_t e) {
      *error = e;
      done = true;
    };
    RunToCompletion(torrent,
                    TorrentJobPtr(new ReadJob(torrent, completion, offset, buffer, FileStorageFileType::kSuffix)),
                    done);
    return std::string(reinterpret_cast<const char*>(buffer->data()), size);
  }
};

TEST_F(AsyncIoJobTest, ChunksWrittenAndReadBack) {
  for (const bool direct : {false, true}) {
    if (direct && !UseDirectIo()) GTEST_SKIP() << "the file system of " << root_ << " does not take O_DIRECT";
    std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent(direct ? "d.bin" : "b.bin", 10000, 4096);
    OnCore([&] { EXPECT_TRUE(torrent->storage->async_handles); });
    const std::string suffix = torrent->storage->GetPath(FileStorageFileType::kSuffix);
    EXPECT_EQ(WriteChunk(torrent.get(), 0, 4096, 'a'), 0u);
    EXPECT_EQ(WriteChunk(torrent.get(), 8192, 1808, 'c'), 0u);
    // Neither whole pages nor the end of the file.
    EXPECT_EQ(WriteChunk(torrent.get(), 4096, 100, 'b'), 0u);
    std::string expected = std::string(4096, 'a') + std::string(100, 'b') + std::string(3996, '\0') +
                           std::string(1808, 'c');
    EXPECT_EQ(Contents(suffix), expected);
    uint32_t error = 1;
    EXPECT_EQ(ReadSuffix(torrent.get(), 8192, 1808, &error), std::string(1808, 'c'));
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(ReadSuffix(torrent.get(), 4096, 4096, &error), expected.substr(4096, 4096));
    EXPECT_EQ(error, 0u);
    // The suffix is 10000 bytes: a read past its end stops short.
    ReadSuffix(torrent.get(), 8192, 4096, &error);
    EXPECT_EQ(error, 2u);
    Drop(torrent);
  }
}

}  // namespace
}  // namespace zuza
