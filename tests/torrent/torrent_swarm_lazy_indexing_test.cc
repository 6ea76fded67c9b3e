// A seeder whose file has no content hash yet serves it to a leecher over a
// real tunnel pair, both ends real torrents: the seeder hashes the blocks as
// they are read for the leecher, and once the last is hashed the leecher
// receives the entry with the new content hash and its metadata's size,
// adopts it, fetches the metadata, checks its blocks against it and puts the
// file in place, whichever of its last block and the entry comes first.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "crypto/hash.h"
#include "entries/vavo_file_entry.h"
#include "files/path_vector.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/torrent_swarm_fixture.h"

namespace zuza {
namespace {

size_t CountLazySwarmLines(const CaptureLog& log, const std::string& text) {
  const std::vector<std::string> lines = log.Lines();
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(text) != std::string::npos;
  }));
}

class LazySwarmTest : public TorrentSwarmTest {
 protected:
  // The entry the seeder sends announces its metadata's size, which the
  // leecher takes only below this limit.
  void SetUp() override {
    g_main_settings.max_torrent_metadata_size.store(4);
    TorrentSwarmTest::SetUp();
  }
  void TearDown() override {
    TorrentSwarmTest::TearDown();
    g_main_settings.max_torrent_metadata_size.store(saved_metadata_limit_);
  }
  const int32_t saved_metadata_limit_ = g_main_settings.max_torrent_metadata_size.load();

  // The device's torrent of the swarm's file, whose entry has no content
  // hash: the seeder holds the file and will hash it while serving, the
  // leecher downloads it with the block hashes in its table, as the fixture
  // gives every device.
  TestTorrentFile* AddHashlessTorrent(SwarmDevice& device, bool seed) {
    if (seed) {
      std::ofstream out(device.dir.path() + "/" + kSwarmPath, std::ios::binary);
      out.write(content_.data(), static_cast<std::streamsize>(content_.size()));
    }
    OnCore([&] {
      // The folder's own lazy indexing would hash the file itself rather
      // than let the peer reach the torrent.
      device.settings->SetByIndex(kLazyIndexing, false);
      VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(
          *device.files->GetFolderKey(), PathVector(kSwarmPath), device.files->GetRootPath(), {}, pieces_,
          static_cast<int64_t>(content_.size()), EntryType::kFile);
      entry.state = EntryState::kCreated;
      // Peers refuse an entry without a modification time.
      entry.mtime = 1700000000;
      VavoFileEntry* inserted = device.files->InsertEntry(entry);
      ASSERT_NE(inserted, nullptr);
      if (seed) inserted->UpdateHavePieces(pieces_, std::nullopt);
      auto torrent = std::make_unique<TestTorrentFile>(device.settings, *device.files->GetRunContext());
      torrent->InitDownload(inserted, device.files, nullptr, nullptr);
      // Both load without metadata: the seeder starts its indexing, the
      // leecher wants the metadata, which it can only fetch once the seeder
      // has made it.
      torrent->hash_required = true;
      ASSERT_TRUE(torrent->ApplyMetadata());
      torrent->SetState(seed ? BaseTorrentFile::State::kSeed : BaseTorrentFile::State::kDownload);
      if (!seed) {
        HoldLeecher(device, *torrent);
        std::filesystem::create_directories(
            std::filesystem::path(torrent->storage->GetPath(FileStorageFileType::kSuffix)).parent_path());
      }
      device.torrent = torrent.get();
      device.torrents->AddTorrent(std::move(torrent));
    });
    return device.torrent;
  }
};

TEST_F(LazySwarmTest, ALeecherOfAHashlessFileTakesItsContentHashFromTheSeederAndFinishes) {
  CaptureLog log;
  MakeContent(4 * 65536 + 1000, 5);
  SwarmDevice* leecher = AddDevice();
  SwarmDevice* seeder = AddDevice();
  TestTorrentFile* serving = AddHashlessTorrent(*seeder, true);
  TestTorrentFile* fetching = AddHashlessTorrent(*leecher, false);
  OnCore([&] {
    ASSERT_TRUE(serving->lazy_indexing);
    ASSERT_NE(serving->indexing_job, nullptr);
    EXPECT_TRUE(fetching->entry.file_hash.IsEmpty());
  });
  ConnectTorrents(*leecher, *seeder);

  // The leecher asks for every block from its start, which indexes it on the
  // seeder; the last one hashed sends the new entry over, which the leecher
  // adopts; only then can it ask for the metadata and finish.
  const std::string placed = ReadDownloadFile(*leecher);
  EXPECT_EQ(placed, content_);
  EXPECT_EQ(CountLazySwarmLines(log, "]: torrent finished "), 1u);
  ByteVector hashes;
  OnCore([&] {
    for (uint64_t piece = 0; piece < serving->piece_count; ++piece) {
      const uint64_t begin = piece * serving->piece_length;
      const std::string bytes =
          content_.substr(begin, std::min<uint64_t>(serving->piece_length, content_.size() - begin));
      const ByteVector digest = serving->key->GetHashProvider().NewPieceHasher()->Update(bytes.data(), bytes.size()).Final();
      hashes.Append(digest.data(), digest.size());
    }
  });
  OnCore([&] {
    EXPECT_FALSE(serving->lazy_indexing);
    EXPECT_EQ(serving->indexed_count, serving->piece_count);
    std::unique_ptr<BaseHash> digest = serving->key->GetHashProvider().NewMetadataHasher();
    digest->Update(hashes);
    const ByteVector content_hash = digest->Final();
    EXPECT_EQ(serving->entry.file_hash.ToBytes(), content_hash);
    EXPECT_EQ(fetching->info_length, serving->info_length);
    EXPECT_EQ(fetching->entry.file_hash.ToBytes(), content_hash);
    EXPECT_EQ(fetching->error, nullptr);
    EXPECT_GT(serving->bytes_uploaded, 0u);
  });
  EXPECT_EQ(CountLazySwarmLines(log, "]: last piece indexed"), 1u);
  EXPECT_EQ(CountLazySwarmLines(log, "]: finished receiving metadata"), 1u);
}

}  // namespace
}  // namespace zuza
