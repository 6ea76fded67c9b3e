// A torrent loading its metadata from a real folder: the metadata store's
// queue answers at once, a stored row comes through the metadata job on the
// disk worker, an entry without a file hash gets its partial metadata, and
// the files controller's verdict decides whether the torrent goes on. Also
// when this device may build the metadata itself.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/bytevector.h"
#include "database/vavo_db.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "support/capture_log.h"
#include "support/fixed_bytes.h"
#include "support/scoped_log_mask.h"
#include "torrent/test_torrent.h"

namespace zuza {
namespace {

ByteVector LoadTestBytes(const std::string& text) {
  return ByteVector(text.data(), text.size());
}

class TorrentMetadataLoadTest : public FilesControllerDbTest {
 protected:
  void SetUp() override {
    FilesControllerDbTest::SetUp();
    folder_ = NewController();
    root_ = dir_.MakeDirs("root");
    InitNewFolder(*folder_, root_);
    OnCore([&] { folder_->SetListener(&listener_); });
    WaitUntilControllerIdle(*folder_);
  }

  void TearDown() override {
    // Whatever a test left queued ends before its torrents go.
    WaitUntilControllerIdle(*folder_);
    OnCore([&] { torrents_.clear(); });
    FilesControllerDbTest::TearDown();
  }

  // A file entry of the folder's tree at name; held here when present.
  // Without a hash it has no file hash and carries a signature of its own.
  VavoFileEntry* AddEntry(const std::string& name, const ByteVector& hash, bool present) {
    VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(
        *folder_->GetFolderKey(), PathVector(name), folder_->GetRootPath(), hash, 3, 3000, EntryType::kFile);
    entry.state = EntryState::kCreated;
    entry.SetSig(FilledBytes<VavoFileEntry::kSignatureSize>(0x5c));
    VavoFileEntry* added = folder_->GetTree().AddEntry(entry);
    if (added && present) added->UpdateHavePieces(3, std::nullopt);
    return added;
  }

  TestTorrent* NewTorrent(VavoFileEntry* entry) {
    auto torrent = std::make_unique<TestTorrent>(folder_->settings());
    torrent->InitFromEntry(entry, folder_, nullptr);
    torrents_.push_back(std::move(torrent));
    return torrents_.back().get();
  }

  void SaveStore() {
    OnCore([&] { folder_->SaveFiles(true, false); });
  }

  std::string root_;
  std::shared_ptr<VavoFilesController> folder_;
  RecordingFilesControllerListener listener_;
  std::vector<std::unique_ptr<TestTorrent>> torrents_;
  const ByteVector hash_ = LoadTestBytes(std::string(20, '\x61'));
};

// Metadata still queued for saving is taken at once: the torrent goes to
// LOAD and, through the base ApplyMetadata, to LOADED, and is told.
TEST_F(TorrentMetadataLoadTest, QueuedMetadataIsTakenAtOnce) {
  ScopedLogMask mask(0xFFFFFFFF);
  CaptureLog log;
  OnCore([&] {
    ASSERT_TRUE(folder_->GetDatabase()->AddMeta(hash_, LoadTestBytes("queued metadata")));
    TestTorrent* torrent = NewTorrent(AddEntry("a.bin", hash_, true));
    torrent->LoadMetadata();
    EXPECT_EQ(torrent->metadata, LoadTestBytes("queued metadata"));
    EXPECT_TRUE(torrent->partial_metadata.empty());
    EXPECT_EQ(torrent->state, BaseTorrentFile::State::kLoaded);
    EXPECT_EQ(torrent->metadata_loaded, 1);
    EXPECT_TRUE(torrent->remove_reasons.empty());
    EXPECT_EQ(torrent->fs_refs, 0);
    EXPECT_TRUE(folder_->IsQueueIdle());
  });
  EXPECT_TRUE(log.Contains("change state from \"INVALID\" to \"LOAD\""));
  EXPECT_TRUE(log.Contains("change state from \"LOAD\" to \"LOADED\""));
}

// A saved row is read by the metadata job, which holds the torrent until it
// is done; the torrent is told on the core thread.
TEST_F(TorrentMetadataLoadTest, StoredMetadataComesThroughTheJob) {
  OnCore([&] { ASSERT_TRUE(folder_->GetDatabase()->AddMeta(hash_, LoadTestBytes("stored metadata"))); });
  SaveStore();
  TestTorrent* torrent = nullptr;
  OnCore([&] {
    ASSERT_TRUE(folder_->GetDatabase()->GetPendingMeta(hash_).missing);
    torrent = NewTorrent(AddEntry("a.bin", hash_, true));
    torrent->LoadMetadata();
    EXPECT_EQ(torrent->state, BaseTorrentFile::State::kLoad);
    EXPECT_TRUE(torrent->metadata.empty());
    EXPECT_EQ(torrent->fs_refs, 1);
  });
  ASSERT_NE(torrent, nullptr);
  WaitUntilOnCore([&] { return torrent->metadata_loaded == 1 && torrent->fs_refs == 0; });
  OnCore([&] {
    EXPECT_EQ(torrent->metadata, LoadTestBytes("stored metadata"));
    EXPECT_EQ(torrent->state, BaseTorrentFile::State::kLoaded);
    EXPECT_TRUE(torrent->remove_reasons.empty());
  });
}

// An entry without a file hash gets the partial metadata of its own
// version, queued or stored; it goes to partial_metadata.
TEST_F(TorrentMetadataLoadTest, PartialMetadataOfTheEntryVersion) {
  for (const bool saved : {false, true}) {
    SCOPED_TRACE(saved ? "stored" : "queued");
    const std::string name = saved ? "stored.bin" : "queued.bin";
    TestTorrent* torrent = nullptr;
    OnCore([&] {
      VavoFileEntry* entry = AddEntry(name, ByteVector(), false);
      ASSERT_NE(entry, nullptr);
      ASSERT_TRUE(folder_->GetDatabase()->AddPartialMeta(entry->GetPathHash(), entry->GetSig(),
                                                         LoadTestBytes("partial of " + name)));
      torrent = NewTorrent(entry);
    });
    ASSERT_NE(torrent, nullptr);
    if (saved) SaveStore();
    OnCore([&] { torrent->LoadMetadata(); });
    WaitUntilOnCore([&] { return torrent->metadata_loaded == 1 && torrent->fs_refs == 0; });
    OnCore([&] {
      EXPECT_EQ(torrent->partial_metadata, LoadTestBytes("partial of " + name));
      EXPECT_TRUE(torrent->metadata.empty());
      EXPECT_TRUE(torrent->remove_reasons.empty());
    });
  }
}

// Nothing stored: a file of another device goes on to fetch it; a file held
// here is hashed again and the torrent removed.
TEST_F(TorrentMetadataLoadTest, MissingMetadataGoesToTheVerdict) {
  struct Case {
    const char* what;
    bool present;
    int loaded;
    std::vector<std::string> reasons;
  };
  const Case cases[] = {
      {"remote", false, 1, {}},
      {"present", true, 0, {"metadata not loaded"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureLog log;
    TestTorrent* torrent = nullptr;
    OnCore([&] {
      torrent = NewTorrent(AddEntry(std::string(c.what) + ".bin", hash_, c.present));
      torrent->LoadMetadata();
    });
    ASSERT_NE(torrent, nullptr);
    WaitUntilOnCore(
        [&] { return torrent->fs_refs == 0 && (torrent->metadata_loaded + torrent->removed) > 0; });
    WaitUntilControllerIdle(*folder_);
    OnCore([&] {
      EXPECT_EQ(torrent->metadata_loaded, c.loaded);
      EXPECT_EQ(torrent->remove_reasons, c.reasons);
    });
    EXPECT_EQ(log.Contains("LoadTorrent: wrong number of pieces 3 for file"), c.present);
  }
}

// A torrent removed while the job runs takes nothing from it.
TEST_F(TorrentMetadataLoadTest, RemovedWhileLoadingIgnoresTheResult) {
  OnCore([&] { ASSERT_TRUE(folder_->GetDatabase()->AddMeta(hash_, LoadTestBytes("stored metadata"))); });
  SaveStore();
  TestTorrent* torrent = nullptr;
  OnCore([&] {
    torrent = NewTorrent(AddEntry("a.bin", hash_, true));
    torrent->LoadMetadata();
    torrent->Remove("unload");
  });
  ASSERT_NE(torrent, nullptr);
  WaitUntilOnCore([&] { return torrent->fs_refs == 0; });
  WaitUntilControllerIdle(*folder_);
  OnCore([&] {
    EXPECT_TRUE(torrent->metadata.empty());
    EXPECT_EQ(torrent->metadata_loaded, 0);
    EXPECT_EQ(torrent->state, BaseTorrentFile::State::kLoad);
    EXPECT_EQ(torrent->remove_reasons, std::vector<std::string>{"unload"});
  });
}

// Only the entry's owner builds metadata, and in a folder that transfers
// files in turns only when the file must be hashed.
TEST_F(TorrentMetadataLoadTest, CanCreateMetadataAnswers) {
  ScopedLogMask mask(0xFFFFFFFF);
  struct Case {
    const char* what;
    bool owner;
    bool continuous;
    bool hash_required;
    bool answer;
    const char* line;
  };
  const Case cases[] = {
      {"another device's file", false, true, true, false, "won't create metadata as we're not a file owner"},
      {"in turns, no hash required", true, false, false, false,
       "won't create metadata in non-continuous transfer for file, no hash required"},
      {"in turns, hash required", true, false, true, true, nullptr},
      {"continuous", true, true, false, true, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureLog log;
    OnCore([&] {
      folder_->SetFilesLimitExempt(c.continuous);
      ASSERT_EQ(folder_->IsContinuousFileTransfer(), c.continuous);
      VavoFileEntry* entry = AddEntry("own" + std::to_string(n++) + ".bin", hash_, true);
      ASSERT_NE(entry, nullptr);
      if (!c.owner) entry->owner = PeerOf(9);
      TestTorrent* torrent = NewTorrent(entry);
      torrent->hash_required = c.hash_required;
      EXPECT_EQ(torrent->CanCreateMetadata(), c.answer);
    });
    if (c.line) {
      EXPECT_TRUE(log.Contains(c.line));
    } else {
      EXPECT_FALSE(log.Contains("won't create metadata"));
    }
  }
}

}  // namespace
}  // namespace zuza
