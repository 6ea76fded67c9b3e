// A torrent file's status: the unwritten bytes it reserves on its drive, its
// completion and its status line.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "entry_errors/file_entry_error.h"
#include "support/byte_sizes.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "torrent/file_storage.h"
#include "torrent/torrent_file_fixture.h"

namespace zuza {
namespace {

using State = BaseTorrentFile::State;

TEST_F(TorrentFileTest, UnwrittenBytesCountFromHighestPresentPiece) {
  const struct {
    const char* name;
    State state;
    std::vector<uint64_t> have;
    bool present_locally;  // every piece, from the tree's entry
    uint64_t expected;
    uint64_t suffix = 0;  // the suffix file's size the recheck found
  } cases[] = {
      {"pieces 0 to 3", State::kDownload, {0, 1, 2, 3}, false, 10 * kMiB - (4 * kMiB + kMiB / 2)},
      {"pieces 0 to 3 and the last", State::kDownload, {0, 1, 2, 3, 9}, false, 0},
      {"only piece 6", State::kDownload, {6}, false, 10 * kMiB - (7 * kMiB + kMiB / 2)},
      {"nothing yet", State::kDownload, {}, false, 10 * kMiB - kMiB / 2},
      // The earlier download wrote beyond the pieces known to be good.
      {"suffix beyond the pieces",
       State::kDownload,
       {0, 1, 2, 3},
       false,
       10 * kMiB - (6 * kMiB + kMiB / 2),
       6 * kMiB},
      {"suffix below the pieces",
       State::kDownload,
       {0, 1, 2, 3},
       false,
       10 * kMiB - (4 * kMiB + kMiB / 2),
       2 * kMiB},
      {"post-download work",
       State::kPostDownloadWork,
       {0, 1, 2, 3},
       false,
       10 * kMiB - (4 * kMiB + kMiB / 2)},
      // Up to the recheck nothing is known of the disk: the whole file.
      {"recheck", State::kRecheck, {0, 1, 2, 3}, false, 10 * kMiB},
      {"metadata from peers", State::kRecMetadata, {0, 1, 2, 3}, false, 10 * kMiB},
      {"present locally", State::kRecheck, {}, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto torrent = MakeTorrent(AddFile(c.name, 10 * kMiB, 10, c.present_locally ? 10 : 0));
    ASSERT_EQ(torrent->piece_length, kMiB);
    for (uint64_t piece : c.have) torrent->SetHave(piece);
    torrent->state = c.state;
    torrent->recheck_result.suffix_size = c.suffix;
    EXPECT_EQ(torrent->GetUnwrittenBytes(), c.expected);
  }
}

TEST_F(TorrentFileTest, PercentCompletedTruncates) {
  const struct {
    uint32_t pieces;
    std::vector<uint64_t> have;
    uint64_t expected;
  } cases[] = {
      {3, {}, 0}, {3, {2}, 33}, {3, {0, 1}, 66}, {3, {0, 1, 2}, 100}, {7, {0, 1, 2, 3, 4, 5}, 85},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.have.size()) + " of " + std::to_string(c.pieces));
    auto torrent = MakeTorrent(AddFile("p" + std::to_string(&c - cases), c.pieces * 1024, c.pieces));
    for (uint64_t piece : c.have) torrent->SetHave(piece);
    torrent->UpdatePercentCompleted();
    EXPECT_EQ(torrent->percent_completed, c.expected);
  }
}

TEST_F(TorrentFileTest, StatusLineShowsStateErrorMetadataAndUseCount) {
  const struct {
    const char* name;
    State state;
    bool error;
    bool has_metadata;
    int32_t refs;
    bool storage;
    const char* expected;
  } cases[] = {
      {"downloading", State::kDownload, false, true, 2, true,
       "]: state:DOWNLOAD error: meta:1 conns:0 io:2 disk:"},
      {"failed, no storage", State::kRecMetadata, true, false, 0, false,
       "]: state:REC_METADATA error:ERROR_WRITE_TO_DISK meta:0 conns:0 io:-1 disk:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogMask mask(0xFFFFFFFF);
    auto torrent = MakeTorrent(AddFile(c.name, 4096, 4), c.state);
    if (c.error) {
      torrent->SetFileEntryErrorInternal(
          std::make_shared<FileEntryError>(FileEntryErrorKind::kWriteToDisk, 5));
      // The notice holds the torrent through its storage.
      DropQueuedNotices();
    }
    if (!c.has_metadata) torrent->flags = static_cast<uint8_t>(torrent->flags & ~TorrentFile::kHasMetadata);
    for (int32_t i = 0; i < c.refs; ++i) torrent->AddRef();
    if (!c.storage) torrent->storage.reset();
    CaptureLog log;
    torrent->PrintState();
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.expected), std::string::npos) << lines[0];
    for (int32_t i = 0; i < c.refs; ++i) torrent->Release();
  }
}

}  // namespace
}  // namespace zuza
