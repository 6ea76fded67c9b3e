#include "hashing/torrent_layout.h"

#include <gtest/gtest.h>

#include "hashing/hashing_test_support.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/byte_sizes.h"

namespace zuza {

namespace {

TEST(PieceLength, DefaultsGiveAboutAThousandPieces) {
  const auto settings = hashing_test::DefaultSettings();
  const struct {
    uint64_t size;
    uint64_t length;
  } cases[] = {
      {1, 32768},   {32 * kMiB + 1023, 32768}, {32 * kMiB + 1024, 65536},
      {kGiB, kMiB}, {kGiB + 1024, 2 * kMiB},   {4 * kGiB, 2 * kMiB},
  };
  for (const auto& c : cases) EXPECT_EQ(PieceLengthForSize(*settings, c.size), c.length) << c.size;
}

TEST(PieceLength, SquareRootPolicy) {
  const auto settings = hashing_test::DefaultSettings();
  settings->SetByIndex<int32_t>(kTorrentPieceSizePolicy, 1);
  // Half of floor(sqrt(100 MiB)) is 5120.
  EXPECT_EQ(PieceLengthForSize(*settings, 100 * kMiB), 8192u);
  // The minimum counts only as a bound, when it exceeds the maximum.
  settings->SetByIndex<int32_t>(kTorrentMinPieceSize, 4096);
  settings->SetByIndex<int32_t>(kTorrentMaxPieceSize, 2048);
  EXPECT_EQ(PieceLengthForSize(*settings, 100 * kMiB), 4096u);
}

// Settings out of range still give a piece length that ends and fits the
// dictionary's 32-bit "piece length".
TEST(PieceLength, OutOfRangeSettingsAreBounded) {
  const auto settings = hashing_test::DefaultSettings();
  settings->SetByIndex<int32_t>(kTorrentMinPieceSize, -1);
  EXPECT_EQ(PieceLengthForSize(*settings, 1000), 1024u);
  settings->SetByIndex<int32_t>(kTorrentMinPieceSize, INT32_MAX);
  EXPECT_EQ(PieceLengthForSize(*settings, 1000), kGiB);
  EXPECT_EQ(PieceLengthForSize(0, UINT64_MAX, 0, UINT64_MAX), kGiB);
}

TEST(PieceLength, RecoveredFromTheCount) {
  EXPECT_EQ(PieceLengthFromCount(1, 1), 1024u);
  EXPECT_EQ(PieceLengthFromCount(3 * kMiB, 3), kMiB);
  // Any file of two or more pieces gives back the length it was hashed with.
  const auto settings = hashing_test::DefaultSettings();
  for (const uint64_t size : {uint64_t{65537}, 32 * kMiB + 1024, 100 * kMiB + 7, kGiB, 5 * kGiB + 3}) {
    const uint64_t length = PieceLengthForSize(*settings, size);
    EXPECT_EQ(PieceLengthFromCount(size, PieceCount(size, length)), length) << size;
  }
}

TEST(PieceLength, CountAndRoundUp) {
  EXPECT_EQ(PieceCount(1, 32768), 1u);
  EXPECT_EQ(PieceCount(65536, 32768), 2u);
  EXPECT_EQ(PieceCount(65537, 32768), 3u);
  EXPECT_EQ(RoundUpPieceLength(0), 1024u);
  EXPECT_EQ(RoundUpPieceLength(1025), 2048u);
  EXPECT_EQ(RoundUpPieceLength(kGiB + 1), 2 * kGiB);
}

TEST(PieceLength, ReadChunksAreAtLeastTwoMiB) {
  const auto settings = hashing_test::DefaultSettings();
  EXPECT_EQ(HashingReadChunkSize(*settings), 2 * kMiB);
  settings->SetByIndex<int32_t>(kTorrentMaxPieceSize, 3 * kMiB);
  EXPECT_EQ(HashingReadChunkSize(*settings), 4 * kMiB);
  settings->SetByIndex<int32_t>(kTorrentMaxPieceSize, 512);
  settings->SetByIndex<int32_t>(kTorrentMinPieceSize, 1024);
  EXPECT_EQ(HashingReadChunkSize(*settings), 2 * kMiB);
}

}  // namespace

}  // namespace zuza
