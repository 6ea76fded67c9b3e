// Reading a torrent's files on the disk threads: whole and short reads of
// either file, with and without direct I/O, files that cannot be opened, and
// removed torrents.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "support/capture_log.h"
#include "torrent/read_job.h"
#include "torrent/torrent_io_job_fixture.h"

namespace zuza {
namespace {

class ReadJobTest : public TorrentIoJobTest {
 protected:
  struct Outcome {
    uint32_t error = 0;
    uint32_t transferred = 0;
    std::string data;
  };

  // Reads size bytes at offset from the file of the type.
  Outcome Read(TestTorrentFile* torrent, FileStorageFileType type, uint64_t offset, uint64_t size) {
    std::atomic<bool> done{false};
    Outcome outcome;
    std::shared_ptr<DiskBuffer> buffer = DiskBuffer::Allocate(size);
    ReadJob* job = nullptr;
    auto completion = [&](uint32_t error) {
      outcome.error = error;
      outcome.transferred = job->io.bytes;
      outcome.data.assign(reinterpret_cast<const char*>(buffer->data()), size);
      done = true;
    };
    job = new ReadJob(torrent, completion, offset, buffer, type);
    RunToCompletion(torrent, TorrentJobPtr(job), done);
    return outcome;
  }

  // A 4196-byte file in pieces of 4096 bytes: its last piece holds 100.
  static std::string FileData() {
    std::string data;
    for (int i = 0; i < 4196; ++i) data.push_back(static_cast<char>('a' + i % 26));
    return data;
  }
};

TEST_F(ReadJobTest, LastPieceOfEitherFileReadsWhole) {
  for (const bool direct : {false, true}) {
    if (direct && !UseDirectIo()) {
      GTEST_SKIP() << "the file system of " << root_ << " does not take O_DIRECT";
    }
    for (const FileStorageFileType type : {FileStorageFileType::kOriginal, FileStorageFileType::kSuffix}) {
      const std::string name = std::string(direct ? "d" : "b") + std::to_string(static_cast<int>(type));
      std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent(name, 4196, 4096);
      WriteContents(torrent->storage->GetPath(type), FileData());
      const Outcome outcome = Read(torrent.get(), type, 4096, 100);
      EXPECT_EQ(outcome.error, 0u) << name;
      EXPECT_EQ(outcome.transferred, 100u) << name;
      EXPECT_EQ(outcome.data, FileData().substr(4096)) << name;
      const Outcome first = Read(torrent.get(), type, 0, 4096);
      EXPECT_EQ(first.error, 0u) << name;
      EXPECT_EQ(first.data, FileData().substr(0, 4096)) << name;
      Drop(torrent);
    }
  }
}

TEST_F(ReadJobTest, ShortReadWithoutSystemErrorReportsTwo) {
  std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent("a.bin", 4196, 4096);
  const std::string path = torrent->storage->GetPath(FileStorageFileType::kOriginal);
  WriteContents(path, FileData());
  CaptureLog log;
  const Outcome outcome = Read(torrent.get(), FileStorageFileType::kOriginal, 4096, 200);
  EXPECT_EQ(outcome.error, 2u);
  EXPECT_EQ(outcome.transferred, 100u);
  EXPECT_TRUE(log.Contains("ReadJob: unable to read from file \"" + path + "\" 4096(200) - 2"));
  Drop(torrent);
}

TEST_F(ReadJobTest, MissingFileEndsTheJobWithTheOpenError) {
  std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent("a.bin", 4196, 4096);
  CaptureLog log;
  for (const FileStorageFileType type : {FileStorageFileType::kOriginal, FileStorageFileType::kSuffix}) {
    const Outcome outcome = Read(torrent.get(), type, 0, 100);
    EXPECT_EQ(outcome.error, static_cast<uint32_t>(ENOENT));
    EXPECT_EQ(outcome.transferred, 0u);
    EXPECT_TRUE(log.Contains("ReadJob: unable to get handle to file \"" + torrent->storage->GetPath(type) +
                             "\" - 2"));
    // A read does not make the suffix file.
    EXPECT_FALSE(Exists(torrent->storage->GetPath(type)));
  }
  Drop(torrent);
}

TEST_F(ReadJobTest, RemovedTorrentCompletesAtOnceWithoutIo) {
  std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent("a.bin", 4196, 4096);
  WriteContents(torrent->storage->GetPath(FileStorageFileType::kOriginal), FileData());
  OnCore([&] { torrent->removed = true; });
  const Outcome outcome = Read(torrent.get(), FileStorageFileType::kOriginal, 0, 100);
  EXPECT_EQ(outcome.error, 0u);
  EXPECT_EQ(outcome.transferred, 0u);
  EXPECT_FALSE(torrent->storage->IsAnyHandleOpen());
  Drop(torrent);
}

// The stuck-job monitor shows the entry's path and the end of the range.
TEST_F(ReadJobTest, DescriptionNamesTheEndOfTheRange) {
  std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent("a.bin", 9000, 4096);
  const std::string path = root_ + "/a.bin";
  const struct {
    uint64_t offset;
    uint64_t size;
    std::string expected;
  } cases[] = {
      {4096, 100, path + " offset: 4196"},
      {0, 4096, path + " offset: 4096"},
      {0, 0, path},
  };
  OnCore([&] {
    for (const auto& c : cases) {
      ReadJob job(torrent.get(), nullptr, c.offset, DiskBuffer::Allocate(c.size), FileStorageFileType::kSuffix);
      EXPECT_EQ(job.GetDescription(), c.expected);
      EXPECT_EQ(job.GetSortKey(), c.offset);
      EXPECT_EQ(job.GetIoKind(), 4);
    }
  });
  Drop(torrent);
}

}  // namespace
}  // namespace zuza
