// A device that knows a file only by its info hash and content hash, with
// no metadata in its store, fetches the metadata from a seeding device over
// the peer wire's metadata exchange, checks it against the content hash,
// and then downloads the file: real torrents and connections at both ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "hashing/torrent_hasher.h"
#include "hashing/torrent_layout.h"
#include "settings/settings_values.h"
#include "support/capture_log.h"
#include "torrent/torrent_swarm_fixture.h"

namespace zuza {
namespace {

class TorrentSwarmMetadataTest : public TorrentSwarmTest {
 protected:
  TorrentSwarmMetadataTest() { g_main_settings.max_torrent_metadata_size.store(128); }
  ~TorrentSwarmMetadataTest() override { g_main_settings.max_torrent_metadata_size.store(saved_limit_); }

  // The file's metadata and content hash as the seeder's hashing made them;
  // the folder key is the same on every device.
  void HashContent(SwarmDevice& device) {
    OnCore([&] {
      const uint64_t piece_length = PieceLengthFromCount(content_.size(), pieces_);
      TorrentHasher hasher(device.settings, device.files->GetFolderKey(), content_.size(), piece_length);
      std::vector<uint8_t> bytes(content_.begin(), content_.end());
      ASSERT_TRUE(hasher.HashChunk(std::span<uint8_t>(bytes), 0));
      ASSERT_EQ(hasher.GetPieceCount(), pieces_);
      ASSERT_TRUE(hasher.BuildPieceDictionary(&metadata_, &file_hash_));
    });
  }

  // The seeder holds the file and its metadata; the leecher holds neither
  // and waits for the metadata from peers.
  TestTorrentFile* AddHashedTorrent(SwarmDevice& device, bool seed) {
    if (seed) {
      std::ofstream out(device.dir.path() + "/" + kSwarmPath, std::ios::binary);
      out.write(content_.data(), static_cast<std::streamsize>(content_.size()));
    }
    OnCore([&] {
      VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(
          *device.files->GetFolderKey(), PathVector(kSwarmPath), device.files->GetRootPath(),
          std::span<const uint8_t>(file_hash_.data(), file_hash_.size()), pieces_,
          static_cast<int64_t>(content_.size()), EntryType::kFile);
      entry.state = EntryState::kCreated;
      VavoFileEntry* inserted = device.files->InsertEntry(entry);
      ASSERT_NE(inserted, nullptr);
      if (seed) inserted->UpdateHavePieces(pieces_, std::nullopt);
      auto torrent = std::make_unique<TestTorrentFile>(device.settings, *device.files->GetRunContext());
      torrent->SetState(seed ? BaseTorrentFile::State::kSeed : BaseTorrentFile::State::kLoad);
      torrent->InitDownload(inserted, device.files, nullptr, nullptr);
      if (seed) {
        torrent->metadata = metadata_;
        ASSERT_TRUE(torrent->ApplyMetadata());
        for (uint64_t piece = 0; piece < torrent->piece_count; ++piece) {
          if (!TestPieceBit(torrent->have_bits, piece)) torrent->SetHave(piece);
        }
      } else {
        ASSERT_TRUE(torrent->ApplyMetadata());
        ASSERT_NE(torrent->flags & TorrentFile::kMetadataWanted, 0);
        torrent->ChangeState(BaseTorrentFile::State::kRecMetadata);
        HoldLeecher(device, *torrent);
        std::filesystem::create_directories(
            std::filesystem::path(torrent->storage->GetPath(FileStorageFileType::kSuffix)).parent_path());
      }
      device.torrent = torrent.get();
      device.torrents->AddTorrent(std::move(torrent));
    });
    return device.torrent;
  }

  ByteVector metadata_;
  ByteVector file_hash_;
  const int32_t saved_limit_ = g_main_settings.max_torrent_metadata_size.load();
};

TEST_F(TorrentSwarmMetadataTest, LeecherWithoutMetadataFetchesItFromTheSeederAndThenTheFile) {
  CaptureLog log;
  // 1024 pieces: the metadata needs two blocks.
  MakeContent(16 * 1024 * 1024, 1024, 23);
  SwarmDevice* leecher = AddDevice();
  SwarmDevice* seeder = AddDevice();
  HashContent(*seeder);
  ASSERT_FALSE(file_hash_.empty());
  TestTorrentFile* seeding = AddHashedTorrent(*seeder, true);
  TestTorrentFile* fetching = AddHashedTorrent(*leecher, false);
  uint64_t info_length = 0;
  OnCore([&] {
    info_length = seeding->info_length;
    EXPECT_EQ(fetching->info_length, 0u);
    EXPECT_TRUE(fetching->metadata.empty());
  });
  ASSERT_GT(info_length, TorrentFile::kMetadataBlockSize);
  ASSERT_LE(info_length, 2 * TorrentFile::kMetadataBlockSize);

  ConnectTorrents(*leecher, *seeder);
  ASSERT_TRUE(log.WaitFor("]: finished receiving metadata"));
  OnCore([&] {
    EXPECT_NE(fetching->flags & TorrentFile::kHasMetadata, 0);
    EXPECT_EQ(fetching->info_length, info_length);
    EXPECT_EQ(fetching->metadata, seeding->metadata);
    EXPECT_EQ(fetching->file_hash, file_hash_);
  });
  EXPECT_TRUE(log.Contains("] Got metadata 0/2"));
  EXPECT_TRUE(log.Contains("] Got metadata 1/2"));
  EXPECT_TRUE(log.Contains("] Got request for metadata which I have 1/2"));

  ASSERT_TRUE(WaitUntilComplete(*leecher));
  EXPECT_TRUE(ReadDownloadFile(*leecher) == content_) << "the download file differs from the seeder's file";
  EXPECT_FALSE(log.Contains("FAILED HASH CHECK"));
}

}  // namespace
}  // namespace zuza
