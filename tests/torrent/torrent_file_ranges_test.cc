// The grouping of a torrent file's pieces into ranges.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "settings/setting_ids.h"
#include "torrent/have_bitmap.h"
#include "torrent/torrent_file_fixture.h"

namespace zuza {
namespace {

TEST_F(TorrentFileTest, RangesOfSeveralPieces) {
  // 10 pieces of 1024 bytes, the last of 1000, in ranges of 3.
  settings_->SetByIndex(kTorrentDiskWriteAggregation, 2560);
  auto torrent = MakeTorrent(AddFile("f", 9 * 1024 + 1000, 10));
  ASSERT_EQ(torrent->range_span, 3u);
  const struct {
    uint64_t piece;
    uint64_t start;
    uint64_t end;
    uint64_t bytes;
  } cases[] = {
      {0, 0, 3, 3 * 1024}, {4, 3, 6, 3 * 1024}, {8, 6, 9, 3 * 1024}, {9, 9, 10, 1000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(torrent->RangeStart(c.piece), c.start) << c.piece;
    EXPECT_EQ(torrent->RangeEnd(c.start), c.end) << c.piece;
    EXPECT_EQ(torrent->RangeBytes(c.start), c.bytes) << c.piece;
  }

  torrent->SetHave(3);
  torrent->SetHave(5);
  EXPECT_FALSE(torrent->IsRangeSet(torrent->have_bits, 3));
  torrent->SetHave(4);
  EXPECT_TRUE(torrent->IsRangeSet(torrent->have_bits, 3));
  EXPECT_FALSE(torrent->IsRangeSet(torrent->unstarted_bits, 3));
  EXPECT_TRUE(torrent->IsRangeSet(torrent->unstarted_bits, 6));
  torrent->SetHave(9);
  EXPECT_TRUE(torrent->IsRangeSet(torrent->have_bits, 9));

  EXPECT_FALSE(torrent->IsRangeCached(6));
  ASSERT_NE(cache_->GetOrCreate(torrent.get(), 6, 1024), nullptr);
  ASSERT_NE(cache_->GetOrCreate(torrent.get(), 8, 1024), nullptr);
  EXPECT_FALSE(torrent->IsRangeCached(6));
  ASSERT_NE(cache_->GetOrCreate(torrent.get(), 7, 1024), nullptr);
  EXPECT_TRUE(torrent->IsRangeCached(6));
  // Pieces cached for another owner are not this torrent's.
  const int other = 0;
  for (uint64_t piece = 0; piece < 3; ++piece) ASSERT_NE(cache_->GetOrCreate(&other, piece, 1024), nullptr);
  EXPECT_FALSE(torrent->IsRangeCached(0));
  cache_->RemoveAll(&other);
  cache_->RemoveAll(torrent.get());
}

TEST_F(TorrentFileTest, RangesOfOnePieceWithoutAggregation) {
  auto torrent = MakeTorrent(AddFile("f", 9 * 1024 + 1000, 10));
  ASSERT_EQ(torrent->range_span, 0u);
  for (uint64_t piece = 0; piece < 10; ++piece) {
    EXPECT_EQ(torrent->RangeStart(piece), piece);
    EXPECT_EQ(torrent->RangeEnd(piece), piece + 1);
    EXPECT_EQ(torrent->RangeBytes(piece), piece == 9 ? 1000u : 1024u);
  }
  torrent->SetHave(4);
  EXPECT_TRUE(torrent->IsRangeSet(torrent->have_bits, 4));
  EXPECT_FALSE(torrent->IsRangeSet(torrent->have_bits, 5));
}

}  // namespace
}  // namespace zuza
