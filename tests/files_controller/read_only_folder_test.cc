// A read-only folder on real files with real databases and the real core
// thread: what file-system events on this device's disk lead to, through
// the indexing and the jobs the strategy queues.

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "entries/entry_hash.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "file_jobs/files_controller_strategy.h"
#include "files/vavo_file_info.h"
#include "files_controller/local_changes_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/file_checks.h"

namespace zuza {

namespace {

void SetFolderTestMTime(const std::string& path, int64_t seconds) {
  const timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

class ReadOnlyFolderTest : public LocalChangesTest {
 protected:
  void SetUp() override {
    FilesControllerDbTest::SetUp();
    root_ = dir_.MakeDirs("folder");
    StartFolder(ReadOnlyKey(), nullptr);
  }

  static std::shared_ptr<FolderKey> ReadOnlyKey() {
    return UnmanagedFolderKey::Create(
        VavoSecret::Create(*VavoSecret::GenerateWithPrefixG())->GetReadOnlyText());
  }

  // A new folder at root_ (the one there was released and its root
  // emptied), with the key and settings.
  void StartFolder(std::shared_ptr<FolderKey> key, const std::function<void(TransferSettings&)>& configure) {
    if (folder_) {
      WaitUntilControllerIdle(*folder_);
      OnCore([&] { folder_->SetListener(nullptr); });
      Release(folder_);
      // Nothing of the folder before stays: its files, its ID file.
      std::filesystem::remove_all(root_);
      root_ = dir_.MakeDirs("folder");
    }
    folder_ = NewController(configure);
    InitNewFolder(*folder_, root_, std::move(key));
    OnCore([&] {
      folder_->SetListener(&listener_);
      ASSERT_NE(folder_->GetStrategy(), nullptr);
      ASSERT_TRUE(folder_->GetStrategy()->IsReadOnly());
    });
  }

  // The entry of a file on disk whose content hash the folder does not
  // know: any contents of its size are its version.
  VavoFileEntry* AddUnhashed(const std::string& path, const std::string& contents) {
    VavoFileEntry* entry = AddIndexed(path, contents);
    OnCore([&] { entry->file_hash = EntryHash(); });
    return entry;
  }

  bool Flag(VavoFileEntry* entry, uint32_t bit) {
    bool set = false;
    OnCore([&] { set = entry->HasFlag(bit); });
    return set;
  }

  int32_t InvalidatedCount() {
    int32_t count = -1;
    OnCore([&] { count = folder_->GetInvalidatedFiles(); });
    return count;
  }

  bool InLocalTree(const std::string& path) {
    bool found = false;
    OnCore([&] {
      const VavoNode* node = folder_->GetLocalFilesTree()->FindNode(path);
      found = node && node->GetData();
    });
    return found;
  }
};

TEST_F(ReadOnlyFolderTest, AnEditedFileIsSetAsideAndLeftAsItIsOnDisk) {
  VavoFileEntry* entry = AddIndexed("f.txt", "contents");
  const int64_t mtime = TreeEntryCopy(*folder_, "f.txt").mtime;
  dir_.WriteFile("folder/f.txt", "CONTENTS");
  SetFolderTestMTime(Abs("f.txt"), mtime + 60);
  CaptureLog log;
  EXPECT_TRUE(Event("f.txt"));
  EXPECT_TRUE(log.Contains("(R/O): Local file \"f.txt\" updated, will invalidate, \"f.txt\" != "));
  EXPECT_TRUE(Flag(entry, VavoFileEntry::kInvalidated));
  EXPECT_EQ(InvalidatedCount(), 1);
  EXPECT_TRUE(HeardCall("OnInvalidatedFileCountChanged 1"));
  EXPECT_EQ(StateOf("f.txt"), EntryState::kCreated);
  EXPECT_EQ(ContentsOf(Abs("f.txt")), "CONTENTS");
}

TEST_F(ReadOnlyFolderTest, AFileOnlyTouchedIsPutBack) {
  VavoFileEntry* entry = AddUnhashed("f.txt", "contents");
  const int64_t mtime = TreeEntryCopy(*folder_, "f.txt").mtime;
  SetFolderTestMTime(Abs("f.txt"), mtime + 3600);
  CaptureLog log;
  EXPECT_TRUE(Event("f.txt"));
  EXPECT_TRUE(log.Contains("(R/O): will recreate entry \"f.txt\", type 1"));
  EXPECT_FALSE(Flag(entry, VavoFileEntry::kInvalidated));
  EXPECT_EQ(InvalidatedCount(), 0);
  EXPECT_EQ(ContentsOf(Abs("f.txt")), "contents");
}

// The strategy follows no rename: the move is the source's removal and the
// destination's arrival.
TEST_F(ReadOnlyFolderTest, AMovedFileIsARemovalAndANewFile) {
  AddIndexed("before.txt", "contents");
  ASSERT_EQ(std::rename(Abs("before.txt").c_str(), Abs("after.txt").c_str()), 0);
  CaptureLog log;
  EXPECT_TRUE(Event("after.txt"));
  const std::string moved =
      "looks like entry \"" + Abs("before.txt") + "\" was renamed to \"" + Abs("after.txt");
  EXPECT_TRUE(log.Contains(moved + "\", but strategy won't handle it. falling to remove + create"));
  EXPECT_FALSE(log.Contains("processing file renaming"));
  EXPECT_TRUE(log.Contains("(R/O): entry \"after.txt\" was not found in local/common tree (R/O)"));
}

TEST_F(ReadOnlyFolderTest, ANewFileIsKeptApartOrDeletedWhenTheFolderSaysSo) {
  dir_.WriteFile("folder/new.txt", "mine");
  {
    CaptureLog log;
    EXPECT_TRUE(Event("new.txt"));
    EXPECT_TRUE(log.Contains("(R/O): entry \"new.txt\" was not found in local/common tree (R/O)"));
  }
  EXPECT_TRUE(InLocalTree("new.txt"));
  EXPECT_EQ(Entry("new.txt"), nullptr);
  EXPECT_EQ(ContentsOf(Abs("new.txt")), "mine");

  StartFolder(ReadOnlyKey(),
              [](TransferSettings& settings) { settings.SetByIndex(kVavoRoDeleteUnknownFiles, true); });
  dir_.WriteFile("folder/other.txt", "mine too");
  CaptureLog log;
  EXPECT_TRUE(Event("other.txt"));
  EXPECT_TRUE(log.Contains("(R/O): Will remove unknown entry \"" + Abs("other.txt") +
                           "\" (R/O) due to vavo_ro_delete_unknown_files flag"));
  EXPECT_FALSE(EntryExists(Abs("other.txt")));
  EXPECT_FALSE(InLocalTree("other.txt"));
}

TEST_F(ReadOnlyFolderTest, ANewFolderIsKeptApartWithWhatItHolds) {
  dir_.MakeDirs("folder/new/deeper");
  dir_.WriteFile("folder/new/a.txt", "a");
  dir_.WriteFile("folder/new/deeper/b.txt", "b");
  EXPECT_TRUE(Event("new"));
  WaitUntilControllerIdle(*folder_);
  EXPECT_TRUE(InLocalTree("new"));
  EXPECT_TRUE(InLocalTree("new/a.txt"));
  EXPECT_TRUE(InLocalTree("new/deeper/b.txt"));
  EXPECT_EQ(Entry("new"), nullptr);
  EXPECT_EQ(Entry("new/a.txt"), nullptr);
}

TEST_F(ReadOnlyFolderTest, OverwriteModeRestoresTheEntriesSetAside) {
  VavoFileEntry* first = AddIndexed("a.txt", "first");
  VavoFileEntry* second = AddIndexed("b.txt", "second");
  for (const char* name : {"a.txt", "b.txt"}) {
    const int64_t mtime = TreeEntryCopy(*folder_, name).mtime;
    dir_.WriteFile(std::string("folder/") + name, "changed here, longer");
    SetFolderTestMTime(Abs(name), mtime + 60);
    EXPECT_TRUE(Event(name));
  }
  ASSERT_EQ(InvalidatedCount(), 2);
  CaptureLog log;
  OnCore([&] {
    folder_->SetOverwriteChanges(true);
    folder_->GetStrategy()->SetOverwriteMode(true);
  });
  WaitUntilControllerIdle(*folder_);
  EXPECT_TRUE(log.Contains("(R/O): recreating entries (2) in overwrite mode for sync folder \"" + root_ + "\""));
  for (VavoFileEntry* entry : {first, second}) EXPECT_FALSE(Flag(entry, VavoFileEntry::kInvalidated));
  EXPECT_EQ(InvalidatedCount(), 0);
  EXPECT_TRUE(HeardCall("OnInvalidatedEntryCleared a.txt"));
  EXPECT_TRUE(HeardCall("OnInvalidatedEntryCleared b.txt"));
  // Each restored entry went through its own disk job.
  for (const char* name : {"a.txt", "b.txt"}) {
    EXPECT_TRUE(log.Contains(std::string("Setup entry job \"FileEntryJob\" for path \"") + name + "\""))
        << name;
  }
}

TEST_F(ReadOnlyFolderTest, AnEncryptionSecretAlwaysPutsTheFolderVersionBack) {
  StartFolder(UnmanagedFolderKey::Create(
                  VavoSecret::Create(*VavoSecret::GenerateWithPrefixD())->GetEncryptionText()),
              nullptr);
  bool overwrite = false;
  OnCore([&] { overwrite = folder_->settings()->Get<bool>(kOverwriteChanges); });
  EXPECT_TRUE(overwrite);
  VavoFileEntry* entry = AddIndexed("f.txt", "contents");
  const int64_t mtime = TreeEntryCopy(*folder_, "f.txt").mtime;
  dir_.WriteFile("folder/f.txt", "changed here, longer");
  SetFolderTestMTime(Abs("f.txt"), mtime + 60);
  CaptureLog log;
  EXPECT_TRUE(Event("f.txt"));
  EXPECT_TRUE(log.Contains("(R/O): will recreate entry \"f.txt\", type 1"));
  EXPECT_FALSE(log.Contains("will invalidate"));
  EXPECT_FALSE(Flag(entry, VavoFileEntry::kInvalidated));
  EXPECT_EQ(InvalidatedCount(), 0);
}

}  // namespace

}  // namespace zuza
