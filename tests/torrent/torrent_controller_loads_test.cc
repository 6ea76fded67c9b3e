// A folder's file loaded as a torrent through the process's torrent
// controller: the torrent is set up for the entry, starts loading its
// metadata from the folder database and joins the controller.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "settings/settings_values.h"
#include "torrent/base_torrent_fixture.h"
#include "torrent/scripted_global_storage.h"
#include "torrent/torrent_controller.h"
#include "torrent/torrent_file.h"

namespace zuza {
namespace {

class TorrentLoadTest : public BaseTorrentTest {
 protected:
  void SetUp() override {
    BaseTorrentTest::SetUp();
    OnCore([&] { folder_->GetRunContext()->set_torrent_controller(controller_); });
  }
  void TearDown() override {
    OnCore([&] {
      controller_->UnloadAll();
      controller_->Tick();
    });
    ASSERT_TRUE(WaitOnCore([&] {
      controller_->Tick();
      return controller_->GetTorrentCount() == 0;
    }));
    OnCore([&] { folder_->GetRunContext()->set_torrent_controller(torrents_); });
    BaseTorrentTest::TearDown();
  }

  std::shared_ptr<TorrentController> controller_ = std::make_shared<TorrentController>();
};

TEST_F(TorrentLoadTest, ADownloadWithoutStoredMetadataWaitsForItFromPeers) {
  BaseTorrentFile* loaded = nullptr;
  auto global = std::make_shared<ScriptedGlobalStorage>();
  OnCore([&] {
    controller_->SetGlobalStorage(global);
    const std::vector<uint8_t> hash(20, 0xAB);
    VavoFileEntry* entry = AddTreeFile("wanted.bin", hash, 4, 4096);
    ASSERT_NE(entry, nullptr);
    loaded = folder_->LoadTorrent(entry, TorrentKind::kTorrentFile, 0);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(controller_->GetTorrentCount(), 1u);
    EXPECT_EQ(controller_->FindTorrent(entry), loaded);
    EXPECT_EQ(loaded->GetKind(), TorrentKind::kTorrentFile);
    EXPECT_TRUE(loaded->hash_required);
    EXPECT_EQ(loaded->share_id, folder_->GetFolderKey()->GetKeyId());
    // Local copies are looked for in the process's storage; pieces in
    // progress are kept in the folder's store.
    EXPECT_EQ(static_cast<TorrentFile*>(loaded)->global_storage, global);
    EXPECT_EQ(static_cast<TorrentFile*>(loaded)->partial_store, folder_->GetPartialPieceStore());
    // The metadata is looked up in the folder database first.
    EXPECT_EQ(loaded->state, BaseTorrentFile::State::kLoad);
  });
  // Nothing stored for a file this device does not have: the metadata comes
  // from peers.
  ASSERT_TRUE(WaitOnCore([&] { return loaded->state == BaseTorrentFile::State::kRecMetadata; }));
  OnCore([&] {
    const auto* file = static_cast<const TorrentFile*>(loaded);
    EXPECT_NE(file->flags & TorrentFile::kMetadataWanted, 0);
    EXPECT_EQ(file->flags & TorrentFile::kHasMetadata, 0);
    EXPECT_FALSE(loaded->removed);
  });
}

}  // namespace
}  // namespace zuza
