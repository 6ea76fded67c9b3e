// A torrent file's piece state: what each operation keeps consistent, what it
// publishes to the folder's live entry, and the disk cache it clears.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "support/capture_log.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/torrent_file_fixture.h"

namespace zuza {
namespace {

using State = BaseTorrentFile::State;

// The piece state's invariants, and the padding past the last piece clear.
void ExpectPieceStateConsistent(const TorrentFile& torrent) {
  const size_t bytes = PieceBitmapBytes(torrent.piece_count);
  ASSERT_EQ(torrent.have_bits.size(), bytes);
  ASSERT_EQ(torrent.requestable_bits.size(), bytes);
  ASSERT_EQ(torrent.unstarted_bits.size(), bytes);
  ASSERT_EQ(torrent.piece_states.size(), torrent.piece_count);
  uint64_t count = 0;
  uint64_t size = 0;
  for (uint64_t piece = 0; piece < bytes * 8; ++piece) {
    const bool have = TestPieceBit(torrent.have_bits, piece);
    if (piece >= torrent.piece_count) {
      EXPECT_FALSE(have || TestPieceBit(torrent.requestable_bits, piece) ||
                   TestPieceBit(torrent.unstarted_bits, piece))
          << "padding bit " << piece;
      continue;
    }
    if (!have) continue;
    ++count;
    size += torrent.storage->GetPieceLength(piece);
    EXPECT_FALSE(TestPieceBit(torrent.requestable_bits, piece)) << piece;
    EXPECT_FALSE(TestPieceBit(torrent.unstarted_bits, piece)) << piece;
  }
  EXPECT_EQ(torrent.have_count, count);
  EXPECT_EQ(torrent.have_bytes, size);
  EXPECT_LE(torrent.have_bytes, torrent.storage->file_size);
}

TEST_F(TorrentFileTest, InvariantsHoldThroughSequences) {
  enum class Op { kSet, kClear, kReset, kResetAndEntry, kRequestable, kNotRequestable };
  struct Step {
    Op op;
    uint64_t piece;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"set and clear across words",
       {{Op::kSet, 0}, {Op::kSet, 31}, {Op::kSet, 32}, {Op::kClear, 31}, {Op::kSet, 7}, {Op::kClear, 0}}},
      {"every piece, then one lost",
       {{Op::kSet, 32}, {Op::kSet, 0}, {Op::kSet, 1}, {Op::kSet, 2}, {Op::kSet, 3}, {Op::kSet, 4}, {Op::kSet, 5},
        {Op::kSet, 6},  {Op::kSet, 7}, {Op::kSet, 8}, {Op::kSet, 9}, {Op::kSet, 10}, {Op::kSet, 11},
        {Op::kSet, 12}, {Op::kSet, 13}, {Op::kSet, 14}, {Op::kSet, 15}, {Op::kSet, 16}, {Op::kSet, 17},
        {Op::kSet, 18}, {Op::kSet, 19}, {Op::kSet, 20}, {Op::kSet, 21}, {Op::kSet, 22}, {Op::kSet, 23},
        {Op::kSet, 24}, {Op::kSet, 25}, {Op::kSet, 26}, {Op::kSet, 27}, {Op::kSet, 28}, {Op::kSet, 29},
        {Op::kSet, 30}, {Op::kSet, 31}, {Op::kClear, 32}}},
      {"resets", {{Op::kSet, 5}, {Op::kSet, 32}, {Op::kReset, 0}, {Op::kSet, 5}, {Op::kResetAndEntry, 0}}},
      {"requestable bits of absent pieces",
       {{Op::kNotRequestable, 3}, {Op::kSet, 4}, {Op::kRequestable, 3}, {Op::kClear, 4}}},
      // Each of these is a caller's mistake: logged and ignored.
      {"mistakes", {{Op::kSet, 2}, {Op::kSet, 2}, {Op::kClear, 3}, {Op::kSet, 33}, {Op::kClear, 1000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 33 pieces over two words; the last is 1023 bytes.
    auto torrent = MakeTorrent(AddFile(c.name, 33 * 1024 - 1, 33), State::kDownload);
    ExpectPieceStateConsistent(*torrent);
    for (const Step& step : c.steps) {
      switch (step.op) {
        case Op::kSet: torrent->SetHave(step.piece); break;
        case Op::kClear: torrent->ClearHave(step.piece); break;
        case Op::kReset: torrent->ResetPieces(); break;
        case Op::kResetAndEntry: torrent->ResetPiecesAndEntry(); break;
        case Op::kRequestable: torrent->SetRequestable(step.piece); break;
        case Op::kNotRequestable: torrent->ClearRequestable(step.piece); break;
      }
      ExpectPieceStateConsistent(*torrent);
    }
  }
}

TEST_F(TorrentFileTest, LostPieceWantedAgainAndUncached) {
  auto torrent = MakeTorrent(AddFile("f", 4 * 1024, 4, 4));
  ASSERT_EQ(torrent->have_count, 4u);
  ASSERT_NE(cache_->GetOrCreate(torrent.get(), 1, 1024), nullptr);
  ASSERT_NE(cache_->GetOrCreate(torrent.get(), 2, 1024), nullptr);
  torrent->ClearHave(1);
  EXPECT_EQ(cache_->Find(torrent.get(), 1), nullptr);
  EXPECT_NE(cache_->Find(torrent.get(), 2), nullptr);
  EXPECT_TRUE(TestPieceBit(torrent->requestable_bits, 1));
  EXPECT_TRUE(TestPieceBit(torrent->unstarted_bits, 1));
  EXPECT_EQ(torrent->have_count, 3u);
  EXPECT_EQ(torrent->have_bytes, 3u * 1024);
  cache_->RemoveAll(torrent.get());
}

TEST_F(TorrentFileTest, PublishesWhileDownloadingButNotTheLastPiece) {
  VavoFileEntry* file = AddFile("f", 4 * 1024, 4);
  auto torrent = MakeTorrent(file, State::kDownload);
  TakePieceReports();
  for (uint64_t piece = 0; piece < 4; ++piece) torrent->SetHave(piece);
  // Each report carries the count from before; the completed file is left
  // to the post-download work.
  EXPECT_EQ(TakePieceReports(), (std::vector<std::string>{"OnEntryPiecesChanged f 0", "OnEntryPiecesChanged f 1",
                                                          "OnEntryPiecesChanged f 2"}));
  EXPECT_EQ(file->have_pieces, 3u);
  EXPECT_TRUE(file->HasPiece(2));
  EXPECT_FALSE(file->HasPiece(3));
  EXPECT_EQ(torrent->have_count, 4u);
}

TEST_F(TorrentFileTest, StatesThatPublishPieces) {
  const struct {
    State state;
    bool publishes;
  } cases[] = {
      {State::kLoaded, false},    {State::kRecheck, false},          {State::kDownload, true},
      {State::kVerifyData, true}, {State::kPostDownloadWork, false}, {State::kSeed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(BaseTorrentFile::StateName(c.state));
    const std::string path = BaseTorrentFile::StateName(c.state);
    VavoFileEntry* file = AddFile(path, 4 * 1024, 4);
    auto torrent = MakeTorrent(file, c.state);
    TakePieceReports();
    torrent->SetHave(2);
    EXPECT_EQ(file->have_pieces, c.publishes ? 1u : 0u);
    EXPECT_EQ(TakePieceReports().size(), c.publishes ? 1u : 0u);
  }
}

TEST_F(TorrentFileTest, PublishReportsCountBeforeAndClearHaveAfter) {
  VavoFileEntry* file = AddFile("f", 8 * 1024, 8, 1, std::vector<uint8_t>{0x01, 0, 0, 0});
  auto torrent = MakeTorrent(file, State::kLoaded);
  torrent->SetHave(3);
  torrent->SetHave(4);
  TakePieceReports();
  torrent->PublishHavePieces();
  EXPECT_EQ(TakePieceReports(), std::vector<std::string>{"OnEntryPiecesChanged f 1"});
  EXPECT_EQ(file->have_pieces, 3u);
  // Nothing new: nothing told.
  torrent->PublishHavePieces();
  EXPECT_TRUE(TakePieceReports().empty());
  torrent->ClearHave(3);
  EXPECT_EQ(TakePieceReports(), std::vector<std::string>{"OnEntryPiecesChanged f 2"});
  EXPECT_EQ(file->have_pieces, 2u);
  EXPECT_FALSE(file->HasPiece(3));
  EXPECT_TRUE(file->HasPiece(4));
}

TEST_F(TorrentFileTest, PublishWithoutLiveEntryClearsOwnCopy) {
  VavoFileEntry* file = AddFile("f", 4 * 1024, 4, 2, std::vector<uint8_t>{0x03, 0, 0, 0});
  auto torrent = MakeTorrent(file);
  torrent->SetState(State::kDownload);
  ASSERT_EQ(torrent->entry.have_pieces, 2u);
  // A new version of the item: the torrent's reference no longer resolves.
  file->SetTime(file->time + 10);
  TakePieceReports();
  torrent->PublishHavePieces();
  EXPECT_EQ(torrent->entry.have_pieces, 0u);
  EXPECT_EQ(file->have_pieces, 2u);
  EXPECT_TRUE(TakePieceReports().empty());
  // Nor does ResetPiecesAndEntry reach it.
  torrent->ResetPiecesAndEntry();
  EXPECT_EQ(file->have_pieces, 2u);
  EXPECT_TRUE(TakePieceReports().empty());
  EXPECT_EQ(torrent->have_count, 0u);
}

TEST_F(TorrentFileTest, ResetPiecesAndEntryTellsTheFolderEvenWithoutChange) {
  VavoFileEntry* file = AddFile("f", 4 * 1024, 4);
  auto torrent = MakeTorrent(file);
  TakePieceReports();
  torrent->ResetPiecesAndEntry();
  EXPECT_EQ(TakePieceReports(), std::vector<std::string>{"OnEntryPiecesChanged f 0"});
}

}  // namespace
}  // namespace zuza
