// B's torrent downloads from raw peer A over the tunnel pair, on real disk
// threads: what it asks for, what it writes and when, how a piece becomes
// present, and what a bad piece, a lost connection or a lost download file
// does.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "entry_errors/block_file_entry_error.h"
#include "entry_errors/file_entry_error.h"
#include "files/disk_buffer.h"
#include "support/capture_log.h"
#include "torrent/block_download_fixture.h"
#include "torrent/download_chunks.h"
#include "torrent/torrent_session.h"

namespace zuza {
namespace {

constexpr uint64_t kDlPiece = 65536;

std::vector<uint32_t> Sorted(std::vector<uint32_t> values) {
  std::sort(values.begin(), values.end());
  return values;
}

TEST_F(BlockDownloadTest, WholeFileArrivesInIndexOrderAndEachPieceIsAnnouncedOnceVerified) {
  ConnectDevices(kVersionV2);
  OnCore([&] { settings_->SetByIndex(kSeedPartiallyCompletedFiles, true); });
  CaptureLog log;
  // The last piece is shorter than a chunk: one request of its length.
  const int64_t size = 3 * kDlPiece + 20000;
  TestTorrentFile* torrent = AddDownload("whole.bin", 4, size);
  JoinAsSeed(torrent);
  ASSERT_TRUE(ServeUntilComplete(torrent));
  EXPECT_TRUE(Serve(torrent, [&] { return haves_.size() >= 4; }));

  const std::vector<SeenRequest> expected = {{0, 0, 32768}, {0, 32768, 32768}, {1, 0, 32768}, {1, 32768, 32768},
                                             {2, 0, 32768}, {2, 32768, 32768}, {3, 0, 20000}};
  EXPECT_EQ(requests_, expected);
  EXPECT_EQ(Sorted(haves_), (std::vector<uint32_t>{0, 1, 2, 3}));
  // Every piece is hashed from its cache entry, the short last one too: its
  // entry never fills, but its own bytes are there, and a file being
  // uploaded in parts could not be read back.
  EXPECT_EQ(log.CountLines("cache miss (hash)"), 0u);
  OnCore([&] {
    EXPECT_TRUE(torrent->partial_pieces.empty());
    EXPECT_TRUE(torrent->piece_contributors.empty());
    EXPECT_EQ(torrent->have_bytes, static_cast<uint64_t>(size));
    EXPECT_EQ(torrent->bytes_downloaded, static_cast<uint64_t>(size));
    EXPECT_EQ(torrent->hash_failures, 0u);
    for (uint64_t piece = 0; piece < 4; ++piece) {
      EXPECT_EQ(torrent->GetDownloadPiece(piece), nullptr);
      EXPECT_FALSE(TestPieceBit(torrent->requestable_bits, piece));
      EXPECT_FALSE(TestPieceBit(torrent->unstarted_bits, piece));
    }
  });
  EXPECT_EQ(ReadDownloadFile(torrent), content_);
  // The last piece present finishes the file once.
  EXPECT_TRUE(WaitOnCore([&] { return log.CountLines("]: torrent finished ") != 0; }));
  EXPECT_EQ(log.CountLines("disconnect - reason: \"torrent removed: work complete\""), 1u);
  EXPECT_EQ(log.CountLines("]: torrent finished "), 1u);
}

TEST_F(BlockDownloadTest, AChunkArrivingTwiceIsKeptOnceAndOnlyFinishesTheSecondRequest) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddDownload("twice.bin", 4, 4 * kDlPiece);
  std::shared_ptr<PeerConnection> connection = JoinAsSeed(torrent);
  std::optional<SeenRequest> held;
  // The second chunk of piece 0 is held back, so the piece stays open.
  const Answer hold = [&](const SeenRequest& request) -> std::optional<std::string> {
    if (request.piece == 0 && request.begin != 0) {
      held = request;
      return std::nullopt;
    }
    return Honest(request);
  };
  ASSERT_TRUE(Serve(
      torrent,
      [&] {
        const DownloadPiece* download = torrent->GetDownloadPiece(0);
        return held && download && download->unwritten == 1;
      },
      hold));

  OnCore([&] {
    DownloadPiece* download = torrent->GetDownloadPiece(0);
    const uint64_t downloaded = torrent->bytes_downloaded;
    const uint64_t outstanding = download->outstanding;
    const ChunkID first = download->ChunkIdOf(0);
    // As the connection keeps a block that another peer also sent.
    connection->unwritten.push_back(first);
    const std::string bytes = content_.substr(0, first.length);
    torrent->GotChunk(download, first, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                      connection);
    EXPECT_EQ(torrent->bytes_downloaded, downloaded);
    EXPECT_EQ(download->outstanding, outstanding);
    EXPECT_EQ(download->unwritten, 1u);
    EXPECT_TRUE(std::none_of(connection->unwritten.begin(), connection->unwritten.end(),
                             [&](const ChunkID& id) { return id.piece == 0 && id.begin == 0; }));
    SendRaw(*raw_a_, BlockFrame(*held, *Honest(*held)));
  });
  ASSERT_TRUE(ServeUntilComplete(torrent));
  OnCore([&] { EXPECT_EQ(torrent->bytes_downloaded, 4 * kDlPiece); });
  EXPECT_EQ(ReadDownloadFile(torrent), content_);
}

TEST_F(BlockDownloadTest, ADroppedConnectionMakesAPieceWithOnlyRequestedChunksUnstartedAgain) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddDownload("dropped.bin", 4, 4 * kDlPiece);
  std::shared_ptr<PeerConnection> connection = JoinAsSeed(torrent);
  const Answer silent = [](const SeenRequest&) -> std::optional<std::string> { return std::nullopt; };
  ASSERT_TRUE(Serve(torrent, [&] { return RequestsOf(0).size() == 2; }, silent));
  OnCore([&] {
    ASSERT_NE(torrent->GetDownloadPiece(0), nullptr);
    EXPECT_FALSE(TestPieceBit(torrent->unstarted_bits, 0));
    connection->Disconnect("test", false);
    EXPECT_TRUE(torrent->partial_pieces.empty());
    for (uint64_t piece = 0; piece < 4; ++piece) {
      EXPECT_EQ(torrent->GetDownloadPiece(piece), nullptr) << piece;
      EXPECT_EQ(torrent->piece_states[piece].flags & PieceState::kDownloading, 0) << piece;
      EXPECT_TRUE(TestPieceBit(torrent->unstarted_bits, piece)) << piece;
      EXPECT_TRUE(TestPieceBit(torrent->requestable_bits, piece)) << piece;
    }
    EXPECT_EQ(torrent->have_bytes, 0u);
  });
}

TEST_F(BlockDownloadTest, APieceFailingItsHashIsFetchedAgainAndItsSupplierToldOnce) {
  ConnectDevices(kVersionV2);
  OnCore([&] { settings_->SetByIndex(kSeedPartiallyCompletedFiles, true); });
  CaptureLog log;
  // Piece 4 is never served: the file stays incomplete, so its peers stay
  // connected and every announcement can be read.
  TestTorrentFile* torrent = AddDownload("bad.bin", 5, 5 * kDlPiece);
  JoinAsSeed(torrent);
  bool corrupted = false;
  const Answer corrupt_once = [&](const SeenRequest& request) -> std::optional<std::string> {
    if (request.piece == 4) return std::nullopt;
    std::optional<std::string> data = Honest(request);
    if (request.piece == 3 && request.begin == 0 && !corrupted) {
      corrupted = true;
      (*data)[100] = static_cast<char>((*data)[100] ^ 0x5A);
    }
    return data;
  };
  ASSERT_TRUE(Serve(torrent, [&] { return torrent->have_count == 4 && haves_.size() >= 4; }, corrupt_once));

  EXPECT_EQ(log.CountLines("*** PIECE 3 FAILED HASH CHECK"), 1u);
  EXPECT_EQ(bad_pieces_, std::vector<uint32_t>{3});
  EXPECT_EQ(RequestsOf(3).size(), 4u);
  EXPECT_EQ(RequestsOf(2).size(), 2u);
  // The corrupt piece filled its cache entry, yet it was announced only
  // once verified.
  EXPECT_EQ(Sorted(haves_), (std::vector<uint32_t>{0, 1, 2, 3}));
  OnCore([&] {
    EXPECT_EQ(torrent->hash_failures, 1u);
    EXPECT_EQ(torrent->wasted_bytes, kDlPiece);
    EXPECT_EQ(torrent->have_bytes, 4 * kDlPiece);
    EXPECT_EQ(torrent->error, nullptr);
  });
  EXPECT_EQ(ReadDownloadFile(torrent).substr(0, 4 * kDlPiece), content_.substr(0, 4 * kDlPiece));
}

TEST_F(BlockDownloadTest, RangesAreWrittenWholeAndAFailedPieceFetchesItsWholeRangeAgain) {
  ConnectDevices(kVersionV2);
  CaptureLog log;
  TestTorrentFile* torrent = AddDownload("ranges.bin", 8, 8 * kDlPiece);
  OnCore([&] { torrent->range_span = 4; });
  JoinAsSeed(torrent);
  std::optional<SeenRequest> held;
  bool corrupted = false;
  const Answer answer = [&](const SeenRequest& request) -> std::optional<std::string> {
    if (request.piece == 3 && request.begin != 0 && !held) {
      held = request;
      return std::nullopt;
    }
    std::optional<std::string> data = Honest(request);
    if (request.piece == 6 && request.begin == 0 && !corrupted) {
      corrupted = true;
      (*data)[7] = static_cast<char>((*data)[7] ^ 0x01);
    }
    return data;
  };
  ASSERT_TRUE(Serve(
      torrent,
      [&] {
        for (uint64_t piece = 0; piece < 4; ++piece) {
          const DownloadPiece* download = torrent->GetDownloadPiece(piece);
          if (!download || download->outstanding != (piece == 3 ? 1u : 0u)) return false;
        }
        return true;
      },
      answer));
  OnCore([&] {
    for (uint64_t piece = 0; piece < 4; ++piece) {
      EXPECT_EQ(torrent->GetDownloadPiece(piece)->unwritten, 2u) << piece;
    }
  });
  EXPECT_EQ(log.CountLines("finished downloading range 0"), 0u);
  // The other range may be written meanwhile; nothing of this one is.
  const std::string early = ReadDownloadFile(torrent).substr(0, 4 * kDlPiece);
  EXPECT_EQ(early, std::string(early.size(), '\0'));

  OnCore([&] { SendRaw(*raw_a_, BlockFrame(*held, *Honest(*held))); });
  ASSERT_TRUE(ServeUntilComplete(torrent, answer));
  EXPECT_EQ(log.CountLines("finished downloading range 0"), 1u);
  EXPECT_EQ(log.CountLines("written range 0/3"), 1u);
  EXPECT_EQ(log.CountLines("*** PIECE 6 FAILED HASH CHECK"), 1u);
  for (uint32_t piece = 0; piece < 4; ++piece) EXPECT_EQ(RequestsOf(piece).size(), 2u) << piece;
  // The whole range, pieces that had passed included, came again.
  for (uint32_t piece = 4; piece < 8; ++piece) EXPECT_EQ(RequestsOf(piece).size(), 4u) << piece;
  EXPECT_EQ(log.CountLines("finished downloading range 4"), 2u);
  OnCore([&] {
    EXPECT_EQ(torrent->have_bytes, 8 * kDlPiece);
    EXPECT_TRUE(torrent->partial_pieces.empty());
    // Both ranges' buffers are free for the cache to drop.
    EXPECT_FALSE(disk_cache_->Find(torrent, 0) && disk_cache_->Find(torrent, 0)->IsPinned());
    EXPECT_FALSE(disk_cache_->Find(torrent, 4) && disk_cache_->Find(torrent, 4)->IsPinned());
  });
  EXPECT_EQ(ReadDownloadFile(torrent), content_);
}

TEST_F(BlockDownloadTest, AWriteIntoAMissingDownloadFileAttachesTheErrorAndLaterCompletionsDoNothing) {
  ConnectDevices(kVersionV2);
  CaptureLog log;
  TestTorrentFile* torrent = AddDownload("w.bin", 4, 4 * kDlPiece);
  std::string folder;
  OnCore([&] {
    folder = std::filesystem::path(torrent->storage->GetPath(FileStorageFileType::kSuffix)).parent_path().string();
  });
  std::filesystem::remove_all(folder);
  JoinAsSeed(torrent);
  ASSERT_TRUE(Serve(torrent, [&] { return torrent->error != nullptr; }));
  EXPECT_TRUE(log.WaitFor("missing or broken suffix file on WriteToDisk"));
  OnCore([&] {
    ASSERT_NE(torrent->error, nullptr);
    EXPECT_EQ(torrent->error->kind(), FileEntryErrorKind::kWriteToDisk);
    EXPECT_EQ(torrent->GetErrorCode(), 2);
    EXPECT_EQ(torrent->have_count, 0u);
    EXPECT_TRUE(torrent->connections.empty());
    // A write that completes now changes nothing.
    DownloadPiece* download = torrent->GetDownloadPiece(0);
    ASSERT_NE(download, nullptr);
    const uint64_t unwritten = download->unwritten;
    torrent->OnDoneWriteToDisk(0, 0, 0);
    EXPECT_EQ(download->unwritten, unwritten);
    EXPECT_EQ(download->chunks[0].flags & DownloadChunk::kWritten, 0);
  });
}

TEST_F(BlockDownloadTest, APieceWithAnotherPiecesHashIsCopiedNotRequested) {
  ConnectDevices(kVersionV2);
  CaptureLog log;
  std::string content(4 * kDlPiece, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 13 + i / 509) & 0xFF);
  content.replace(3 * kDlPiece, kDlPiece, content.substr(kDlPiece, kDlPiece));
  TestTorrentFile* torrent = AddDownload("dup.bin", 4, 4 * kDlPiece, content);
  JoinAsSeed(torrent);
  ASSERT_TRUE(ServeUntilComplete(torrent));
  EXPECT_EQ(log.CountLines("Will not request piece 3, same as 1"), 1u);
  EXPECT_EQ(log.CountLines("found duplicate piece 3"), 1u);
  EXPECT_EQ(log.CountLines("piece 3 complete (dup)"), 1u);
  EXPECT_TRUE(RequestsOf(3).empty());
  EXPECT_EQ(ReadDownloadFile(torrent), content_);
}

TEST_F(BlockDownloadTest, HashJobsDigestABufferOrReadTheFileAndStayQuietOnceRemoved) {
  ConnectDevices(kVersionV2);
  CaptureLog log;
  TestTorrentFile* torrent = AddDownload("hash.bin", 4, 4 * kDlPiece);
  std::string path;
  OnCore([&] { path = torrent->storage->GetPath(FileStorageFileType::kSuffix); });
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(content_.data(), static_cast<std::streamsize>(content_.size()));

  struct HashCase {
    const char* name;
    bool with_buffer;
  };
  for (const HashCase& c : {HashCase{"read from the file", false}, HashCase{"from a buffer", true}}) {
    SCOPED_TRACE(c.name);
    log.Clear();
    std::optional<ByteVector> digest;
    uint32_t result = 99;
    OnCore([&] {
      std::shared_ptr<DiskBuffer> buffer;
      if (c.with_buffer) {
        buffer = DiskBuffer::Allocate(kDlPiece);
        std::copy_n(content_.data() + kDlPiece, kDlPiece, buffer->data());
      }
      torrent->QueueHashJob(kDlPiece, kDlPiece, buffer, FileStorageFileType::kSuffix,
                            [&](const ByteVector& hash, uint32_t error, std::shared_ptr<DiskBuffer>) {
                              digest = hash;
                              result = error;
                            });
    });
    ASSERT_TRUE(WaitOnCore([&] { return digest.has_value(); }));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(*digest, HashOf(*torrent, PieceBytes(*torrent, 1)));
    EXPECT_EQ(log.CountLines("cache miss (hash) for piece at offset 65536"), c.with_buffer ? 0u : 1u);
  }

  bool called = false;
  OnCore([&] {
    torrent->QueueHashJob(0, kDlPiece, nullptr, FileStorageFileType::kSuffix,
                          [&](const ByteVector&, uint32_t, std::shared_ptr<DiskBuffer>) { called = true; });
    torrent->removed = true;
  });
  // The read holds the torrent until its completion has run; the test's
  // own hold stays.
  ASSERT_TRUE(WaitOnCore([&] { return torrent->GetRefCount() == 1; }));
  OnCore([&] {
    EXPECT_FALSE(called);
    torrent->removed = false;
  });
}

}  // namespace
}  // namespace zuza

namespace zuza {
namespace {

TEST_F(BlockDownloadTest, APeersBadPieceReportIsCheckedAgainstTheFileOnDisk) {
  ConnectDevices(kVersionV2);
  CaptureLog log;
  TestTorrentFile* torrent = AddDownload("report.bin", 4, 4 * kDlPiece);
  // Pieces 1 and 3 are held; the bytes of 2 and 3 on disk are not what the
  // piece table says.
  std::string on_disk = content_;
  on_disk[2 * kDlPiece + 5] = static_cast<char>(on_disk[2 * kDlPiece + 5] ^ 0x40);
  on_disk[3 * kDlPiece + 9] = static_cast<char>(on_disk[3 * kDlPiece + 9] ^ 0x40);
  std::string path;
  OnCore([&] {
    path = torrent->storage->GetPath(FileStorageFileType::kSuffix);
    torrent->SetHave(1);
    torrent->SetHave(3);
  });
  std::ofstream(path, std::ios::binary).write(on_disk.data(), static_cast<std::streamsize>(on_disk.size()));
  LogIn(torrent, &raw_a_);

  SendFromA(*raw_a_, Frame(std::string("\x15", 1) + BigEndian32(2)));
  EXPECT_TRUE(log.WaitFor("badPiece request for missing piece 2"));
  OnCore([&] { EXPECT_EQ(torrent->error, nullptr); });

  // A held piece that checks out changes nothing; the first error would
  // otherwise name it.
  SendFromA(*raw_a_, Frame(std::string("\x15", 1) + BigEndian32(1)) + Frame(std::string("\x15", 1) + BigEndian32(3)));
  ASSERT_TRUE(WaitOnCore([&] { return torrent->error != nullptr; }));
  OnCore([&] {
    EXPECT_EQ(torrent->error->kind(), FileEntryErrorKind::kBadPieceHash);
    const auto* pieces = dynamic_cast<const PieceFileEntryError*>(torrent->error.get());
    ASSERT_NE(pieces, nullptr);
    ASSERT_EQ(pieces->files().size(), 1u);
    const PieceFileEntryError::Pieces& named = pieces->files().begin()->second;
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named.begin()->first, 3u);
  });
}

// A seeder whose piece table holds no hash for a piece cannot check a report
// on it: the report changes nothing, so a peer cannot make the file count as
// changed on disk by claiming it. Piece 3, whose hash is known and whose
// bytes on disk are not those, is the one the error names.
TEST_F(BlockDownloadTest, ABadPieceReportOnAPieceWithoutAHashChangesNothing) {
  ConnectDevices(kVersionV2);
  CaptureLog log;
  TestTorrentFile* torrent = AddTorrent("seeding.bin", BaseTorrentFile::State::kSeed, 4, true, 4 * kDlPiece);
  std::string content(4 * kDlPiece, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 11 + i / 253) & 0xFF);
  std::string on_disk = content;
  on_disk[3 * kDlPiece + 9] = static_cast<char>(on_disk[3 * kDlPiece + 9] ^ 0x40);
  std::string path;
  OnCore([&] {
    ASSERT_FALSE(torrent->pieces.HasHash(0));
    torrent->pieces.SetPiece(3, HashOf(*torrent, content.substr(3 * kDlPiece)), 0);
    path = torrent->storage->GetPath(FileStorageFileType::kOriginal);
  });
  std::ofstream(path, std::ios::binary).write(on_disk.data(), static_cast<std::streamsize>(on_disk.size()));
  LogIn(torrent, &raw_a_);

  std::string reports;
  for (uint32_t piece : {0u, 1u, 2u, 3u}) reports += Frame(std::string("\x15", 1) + BigEndian32(piece));
  SendFromA(*raw_a_, reports);
  ASSERT_TRUE(WaitOnCore([&] { return torrent->error != nullptr; }));
  OnCore([&] {
    const auto* pieces = dynamic_cast<const PieceFileEntryError*>(torrent->error.get());
    ASSERT_NE(pieces, nullptr);
    ASSERT_EQ(pieces->files().size(), 1u);
    const PieceFileEntryError::Pieces& named = pieces->files().begin()->second;
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named.begin()->first, 3u);
  });
  EXPECT_TRUE(log.Contains("ignoring bad piece 0 report, the piece has no hash to verify it"));
}

}  // namespace
}  // namespace zuza

namespace zuza {
namespace {

// Puts the engine's shutdown flag back.
class ScopedEngineShutdown {
 public:
  ScopedEngineShutdown() { TorrentSession::SetShuttingDown(true); }
  ~ScopedEngineShutdown() { TorrentSession::SetShuttingDown(false); }
  ScopedEngineShutdown(const ScopedEngineShutdown&) = delete;
  ScopedEngineShutdown& operator=(const ScopedEngineShutdown&) = delete;
};

TEST_F(BlockDownloadTest, PiecesWrittenWhileTheEngineShutsDownAreNotHashed) {
  ConnectDevices(kVersionV2);
  ScopedEngineShutdown shutdown;
  TestTorrentFile* torrent = AddDownload("shutdown.bin", 4, 4 * kDlPiece);
  JoinAsSeed(torrent);
  ASSERT_TRUE(Serve(torrent, [&] {
    if (torrent->have_count != 0) return true;
    for (uint64_t piece = 0; piece < 4; ++piece) {
      const DownloadPiece* download = torrent->GetDownloadPiece(piece);
      if (!download || download->unwritten != 0) return false;
    }
    return true;
  }));
  OnCore([&] {
    EXPECT_EQ(torrent->have_count, 0u);
    for (uint64_t piece = 0; piece < 4; ++piece) EXPECT_FALSE(TestPieceBit(torrent->requestable_bits, piece));
  });
}

}  // namespace
}  // namespace zuza
