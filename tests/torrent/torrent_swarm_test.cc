// One device downloads a file from several seeding devices at once, each
// over its own tunnel pair, with real torrents, disk threads and hashing on
// every side: the pieces come from all of them, the file arrives whole, and
// a seeder serving a damaged piece is told so and the piece is fetched
// again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/capture_log.h"
#include "torrent/torrent_swarm_fixture.h"

namespace zuza {
namespace {

constexpr uint64_t kSwarmMiB = 1024 * 1024;

size_t CountSwarmLines(const CaptureLog& log, const std::string& text) {
  const std::vector<std::string> lines = log.Lines();
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(text) != std::string::npos;
  }));
}

TEST_F(TorrentSwarmTest, FileFromThreeSeedersArrivesWholeWithPiecesFromEachAndFinishesOnce) {
  CaptureLog log;
  MakeContent(50 * kSwarmMiB, 200);
  SwarmDevice* leecher = AddDevice();
  std::vector<SwarmDevice*> seeders;
  for (int i = 0; i < 3; ++i) {
    seeders.push_back(AddDevice());
    AddSwarmTorrent(*seeders.back(), true);
  }
  AddSwarmTorrent(*leecher, false);
  for (SwarmDevice* seeder : seeders) ConnectTorrents(*leecher, *seeder);

  ASSERT_TRUE(WaitUntilComplete(*leecher));
  EXPECT_TRUE(ReadDownloadFile(*leecher) == content_) << "the download file differs from the seeders' file";
  ASSERT_TRUE(log.WaitFor("]: torrent finished "));
  // The torrent is removed once, ending its three connections.
  EXPECT_EQ(CountSwarmLines(log, "removing torrent for file: work complete"), 1u);
  EXPECT_EQ(CountSwarmLines(log, "disconnect - reason: \"torrent removed: work complete\""), 3u);
  EXPECT_EQ(CountSwarmLines(log, "]: torrent finished "), 1u);
  EXPECT_EQ(CountSwarmLines(log, "FAILED HASH CHECK"), 0u);
  uint64_t uploaded = 0;
  OnCore([&] {
    EXPECT_EQ(leecher->torrent->have_bytes, content_.size());
    EXPECT_EQ(leecher->torrent->bytes_downloaded, content_.size());
    EXPECT_EQ(leecher->torrent->hash_failures, 0u);
    for (SwarmDevice* seeder : seeders) {
      EXPECT_GT(seeder->torrent->bytes_uploaded, 0u) << "a seeder supplied nothing";
      uploaded += seeder->torrent->bytes_uploaded;
    }
  });
  // Between them the seeders sent the file at least once.
  EXPECT_GE(uploaded, content_.size());
}

TEST_F(TorrentSwarmTest, DamagedPieceFromOneSeederIsReportedToItOnceAndFetchedAgainFromTheOthers) {
  CaptureLog log;
  MakeContent(16 * kSwarmMiB, 64, 11);
  SwarmDevice* leecher = AddDevice();
  std::vector<SwarmDevice*> seeders;
  for (int i = 0; i < 3; ++i) {
    seeders.push_back(AddDevice());
    AddSwarmTorrent(*seeders.back(), true);
  }
  AddSwarmTorrent(*leecher, false);
  SwarmDevice& damaged = *seeders[0];
  uint64_t piece_length = 0;
  OnCore([&] { piece_length = damaged.torrent->piece_length; });
  ASSERT_GT(piece_length, 0u);
  DamageSeederFile(damaged, 3 * piece_length + 100, 4096);

  // The damaged seeder alone at first, so piece 3 comes from it. It leaves
  // once the leecher has found the piece bad; until then the leecher may
  // ask it for the piece again and fail again, each failure told once.
  ConnectTorrents(*leecher, damaged);
  ASSERT_TRUE(log.WaitFor("*** PIECE 3 FAILED HASH CHECK"));
  ASSERT_TRUE(log.WaitFor("got bad piece 3"));
  OnCore([&] { damaged.torrent->KillPeers("damaged seeder leaves"); });
  ASSERT_TRUE(WaitOnCore([&] {
    const auto& connections = leecher->torrent->connections;
    return std::all_of(connections.begin(), connections.end(), [](const auto& c) { return c->IsClosed(); });
  }));
  for (SwarmDevice* seeder : {seeders[1], seeders[2]}) ConnectTorrents(*leecher, *seeder);

  ASSERT_TRUE(WaitUntilComplete(*leecher));
  EXPECT_TRUE(ReadDownloadFile(*leecher) == content_) << "the download file differs from the seeders' file";
  ASSERT_TRUE(log.WaitFor("]: torrent finished "));
  uint64_t failures = 0;
  OnCore([&] { failures = leecher->torrent->hash_failures; });
  EXPECT_GE(failures, 1u);
  EXPECT_EQ(CountSwarmLines(log, "*** PIECE 3 FAILED HASH CHECK"), failures);
  EXPECT_EQ(CountSwarmLines(log, "FAILED HASH CHECK"), failures);
  // Message 21 went at most once per failure, to the one seeder that
  // supplied the piece: a piece hashed after that seeder left is told to
  // no one.
  const size_t told = CountSwarmLines(log, "sending bad piece 3 to peer");
  EXPECT_GE(told, 1u);
  EXPECT_LE(told, failures);
  EXPECT_EQ(CountSwarmLines(log, "]: torrent finished "), 1u);
  OnCore([&] {
    EXPECT_EQ(leecher->torrent->have_bytes, content_.size());
    EXPECT_EQ(leecher->torrent->wasted_bytes, failures * piece_length);
    // The damaged seeder checked the piece on its own disk and found it bad.
    EXPECT_NE(damaged.torrent->error, nullptr);
  });
}

}  // namespace
}  // namespace zuza
