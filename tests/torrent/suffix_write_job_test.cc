// Writing chunks and copied pieces into the suffix file on the disk threads,
// with and without direct I/O: what the file holds afterwards, the padding
// of a direct write cut off only at the end of the file, and the failures.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "support/capture_log.h"
#include "torrent/torrent_io_job_fixture.h"
#include "torrent/suffix_write_job.h"

namespace zuza {
namespace {

class SuffixWriteJobTest : public TorrentIoJobTest {
 protected:
  // Writes size bytes of fill at offset through a WriteChunkJob, or a
  // WritePieceJob with piece; the job's error.
  uint32_t Write(TestTorrentFile* torrent, uint64_t offset, uint64_t size, char fill, bool piece = false) {
    std::atomic<bool> done{false};
    uint32_t result = 0;
    auto completion = [&](uint32_t error) {
      result = error;
      done = true;
    };
    TorrentJobPtr job(piece ? static_cast<TorrentJob*>(new WritePieceJob(torrent, offset, Filled(size, fill), completion))
                             : new WriteChunkJob(torrent, completion, offset, Filled(size, fill)));
    RunToCompletion(torrent, std::move(job), done);
    return result;
  }

  std::string SuffixOf(const TestTorrentFile& torrent) const {
    return torrent.storage->GetPath(FileStorageFileType::kSuffix);
  }
};

TEST_F(SuffixWriteJobTest, WriteEndingTheFileLeavesItsSize) {
  for (const bool direct : {false, true}) {
    if (direct && !UseDirectIo()) GTEST_SKIP() << "the file system of " << root_ << " does not take O_DIRECT";
    for (const bool piece : {false, true}) {
      const std::string name = std::string(direct ? "d" : "b") + (piece ? "p" : "c");
      std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent(name, 5000, 8192);
      EXPECT_EQ(Write(torrent.get(), 0, 5000, 'q', piece), 0u) << name;
      OnCore([&] { EXPECT_EQ(torrent->storage->suffix->UsesDirectIo(), direct) << name; });
      EXPECT_EQ(Contents(SuffixOf(*torrent)), std::string(5000, 'q')) << name;
      Drop(torrent);
    }
  }
}

// Direct I/O takes only whole pages at page boundaries: other writes inside
// the file go through a buffered descriptor, and none of them changes the
// bytes around it or the file's size.
TEST_F(SuffixWriteJobTest, DirectWritesInsideTheFileKeepTheBytesAroundThem) {
  if (!UseDirectIo()) GTEST_SKIP() << "the file system of " << root_ << " does not take O_DIRECT";
  const struct {
    uint64_t offset;
    uint64_t size;
  } cases[] = {
      {4096, 100},    // aligned start, part of a page
      {100, 4096},    // unaligned start
      {4096, 4096},   // a whole page
      {4000, 12384},  // unaligned, ending the file
      {12288, 4096},  // the last page
  };
  std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent("m.bin", 16384, 16384);
  const std::string suffix = SuffixOf(*torrent);
  for (const auto& c : cases) {
    std::string expected(16384, 'z');
    WriteContents(suffix, expected);
    // Reopened on the file just written.
    OnCore([&] { torrent->storage->CloseAll(); });
    EXPECT_EQ(Write(torrent.get(), c.offset, c.size, 'w'), 0u) << c.offset << "+" << c.size;
    expected.replace(c.offset, c.size, std::string(c.size, 'w'));
    EXPECT_EQ(Contents(suffix), expected) << c.offset << "+" << c.size;
  }
  Drop(torrent);
}

TEST_F(SuffixWriteJobTest, ChunkWritesAfterEachOtherFillTheFile) {
  for (const bool direct : {false, true}) {
    if (direct && !UseDirectIo()) GTEST_SKIP() << "the file system of " << root_ << " does not take O_DIRECT";
    std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent(direct ? "fd" : "fb", 40000, 16384);
    std::string expected;
    for (uint64_t offset = 0; offset < 40000; offset += 16384) {
      const uint64_t size = std::min<uint64_t>(16384, 40000 - offset);
      const char fill = static_cast<char>('a' + offset / 16384);
      EXPECT_EQ(Write(torrent.get(), offset, size, fill), 0u);
      expected += std::string(size, fill);
    }
    EXPECT_EQ(Contents(SuffixOf(*torrent)), expected);
    Drop(torrent);
  }
}

TEST_F(SuffixWriteJobTest, SuffixThatCannotBeOpenedFailsTheJob) {
  const struct {
    bool piece;
    std::string line;
  } cases[] = {
      {false, "WriteJob: unable to get handle to file \"%s\" - 21"},
      {true, "Unable to open suffix file \"%s\" to copy piece 2 from local file - 21"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent(c.piece ? "p.bin" : "c.bin", 5000, 1024);
    const std::string suffix = SuffixOf(*torrent);
    ASSERT_EQ(mkdir(suffix.c_str(), 0755), 0);
    CaptureLog log;
    EXPECT_EQ(Write(torrent.get(), 2048, 1024, 'x', c.piece), 21u);
    std::string line = c.line;
    line.replace(line.find("%s"), 2, suffix);
    EXPECT_TRUE(log.Contains(line)) << line;
    rmdir(suffix.c_str());
    Drop(torrent);
  }
}

TEST_F(SuffixWriteJobTest, RemovedTorrentCompletesAtOnceWithoutIo) {
  std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent("a.bin", 5000, 8192);
  OnCore([&] { torrent->removed = true; });
  EXPECT_EQ(Write(torrent.get(), 0, 5000, 'q'), 0u);
  EXPECT_EQ(Write(torrent.get(), 0, 5000, 'q', true), 0u);
  EXPECT_FALSE(Exists(SuffixOf(*torrent)));
  Drop(torrent);
}

}  // namespace
}  // namespace zuza
