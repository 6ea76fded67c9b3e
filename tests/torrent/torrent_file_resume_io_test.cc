// A resumed piece whose every chunk was stored is read back from the real
// suffix file and hashed on the worker pool at once, as a downloaded piece
// would be; one with a chunk missing waits for peers.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "file_jobs/partial_download_store.h"
#include "torrent/download_chunks.h"
#include "torrent/file_storage.h"
#include "torrent/torrent_io_job_fixture.h"

namespace zuza {
namespace {

using State = BaseTorrentFile::State;

class TorrentResumeIoTest : public TorrentIoJobTest {};

TEST_F(TorrentResumeIoTest, AStoredWholePieceIsHashedAtOnce) {
  constexpr uint64_t kPiece = 65536;
  std::unique_ptr<TestTorrentFile> torrent;
  OnCore([&] {
    VavoFileEntry* file = AddTreeFile("whole.bin", std::vector<uint8_t>(20, 0xAB), 3, 3 * kPiece);
    ASSERT_TRUE(file->UpdateHavePieces(1, std::vector<uint8_t>{0x04}));
    torrent =
        std::make_unique<TestTorrentFile>(folder_->settings(), RunContext(SettingsView(g_main_settings)));
    torrent->worker_pool = pool_;
    torrent->InitDownload(file, folder_, nullptr, nullptr);
    ASSERT_EQ(torrent->have_count, 1u);
    folder_->GetPartialPieceStore()->Store(file, VavoFileEntryRef(file),
                                           {{.piece = 0, .chunk_size = 16384, .chunks = {0, 1, 2, 3}},
                                            {.piece = 1, .chunk_size = 16384, .chunks = {0, 1, 2}}});
  });
  ASSERT_TRUE(torrent);
  const std::filesystem::path suffix = torrent->storage->GetPath(FileStorageFileType::kSuffix);
  std::filesystem::create_directories(suffix.parent_path());
  WriteContents(suffix, std::string(2 * kPiece, 'z'));
  OnCore([&] {
    RecheckResult result;
    result.suffix_exists = true;
    torrent->OnRecheckCompleted(std::move(result));
    EXPECT_EQ(torrent->state, State::kDownload);
    ASSERT_EQ(torrent->partial_pieces.size(), 2u);
    EXPECT_EQ(torrent->partial_pieces[0]->unrequested, 0u);
    EXPECT_EQ(torrent->partial_pieces[1]->unrequested, 1u);
    // Only the whole piece is read (and then hashed); the read holds the
    // torrent.
    EXPECT_EQ(torrent->GetRefCount(), 1);
  });
  EXPECT_TRUE(WaitOnCore([&] { return torrent->GetRefCount() == 0; }));
  Drop(torrent);
}

}  // namespace
}  // namespace zuza
