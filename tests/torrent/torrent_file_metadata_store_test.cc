// Metadata from peers on a real folder with its database and core thread:
// the last block posts the loaded notice, the core thread applies the
// metadata, and the folder stores it under the file's content hash.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>

#include "base/bytevector.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "core/run_context.h"
#include "database/vavo_db.h"
#include "hashing/torrent_hasher.h"
#include "settings/settings_values.h"
#include "torrent/base_torrent_fixture.h"
#include "torrent/torrent_file_fixture.h"

namespace zuza {
namespace {

class TorrentFileMetadataStoreTest : public BaseTorrentTest {
 protected:
  TorrentFileMetadataStoreTest() { g_main_settings.max_torrent_metadata_size.store(128); }
  ~TorrentFileMetadataStoreTest() override { g_main_settings.max_torrent_metadata_size.store(saved_limit_); }

  const int32_t saved_limit_ = g_main_settings.max_torrent_metadata_size.load();
};

TEST_F(TorrentFileMetadataStoreTest, LastBlockLeadsToStoredMetadataOnCoreThread) {
  constexpr uint64_t kSize = 5000;
  ByteVector bytes(kSize);
  for (uint64_t i = 0; i < kSize; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  ByteVector metadata;
  ByteVector file_hash;
  TorrentHasher hasher(folder_->settings(), folder_->GetFolderKey(), kSize, 1024);
  ASSERT_TRUE(hasher.HashChunk(std::span<uint8_t>(bytes.data(), bytes.size()), 0));
  ASSERT_TRUE(hasher.BuildPieceDictionary(&metadata, &file_hash));
  BencEntity parsed;
  BencSpan span;
  const uint8_t* end = metadata.data() + metadata.size();
  ASSERT_EQ(ParseBencodedWithSpan(metadata.data(), &parsed, end, "info", &span), end);
  const ByteVector info(span.begin, static_cast<size_t>(span.end - span.begin));
  ASSERT_LE(info.size(), TorrentFile::kMetadataBlockSize);

  std::unique_ptr<TestTorrentFile> torrent;
  OnCore([&] {
    torrent =
        std::make_unique<TestTorrentFile>(folder_->settings(), RunContext(SettingsView(g_main_settings)));
    torrent->InitDownload(AddTreeFile("stored.bin", file_hash, 5, kSize), folder_, nullptr, nullptr);
    ASSERT_TRUE(torrent->ApplyMetadata());
    torrent->ChangeState(BaseTorrentFile::State::kRecMetadata);
    ASSERT_TRUE(torrent->SetMetadataSize(info.size()));
    uint64_t block = 9;
    ASSERT_EQ(torrent->PickMetadataBlocks(std::span<uint64_t>(&block, 1)), 1u);
    torrent->OnMetadataBlock(block, info);
    // Applied only once the block's handler has returned.
    EXPECT_EQ(torrent->flags & TorrentFile::kHasMetadata, 0);
    EXPECT_EQ(torrent->GetRefCount(), 1);
  });
  SyncWithMessageThread();
  // The recheck the metadata starts holds the torrent until it is done.
  ASSERT_TRUE(WaitOnCore([&] { return torrent->GetRefCount() == 0; }));
  OnCore([&] {
    EXPECT_NE(torrent->flags & TorrentFile::kHasMetadata, 0);
    // No suffix file and no global storage to copy from: the download
    // follows the recheck.
    EXPECT_EQ(torrent->state, BaseTorrentFile::State::kDownload);
    VavoDb* database = folder_->GetDatabase();
    ASSERT_NE(database, nullptr);
    const PendingMetaLookup lookup = database->GetPendingMeta(file_hash);
    EXPECT_EQ(lookup.missing ? database->LoadMeta(file_hash) : lookup.data, metadata);
    torrent.reset();
  });
}

}  // namespace
}  // namespace zuza
