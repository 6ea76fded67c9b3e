// Lazy and forced indexing on a real folder: files indexed lazily carry no
// hash until indexing is forced, which marks them force_update and checks
// them on disk, in slices once a walk has handled enough of the tree.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/run_context.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/recording_torrent_controller.h"
#include "files_controller/local_changes_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

using Counter = VavoFilesController::ForceIndexCounter;

class ForceIndexingTest : public LocalChangesTest {
 protected:
  void SetUp() override {
    LocalChangesTest::SetUp();
    // New files found while indexing lazily are taken in without their hash.
    OnCore([&] { folder_->settings()->SetByIndex(kPreferNetOverDiskOperations, true); });
  }

  // A file on disk, indexed lazily: present, without a hash.
  VavoFileEntry* AddSkipped(const std::string& path) {
    dir_.WriteFile("folder/" + path, "contents of " + path);
    IndexItem(*folder_, Abs(path), EntryType::kFile);
    VavoFileEntry* entry = nullptr;
    OnCore([&] {
      entry = folder_->GetEntryByPath(path);
      ASSERT_NE(entry, nullptr) << path;
      EXPECT_TRUE(entry->file_hash.IsEmpty()) << path;
      EXPECT_TRUE(entry->IsPresentLocally(true)) << path;
    });
    return entry;
  }

  // A file the folder has but this device does not hold, without a hash.
  void AddMissing(const std::string& path) {
    OnCore([&] {
      VavoFileEntry entry =
          VavoFileEntry::ConstructForPath(*folder_->GetFolderKey(), PathVector(path), root_, EntryType::kFile);
      entry.state = EntryState::kCreated;
      ASSERT_NE(folder_->InsertEntry(entry), nullptr);
    });
  }

  bool Hashed(const std::string& path) { return !TreeEntryCopy(*folder_, path).file_hash.IsEmpty(); }
  bool Marked(const std::string& path) {
    return TreeEntryCopy(*folder_, path).HasFlag(VavoFileEntry::kForceUpdate);
  }
  int32_t Pending() {
    int32_t pending = -1;
    OnCore([&] { pending = folder_->GetForceIndexingPending(); });
    return pending;
  }
};

TEST_F(ForceIndexingTest, LazyIndexingOffHashesEveryPresentFileWithoutAHash) {
  AddSkipped("a.txt");
  AddIndexed("sub", "");
  AddSkipped("sub/b.txt");
  AddIndexed("hashed.txt", "already hashed");
  AddMissing("missing.txt");
  const EntryHash hashed_before = TreeEntryCopy(*folder_, "hashed.txt").file_hash;
  CaptureLog log;
  OnCore([&] { folder_->SetLazyIndexing(false); });
  WaitUntilControllerIdle(*folder_);
  EXPECT_TRUE(log.Contains("switch lazy indexing to 0, will index all skipped local files"));
  EXPECT_TRUE(Hashed("a.txt"));
  EXPECT_TRUE(Hashed("sub/b.txt"));
  EXPECT_FALSE(Marked("missing.txt"));
  EXPECT_FALSE(Hashed("missing.txt"));
  EXPECT_TRUE(TreeEntryCopy(*folder_, "hashed.txt").file_hash == hashed_before);

  // The same value again does nothing; on again touches no file.
  log.Clear();
  bool idle = false;
  OnCore([&] {
    folder_->SetLazyIndexing(false);
    EXPECT_FALSE(log.Contains("switch lazy indexing"));
    folder_->SetLazyIndexing(true);
    idle = folder_->IsQueueIdle();
    EXPECT_TRUE(folder_->IsLazyIndexing());
  });
  EXPECT_TRUE(idle);
  EXPECT_TRUE(log.Contains("switch lazy indexing to 1, will index all skipped local files"));
}

TEST_F(ForceIndexingTest, AWalkRechecksUpToItsSliceAndHandsTheRestToADeferredMessage) {
  AddSkipped("a.txt");
  AddSkipped("b.txt");
  AddSkipped("c.txt");
  // 100,000 entries: 5 % is 5,000, so the slice is 10,000 entries.
  OnCore([&] {
    VavoFileEntryTree& tree = folder_->GetTree();
    const FolderKey& key = *folder_->GetFolderKey();
    // In folders of a thousand, as a real folder holds them.
    char name[32];
    for (uint32_t i = 0; tree.GetNodeCount() - 1 < 100000; ++i) {
      const bool folder = i % 1001 == 0;
      if (folder) {
        std::snprintf(name, sizeof(name), "d%03u", i / 1001);
      } else {
        std::snprintf(name, sizeof(name), "d%03u/f%04u", i / 1001, i % 1001);
      }
      VavoFileEntry entry = VavoFileEntry::ConstructForPath(key, PathVector(name), root_,
                                                            folder ? EntryType::kFolder : EntryType::kFile);
      entry.state = EntryState::kCreated;
      VavoFileEntry* added = tree.AddEntry(entry);
      ASSERT_NE(added, nullptr);
      added->SetFlag(VavoFileEntry::kChanged, false);
    }
    EXPECT_EQ(tree.GetNodeCount() - 1, 100000u);
  });
  CaptureLog log;
  // Exactly a slice handled so far: the entry is rechecked at once.
  OnCore([&] {
    ASSERT_TRUE(folder_->IsQueueIdle());
    Counter counter{10000, false, false};
    folder_->ForceIndexFile(folder_->GetEntryByPath("a.txt"), counter);
    EXPECT_EQ(counter.count, 10001u);
    EXPECT_FALSE(counter.stop);
    EXPECT_FALSE(folder_->IsQueueIdle());
    EXPECT_EQ(folder_->GetForceIndexingPending(), 0);
  });
  EXPECT_TRUE(log.Contains("will forcibly index file \"a.txt\""));
  WaitUntilControllerIdle(*folder_);
  EXPECT_TRUE(Hashed("a.txt"));

  // One more: the next slice goes to a message behind the queued work, and
  // while it waits an entry is only marked and counted.
  OnCore([&] {
    Counter counter{10001, false, false};
    folder_->ForceIndexFile(folder_->GetEntryByPath("b.txt"), counter);
    EXPECT_TRUE(counter.stop);
    EXPECT_EQ(counter.count, 10002u);
    EXPECT_EQ(folder_->GetForceIndexingPending(), 1);
    Counter next;
    folder_->ForceIndexFile(folder_->GetEntryByPath("c.txt"), next);
    EXPECT_EQ(next.count, 1u);
    EXPECT_FALSE(next.stop);
    EXPECT_EQ(folder_->GetForceIndexingPending(), 1);
    EXPECT_TRUE(folder_->IsQueueIdle());  // neither was checked on disk
    EXPECT_TRUE(folder_->GetEntryByPath("c.txt")->HasFlag(VavoFileEntry::kForceUpdate));
  });
  ASSERT_TRUE(log.WaitFor("will traverse all files to find entries with 'force_update'"));
  ASSERT_TRUE(log.WaitFor("traverse complete"));
  WaitUntilControllerIdle(*folder_);
  EXPECT_EQ(Pending(), 0);
  EXPECT_TRUE(Hashed("b.txt"));
  EXPECT_TRUE(Hashed("c.txt"));
  // Dropped before the controller ends, which would go through all of it.
  OnCore([&] {
    VavoFileEntryTree& tree = folder_->GetTree();
    char name[8];
    for (uint32_t folder = 0; folder * 1001 < 100000; ++folder) {
      std::snprintf(name, sizeof(name), "d%03u", folder);
      if (VavoNode* node = tree.FindNode(name)) tree.DeleteNode(node);
    }
  });
}

TEST_F(ForceIndexingTest, FilesThatCannotBeIndexedNowAreLeftAlone) {
  AddIndexed("dir", "");
  AddIndexed("hashed.txt", "already hashed");
  AddSkipped("marked.txt");
  AddMissing("missing.txt");
  // A file whose transfer is loaded: the torrent hashes it.
  AddSkipped("transferring.txt");
  const auto torrents = std::make_shared<RecordingTorrentController>();
  torrents->loaded.insert("transferring.txt");
  OnCore([&] {
    folder_->GetRunContext()->set_torrent_controller(torrents);
    folder_->GetEntryByPath("marked.txt")->SetFlag(VavoFileEntry::kForceUpdate, true);
  });
  CaptureLog log;
  OnCore([&] {
    Counter counter;
    counter.skip_marked = true;
    for (const char* path : {"missing.txt", "dir", "hashed.txt", "marked.txt", "transferring.txt"})
      folder_->ForceIndexFile(folder_->GetEntryByPath(path), counter);
    EXPECT_EQ(counter.count, 0u);
    EXPECT_TRUE(folder_->IsQueueIdle());
  });
  EXPECT_TRUE(log.Contains("won't forcibly index file \"missing.txt\" - doesn't exists locally"));
  EXPECT_TRUE(log.Contains(
      "won't forcibly index file \"transferring.txt\" - it has active torrent that will perform indexing"));
  EXPECT_FALSE(Marked("missing.txt"));
  EXPECT_FALSE(Marked("transferring.txt"));
  EXPECT_FALSE(log.Contains("will forcibly index file"));
  OnCore([&] { folder_->GetRunContext()->set_torrent_controller(nullptr); });
}

TEST_F(ForceIndexingTest, ASliceDroppedWithoutRunningStillTakesItsCountDown) {
  AddSkipped("a.txt");
  OnCore([&] {
    Counter counter{10001, false, false};
    folder_->ForceIndexFile(folder_->GetEntryByPath("a.txt"), counter);
    EXPECT_EQ(folder_->GetForceIndexingPending(), 1);
    // The message reaches a controller that takes no more work.
    folder_->Stop();
  });
  WaitUntilOnCore([&] { return folder_->GetForceIndexingPending() == 0; });
}

TEST_F(ForceIndexingTest, AKeyThatCannotWriteIndexesNothing) {
  std::shared_ptr<FolderKey> writable = UnmanagedFolderKey::Create(*VavoSecret::GenerateWithPrefixG());
  std::shared_ptr<FolderKey> read_only = UnmanagedFolderKey::Create(writable->GetSecret()->GetReadOnlyText());
  auto reader = NewController();
  const std::string root = dir_.MakeDirs("reader");
  InitNewFolder(*reader, root, read_only);
  WaitUntilControllerIdle(*reader);
  dir_.WriteFile("reader/a.txt", "contents");
  CaptureLog log;
  OnCore([&] {
    VavoFileEntry entry = VavoFileEntry::ConstructForPath(*read_only, PathVector("a.txt"), root, EntryType::kFile);
    entry.state = EntryState::kCreated;
    entry.SetFlag(VavoFileEntry::kExistsOnDisk, true);
    VavoFileEntry* added = reader->InsertEntry(entry);
    ASSERT_NE(added, nullptr);
    Counter counter;
    reader->ForceIndexFile(added, counter);
    reader->IndexSkippedFiles();
    EXPECT_EQ(counter.count, 0u);
    EXPECT_FALSE(added->HasFlag(VavoFileEntry::kForceUpdate));
    EXPECT_TRUE(reader->IsQueueIdle());
  });
  EXPECT_FALSE(log.Contains("forcibly index"));
}

}  // namespace

}  // namespace zuza
