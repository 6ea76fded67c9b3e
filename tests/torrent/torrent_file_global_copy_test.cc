// A fresh torrent filled from a copy that another folder of this device
// holds: the real global file storage with its storage.db, the other folder's
// real files controller reading the copy block by block, and the torrent
// checking each block against its piece hashes and putting the file in place.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "content_index/global_file_storage.h"
#include "core/run_context.h"
#include "crypto/hash.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/read_file_block_job.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "support/capture_log.h"
#include "torrent/file_storage.h"
#include "torrent/torrent_io_job_fixture.h"
#include "transfer/test_transfer.h"

namespace zuza {
namespace {

using State = BaseTorrentFile::State;

constexpr uint64_t kGlobalCopyPiece = 16384;
constexpr uint64_t kOtherFolderId = 77;

std::string GlobalCopyBytes(uint64_t size) {
  std::string bytes(size, '\0');
  for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 997) % 251);
  return bytes;
}

class TorrentGlobalCopyTest : public TorrentIoJobTest {
 protected:
  void SetUp() override {
    TorrentIoJobTest::SetUp();
    other_root_ = dir_.MakeDirs("other");
    other_ = NewController();
    InitNewFolder(*other_, other_root_);
    WaitUntilControllerIdle(*other_);
    creator_.set_settings(root_settings_);
    // A transfer's tasks join the running core thread's list, under its lock.
    OnCore([&] {
      transfer_ = std::make_unique<TestTransfer>(creator_);
      transfer_->SetId(kOtherFolderId);
      transfer_->SetFilesController(other_);
      storage_ = std::make_shared<GlobalFileStorage>(*root_settings_, disk_io_, folders_);
    });
  }

  void TearDown() override {
    OnCore([&] { storage_->Stop(); });
    WaitUntilOnCore([&] { return storage_.use_count() == 1; });
    OnCore([&] { storage_.reset(); });
    WaitUntilControllerIdle(*other_);
    OnCore([&] {
      transfer_->SetFilesController(nullptr);
      transfer_.reset();
    });
    TorrentIoJobTest::TearDown();
  }

  // A complete file of the other folder whose entry carries the content
  // hash, listed in the storage under that hash.
  void AddOtherCopy(const std::string& name, const std::string& contents, const ByteVector& hash) {
    dir_.WriteFile("other/" + name, contents);
    OnCore([&] {
      VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(
          *other_->GetFolderKey(), PathVector(name), other_root_, hash, 1, static_cast<int64_t>(contents.size()),
          EntryType::kFile);
      entry.state = EntryState::kCreated;
      entry.have_pieces = entry.total_pieces;
      entry.SetFlag(VavoFileEntry::kExistsOnDisk, true);
      ASSERT_NE(other_->InsertEntry(entry), nullptr);
      storage_->OnFileAdded(transfer_.get(), name, hash, contents.size());
    });
  }

  ByteVector PieceHashOf(std::string_view bytes) const {
    std::unique_ptr<BaseHash> hasher = folder_->GetFolderKey()->GetHashProvider().NewPieceHasher();
    hasher->Update(bytes.data(), bytes.size());
    return hasher->Final();
  }

  // The other folder as the storage reads it: its copies are read by its
  // files controller.
  class OtherFolder : public IndexedFolders {
   public:
    explicit OtherFolder(TorrentGlobalCopyTest& test) : test_(test) {}
    Folder DescribeForIndex(const BaseTransfer& /*folder*/) const override {
      return {.id = kOtherFolderId, .transfer_job = false, .deduplication = true};
    }
    bool ReadCopy(uint64_t folder_id, const std::string& path, const ByteVector& hash, uint64_t block_size,
                  GlobalStorageLookup::LookupCallback callback) override {
      return folder_id == kOtherFolderId &&
             ReadLocalCopy(*test_.other_, path, hash, block_size, std::move(callback));
    }

   private:
    TorrentGlobalCopyTest& test_;
  };

  std::string other_root_;
  std::shared_ptr<VavoFilesController> other_;
  OtherFolder folders_{*this};
  RunContext creator_{SettingsView(g_main_settings)};
  std::unique_ptr<TestTransfer> transfer_;
  std::shared_ptr<GlobalFileStorage> storage_;
};

TEST_F(TorrentGlobalCopyTest, ACopyInAnotherFolderFillsAFreshTorrent) {
  const uint64_t size = 2 * kGlobalCopyPiece + 700;
  const std::string contents = GlobalCopyBytes(size);
  std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent("wanted.bin", static_cast<int64_t>(size), kGlobalCopyPiece);
  uint64_t pieces = 0;
  ByteVector content_hash;
  OnCore([&] {
    pieces = torrent->piece_count;
    content_hash = torrent->entry.file_hash.ToBytes();
    torrent->pieces.records.resize(pieces);
    for (uint64_t piece = 0; piece < pieces; ++piece) {
      torrent->pieces.records[piece].hash =
          PieceHashOf(std::string_view(contents).substr(piece * kGlobalCopyPiece, kGlobalCopyPiece));
    }
    torrent->global_storage = storage_;
  });
  AddOtherCopy("copy.bin", contents, content_hash);

  CaptureLog log;
  OnCore([&] { torrent->ChangeState(State::kLookupLocalCopy); });

  ASSERT_TRUE(log.WaitFor("Finished post-download-work for entry "));
  ASSERT_TRUE(WaitOnCore([&] { return torrent->GetRefCount() == 0; }));
  EXPECT_TRUE(Contents(torrent->storage->GetPath(FileStorageFileType::kOriginal)) == contents);
  EXPECT_EQ(log.CountLines("]: file was found in global storage"), 1u);
  for (uint64_t piece = 0; piece < pieces; ++piece) {
    EXPECT_EQ(log.CountLines("]: piece " + std::to_string(piece) + " complete (gs)"), 1u) << piece;
  }
  OnCore([&] { EXPECT_EQ(torrent->have_count, pieces); });
  // The copy it came from is untouched.
  EXPECT_TRUE(Contents(other_root_ + "/copy.bin") == contents);
  Drop(torrent);
}

}  // namespace
}  // namespace zuza
