// The global file storage answering a lookup from a real copy: a real
// storage.db row, a real folder with its files controller, job queue, disk
// workers and worker pool on the real core thread, found and read through
// the manager's folder views, and a stand-in for the torrent that asked,
// which holds itself until its callback answers false.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "content_index/global_file_storage.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "crypto/hash.h"
#include "entries/vavo_file_entry.h"
#include "files/disk_buffer.h"
#include "files_controller/local_changes_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "manager/folder_views.h"
#include "transfer/test_transfer.h"

namespace zuza {

namespace {

constexpr uint64_t kCopyBlock = 16384;
constexpr uint64_t kCopyFolderId = 42;

std::string CopyBytes(uint64_t size, uint8_t seed) {
  std::string bytes(size, '\0');
  for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + seed + i / 4096) % 253);
  return bytes;
}

struct CopyBlock {
  uint64_t offset = 0;
  bool has_data = false;
  std::string bytes;
  ByteVector hash;
  int32_t error = 0;
  bool on_core = false;
};

// What the torrent does with the answers, reduced to its bookkeeping: it
// takes a hold when it asks, wants blocks until the one that reaches the
// file's end, and lets the hold go with its false answer. Core thread only.
struct TorrentStandIn {
  uint64_t file_size = 0;
  int holds = 0;
  int releases = 0;
  int answers_after_release = 0;
  std::vector<CopyBlock> blocks;

  bool OnBlock(uint64_t offset, const std::shared_ptr<DiskBuffer>& data, const ByteVector& hash,
               int32_t error) {
    if (releases > 0) ++answers_after_release;
    CopyBlock block{offset, data != nullptr, {}, hash, error, IsOnMessageThread()};
    if (data) block.bytes.assign(reinterpret_cast<const char*>(data->data()), data->size());
    blocks.push_back(block);
    const bool more = data && error == 0 && offset + data->size() < file_size;
    if (!more) {
      --holds;
      ++releases;
    }
    return more;
  }
};

class GlobalStorageLocalCopyTest : public LocalChangesTest {
 protected:
  void SetUp() override {
    LocalChangesTest::SetUp();
    creator_.set_settings(root_settings_);
    // A transfer's tasks join the running core thread's list, under its lock.
    OnCore([&] {
      transfer_ = std::make_shared<TestTransfer>(creator_);
      transfer_->SetId(kCopyFolderId);
      transfer_->SetFilesController(folder_);
      transfers_.push_back(transfer_);
      storage_ = std::make_shared<GlobalFileStorage>(*root_settings_, disk_io_, views_);
    });
  }

  void TearDown() override {
    OnCore([&] { storage_->Stop(); });
    // Its jobs let go of it once they have run.
    WaitUntilOnCore([&] { return storage_.use_count() == 1; });
    OnCore([&] { storage_.reset(); });
    WaitUntilControllerIdle(*folder_);
    OnCore([&] {
      transfer_->SetFilesController(nullptr);
      transfers_.clear();
      transfer_.reset();
    });
    LocalChangesTest::TearDown();
  }

  // Looks the hash up as the torrent does; waits until the stand-in let go
  // of its hold and the folder's queue is idle.
  std::shared_ptr<TorrentStandIn> LookUp(const ByteVector& hash, uint64_t file_size) {
    auto torrent = std::make_shared<TorrentStandIn>();
    OnCore([&] {
      torrent->file_size = file_size;
      ++torrent->holds;
      storage_->LookupFile(
          hash, kCopyBlock,
          [torrent](uint64_t offset, std::shared_ptr<DiskBuffer> data, const ByteVector& block_hash,
                    int32_t error) { return torrent->OnBlock(offset, data, block_hash, error); });
    });
    WaitUntilOnCore([&] { return torrent->releases > 0; });
    WaitUntilControllerIdle(*folder_);
    return torrent;
  }

  ByteVector PieceHash(const std::string& bytes) {
    std::unique_ptr<BaseHash> hasher = folder_->GetFolderKey()->GetHashProvider().NewPieceHasher();
    hasher->Update(bytes.data(), bytes.size());
    return hasher->Final();
  }

  RunContext creator_{SettingsView(g_main_settings)};
  std::shared_ptr<TestTransfer> transfer_;
  FolderViews::TransferList transfers_;
  // The storage reads no torrents through the views.
  const std::shared_ptr<TorrentController> no_torrents_;
  FolderViews views_{transfers_, no_torrents_};
  std::shared_ptr<GlobalFileStorage> storage_;
};

// A row naming a complete copy in the folder, or one in its archive, is
// answered block by block from that file, in order, each block with the
// folder's hash of its bytes, on the core thread; the torrent's hold goes
// exactly once. A row whose entry holds other content answers not found.
TEST_F(GlobalStorageLocalCopyTest, AFoundCopyIsReadBlockByBlockToTheTorrent) {
  const uint64_t size = 2 * kCopyBlock + 1000;
  const std::string present = CopyBytes(size, 1);
  const std::string archived = CopyBytes(size, 2);
  VavoFileEntry* entry = AddIndexed("copy.bin", present);
  ASSERT_NE(entry, nullptr);
  ByteVector present_hash;
  OnCore([&] { present_hash = entry->file_hash.ToBytes(); });
  dir_.MakeDirs("folder/.vavo/Archive");
  dir_.WriteFile("folder/.vavo/Archive/old.bin", archived);
  const ByteVector archived_hash(20, 0xa7);
  // The row points at the entry, whose content hash is another.
  const ByteVector other_hash(20, 0x3c);
  OnCore([&] {
    storage_->OnFileAdded(transfer_.get(), "copy.bin", present_hash, size);
    storage_->OnFileAdded(transfer_.get(), ".vavo/Archive/old.bin", archived_hash, size);
    storage_->OnFileAdded(transfer_.get(), "copy.bin", other_hash, size);
  });

  const struct {
    const char* name;
    ByteVector hash;
    const std::string* content;
  } cases[] = {
      {"present copy", present_hash, &present},
      {"archived copy", archived_hash, &archived},
      {"entry of other content", other_hash, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<TorrentStandIn> torrent = LookUp(c.hash, size);
    std::vector<CopyBlock> blocks;
    OnCore([&] {
      EXPECT_EQ(torrent->holds, 0);
      EXPECT_EQ(torrent->releases, 1);
      EXPECT_EQ(torrent->answers_after_release, 0);
      blocks = torrent->blocks;
    });
    if (!c.content) {
      ASSERT_EQ(blocks.size(), 1u);
      EXPECT_EQ(blocks[0].offset, 0u);
      EXPECT_FALSE(blocks[0].has_data);
      EXPECT_TRUE(blocks[0].hash.empty());
      EXPECT_EQ(blocks[0].error, 0);
      continue;
    }
    ASSERT_EQ(blocks.size(), 3u);
    for (size_t i = 0; i < blocks.size(); ++i) {
      SCOPED_TRACE(i);
      const std::string expected = c.content->substr(i * kCopyBlock, kCopyBlock);
      EXPECT_EQ(blocks[i].offset, i * kCopyBlock);
      EXPECT_EQ(blocks[i].error, 0);
      EXPECT_TRUE(blocks[i].on_core);
      EXPECT_EQ(blocks[i].bytes.size(), expected.size());
      EXPECT_TRUE(blocks[i].bytes == expected);
      EXPECT_EQ(blocks[i].hash, PieceHash(expected));
    }
  }
}

// The copy vanished after its row was read: the torrent hears the open's
// error, with no block, and lets go once.
TEST_F(GlobalStorageLocalCopyTest, AnArchivedCopyThatVanishedAnswersItsError) {
  const ByteVector hash(20, 0x51);
  OnCore([&] { storage_->OnFileAdded(transfer_.get(), ".vavo/Archive/gone.bin", hash, 100); });
  const std::shared_ptr<TorrentStandIn> torrent = LookUp(hash, 100);
  OnCore([&] {
    ASSERT_EQ(torrent->blocks.size(), 1u);
    EXPECT_FALSE(torrent->blocks[0].has_data);
    EXPECT_EQ(torrent->blocks[0].error, ENOENT);
    EXPECT_EQ(torrent->releases, 1);
  });
}

}  // namespace

}  // namespace zuza
