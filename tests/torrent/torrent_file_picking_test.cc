// What a torrent file picks for a connection to request: the chunk size,
// the order in which pieces and ranges are started, and the pieces that
// share a hash. The picks are made for a peer that has every piece.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "settings/settings_values.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "torrent/download_chunks.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/peer_connection.h"
#include "torrent/shuffle_generator.h"
#include "torrent/torrent_file_fixture.h"

namespace zuza {
namespace {

constexpr uint64_t kPickKiB = 1024;
constexpr uint64_t kPickMiB = 1024 * 1024;

struct ChunkSizeCase {
  const char* name;
  uint64_t piece_size;
  int64_t max_chunk;
  uint64_t max_request;
  uint64_t rate;
  uint64_t expected;
};

TEST(PickChunkSizeTest, FollowsTheSettingThePeersLimitAndItsRate) {
  const ChunkSizeCase cases[] = {
      {"no setting: the peer's limit", 4 * kPickMiB, 0, 131072, 0, 131072},
      {"setting, fast peer taking 16 MiB", 4 * kPickMiB, 262144, 16 * kPickMiB, 262145, 262144},
      {"setting, slow peer", 4 * kPickMiB, 262144, 16 * kPickMiB, 262144, 32768},
      {"setting, fast peer limited to 96 KiB", 4 * kPickMiB, 262144, 96 * kPickKiB, 1 * kPickMiB, 65536},
      {"setting, fast peer limited below 64 KiB", 4 * kPickMiB, 262144, 48 * kPickKiB, 1 * kPickMiB, 32768},
      {"setting, small pieces", 32 * kPickKiB, 262144, 16 * kPickMiB, 1 * kPickMiB, 32768},
      {"no setting, no peer limit", 4 * kPickMiB, 0, 0, 0, 32768},
      {"negative setting, no peer limit", 4 * kPickMiB, -5, 0, 0, 32768},
      {"no setting, peer limit off the block grid", 4 * kPickMiB, 0, 100000, 0, 98304},
      {"no setting, piece shorter than a chunk", 16 * kPickKiB, 0, 131072, 0, 32768},
  };
  for (const ChunkSizeCase& c : cases) {
    EXPECT_EQ(TorrentFile::PickChunkSize(c.piece_size, c.max_chunk, c.max_request, c.rate), c.expected) << c.name;
  }
}

// Restores the global chunk size setting.
class ScopedMaxChunkSize {
 public:
  explicit ScopedMaxChunkSize(int32_t value) : saved_(g_main_settings.max_chunk_size.load()) {
    g_main_settings.max_chunk_size = value;
  }
  ~ScopedMaxChunkSize() { g_main_settings.max_chunk_size = saved_; }

 private:
  int32_t saved_;
};

// Seeds rand for a test and puts back the C library's initial seed.
class ScopedRandSeed {
 public:
  explicit ScopedRandSeed(unsigned seed) { std::srand(seed); }
  ~ScopedRandSeed() { std::srand(1); }
};

class PickRequestsTest : public TorrentFileTest {
 protected:
  std::unique_ptr<TestTorrentFile> MakeDownload(const std::string& path, int64_t size, uint32_t pieces) {
    std::unique_ptr<TestTorrentFile> torrent = MakeTorrent(AddFile(path, size, pieces), BaseTorrentFile::State::kDownload);
    all_bits_.assign(PieceBitmapBytes(torrent->piece_count), 0xFF);
    return torrent;
  }

  // One pick of at most max_count requests for a peer holding everything.
  std::vector<ChunkID> Pick(TorrentFile& torrent, uint64_t max_count, std::vector<uint64_t> recent = {},
                            uint64_t max_request = 32768) {
    std::vector<ChunkID> out(max_count);
    const uint64_t n = torrent.PickRequests(nullptr, all_bits_, out, INT32_MAX, max_count, -1, max_request, 0, recent);
    out.resize(n);
    return out;
  }

  // The pieces started one pick after another, one chunk each.
  std::vector<uint64_t> StartOrder(TorrentFile& torrent, size_t picks, std::vector<uint64_t> recent = {}) {
    std::vector<uint64_t> order;
    for (size_t i = 0; i < picks; ++i) {
      const std::vector<ChunkID> picked = Pick(torrent, 1, i == 0 ? recent : std::vector<uint64_t>{});
      if (picked.size() != 1) break;
      order.push_back(picked[0].piece);
    }
    return order;
  }

  // A connected peer that lacks pieces.
  std::shared_ptr<PeerConnection> JoinLeech(TorrentFile& torrent) {
    auto connection = std::make_shared<PeerConnection>(settings_, torrent.main_settings);
    connection->peer_piece_count = 1;
    torrent.connections.push_back(connection);
    return connection;
  }

  ScopedLogMask log_mask_{~0u};
  std::vector<uint8_t> all_bits_;
};

TEST_F(PickRequestsTest, ChunksOfALargePieceFollowThePeersLimitWithoutTheSetting) {
  ScopedMaxChunkSize setting(0);
  std::unique_ptr<TestTorrentFile> torrent = MakeDownload("big.bin", 16 * kPickMiB, 4);
  ASSERT_EQ(torrent->piece_length, 4 * kPickMiB);
  const std::vector<ChunkID> picked = Pick(*torrent, 64, {}, 131072);
  ASSERT_EQ(picked.size(), 64u);
  for (size_t i = 0; i < picked.size(); ++i) {
    EXPECT_EQ(picked[i].piece, i / 32);
    EXPECT_EQ(picked[i].begin, (i % 32) * 131072);
    EXPECT_EQ(picked[i].length, 131072u);
  }
  EXPECT_EQ(torrent->GetDownloadPiece(0)->block_size, 131072u);
  EXPECT_EQ(torrent->GetDownloadPiece(0)->unrequested, 0u);
  EXPECT_FALSE(TestPieceBit(torrent->requestable_bits, 0));
  EXPECT_TRUE(TestPieceBit(torrent->requestable_bits, 2));
  torrent->connections.clear();
}

TEST_F(PickRequestsTest, SeedsOnlyStartPiecesInOrderUntilALeechJoinsThenRarestFirstForGood) {
  ScopedRandSeed seed(7);
  std::unique_ptr<TestTorrentFile> torrent = MakeDownload("order.bin", 8 * 32768, 8);
  const uint16_t availability[] = {3, 1, 2, 6, 5, 4, 3, 1};
  for (uint64_t piece = 0; piece < 8; ++piece) torrent->piece_states[piece].availability = availability[piece];
  EXPECT_EQ(StartOrder(*torrent, 2), (std::vector<uint64_t>{0, 1}));
  EXPECT_TRUE(torrent->seeds_only);

  std::shared_ptr<PeerConnection> leech = JoinLeech(*torrent);
  EXPECT_EQ(StartOrder(*torrent, 1), std::vector<uint64_t>{7});
  EXPECT_FALSE(torrent->seeds_only);
  torrent->connections.clear();
  // Gone again, and still rarest first.
  EXPECT_EQ(StartOrder(*torrent, 5), (std::vector<uint64_t>{2, 6, 5, 4, 3}));
  EXPECT_TRUE(StartOrder(*torrent, 1).empty());
}

TEST_F(PickRequestsTest, RecentAnnouncementsComeFirstAndTiesShuffleTheSameForTheSameSeed) {
  // availability 1: pieces 1, 3, 5 (a group of three: all but the last
  // shuffled); 2: pieces 2, 7 (two inside the list: kept); 3 and 5 after.
  const uint16_t availability[] = {3, 1, 2, 1, 5, 1, 4, 2};
  std::vector<std::vector<uint64_t>> orders;
  for (int run = 0; run < 2; ++run) {
    ScopedRandSeed seed(12345);
    std::unique_ptr<TestTorrentFile> torrent = MakeDownload("tie" + std::to_string(run) + ".bin", 8 * 32768, 8);
    for (uint64_t piece = 0; piece < 8; ++piece) torrent->piece_states[piece].availability = availability[piece];
    std::shared_ptr<PeerConnection> leech = JoinLeech(*torrent);
    orders.push_back(StartOrder(*torrent, 8, {6}));
    torrent->connections.clear();
  }
  const std::vector<uint64_t>& order = orders[0];
  ASSERT_EQ(order.size(), 8u);
  EXPECT_EQ(order[0], 6u);
  EXPECT_EQ(std::set<uint64_t>(order.begin() + 1, order.begin() + 3), (std::set<uint64_t>{1, 3}));
  EXPECT_EQ(std::vector<uint64_t>(order.begin() + 3, order.end()), (std::vector<uint64_t>{5, 2, 7, 0, 4}));
  EXPECT_EQ(orders[0], orders[1]);
}

// A pick that takes one piece of the rarest group still draws a shuffle for
// every group of more than two, in group order: the rarest group's order is
// the one its own draw gives, and the next pick's draws follow on from there.
TEST_F(PickRequestsTest, APickDrawsEveryGroupsShuffleEvenWhenItStopsInTheFirst) {
  // availability 1: pieces 2, 5, 8, 11; 2: 0, 3, 6, 9; 3: 1, 4, 7, 10.
  const uint16_t availability[] = {2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1};
  for (const unsigned seed : {3u, 99u, 2024u}) {
    SCOPED_TRACE(seed);
    std::srand(seed);
    std::minstd_rand0 rarest = MakeShuffleGenerator();
    std::vector<uint64_t> rarest_order = {2, 5, 8, 11};
    std::shuffle(rarest_order.begin(), rarest_order.end() - 1, rarest);
    std::rand();
    std::rand();
    const int after_the_draws = std::rand();

    ScopedRandSeed scoped(seed);
    std::unique_ptr<TestTorrentFile> torrent =
        MakeDownload("draws" + std::to_string(seed) + ".bin", 12 * 32768, 12);
    for (uint64_t piece = 0; piece < 12; ++piece) torrent->piece_states[piece].availability = availability[piece];
    std::shared_ptr<PeerConnection> leech = JoinLeech(*torrent);
    const std::vector<ChunkID> picked = Pick(*torrent, 1);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].piece, rarest_order[0]);
    EXPECT_EQ(std::rand(), after_the_draws);
    torrent->connections.clear();
  }
}

TEST_F(PickRequestsTest, ARangeWithAPresentOrStartedPieceIsNoCandidate) {
  std::unique_ptr<TestTorrentFile> torrent = MakeDownload("range.bin", 8 * 32768, 8);
  torrent->range_span = 2;
  std::shared_ptr<PeerConnection> leech = JoinLeech(*torrent);
  torrent->SetHave(1);
  torrent->CreateDownloadPiece(4, 32768)->range_start = 4;
  const std::vector<ChunkID> picked = Pick(*torrent, 5);
  std::vector<uint64_t> pieces;
  for (const ChunkID& id : picked) pieces.push_back(id.piece);
  // Few pieces are present: the started piece is served first.
  EXPECT_EQ(pieces, (std::vector<uint64_t>{4, 2, 3, 6, 7}));
  EXPECT_EQ(torrent->GetDownloadPiece(0), nullptr);
  EXPECT_EQ(torrent->GetDownloadPiece(2)->range_start, 2);
  EXPECT_TRUE(cache_->Find(torrent.get(), 6) && cache_->Find(torrent.get(), 6)->IsPinned());

  // Given back whole, a range is unstarted again and leaves the cache.
  for (const ChunkID& id : picked) {
    if (id.piece == 6 || id.piece == 7) torrent->ReleaseChunkRequest(id, false);
  }
  EXPECT_EQ(torrent->GetDownloadPiece(6), nullptr);
  EXPECT_EQ(torrent->GetDownloadPiece(7), nullptr);
  EXPECT_TRUE(TestPieceBit(torrent->unstarted_bits, 6));
  EXPECT_EQ(cache_->Find(torrent.get(), 6), nullptr);
  EXPECT_NE(torrent->GetDownloadPiece(2), nullptr);
  torrent->connections.clear();
}

TEST_F(PickRequestsTest, APieceWithTheHashOfAStartedPieceIsMarkedOnceAndNeverRequested) {
  CaptureLog log;
  std::unique_ptr<TestTorrentFile> torrent = MakeDownload("same.bin", 4 * 32768, 4);
  const ByteVector shared(20, 0x11);
  for (uint64_t piece = 0; piece < 4; ++piece) {
    torrent->pieces.SetPiece(piece, piece == 1 || piece == 3 ? shared : ByteVector(20, static_cast<uint8_t>(piece)), 0);
  }
  std::vector<uint64_t> requested;
  for (int pick = 0; pick < 3; ++pick) {
    for (const ChunkID& id : Pick(*torrent, 8)) requested.push_back(id.piece);
  }
  EXPECT_EQ(requested, (std::vector<uint64_t>{0, 1, 2}));
  EXPECT_NE(torrent->piece_states[3].flags & PieceState::kDuplicate, 0);
  EXPECT_EQ(torrent->GetDownloadPiece(3), nullptr);
  const std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("Will not request piece 3, same as 1") != std::string::npos;
                          }),
            1);
}

}  // namespace
}  // namespace zuza
