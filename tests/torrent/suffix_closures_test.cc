// The end of a download's use of its suffix file: flushed and closed, or
// the failure kept for the verification; closed when no upload needs it.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "support/capture_log.h"
#include "torrent/suffix_closures.h"
#include "torrent/torrent_io_job_fixture.h"

namespace zuza {
namespace {

using SuffixClosuresTest = TorrentIoJobTest;

TEST_F(SuffixClosuresTest, FlushClosesTheHandlesOrKeepsTheFailure) {
  for (const bool present : {true, false}) {
    std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent(present ? "p.bin" : "m.bin", 5000, 4096);
    const std::string suffix = torrent->storage->GetPath(FileStorageFileType::kSuffix);
    if (present) {
      WriteContents(suffix, std::string(5000, 'f'));
      OnCore([&] {
        uint32_t error = 0;
        EXPECT_TRUE(torrent->storage->GetSuffix(OpenMode::kReadWrite, &error)->IsOpen());
      });
    }
    CaptureLog log;
    std::atomic<bool> done{false};
    OnCore([&] { QueueSuffixFlush(*torrent, [&] { done = true; }); });
    ASSERT_TRUE(WaitOnCore([&] { return done.load(); }));
    EXPECT_TRUE(log.Contains("flushing suffix file buffers.."));
    OnCore([&] {
      EXPECT_FALSE(torrent->storage->IsAnyHandleOpen());
      EXPECT_EQ(torrent->flush_failed, !present);
      EXPECT_EQ(torrent->flush_error, present ? 0u : 2u);
    });
    EXPECT_EQ(log.Contains("suffix file buffers were flushed"), present);
    EXPECT_EQ(log.Contains("unable to flush buffers on suffix file - 2"), !present);
    Drop(torrent);
  }
}

TEST_F(SuffixClosuresTest, CloseWithoutUploadClosesBothHandles) {
  std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent("a.bin", 5000, 4096);
  WriteContents(root_ + "/a.bin", "original");
  std::atomic<bool> done{false};
  OnCore([&] {
    uint32_t error = 0;
    EXPECT_TRUE(torrent->storage->GetOriginal(OpenMode::kRead, &error)->IsOpen());
    QueueSuffixClose(*torrent, [&] { done = true; });
  });
  ASSERT_TRUE(WaitOnCore([&] { return done.load(); }));
  OnCore([&] { EXPECT_FALSE(torrent->storage->IsAnyHandleOpen()); });
  Drop(torrent);
}

}  // namespace
}  // namespace zuza
