// A read-only folder's policy: what this device changes on its disk never
// becomes the folder's; it is put back or set aside (invalidated), and items
// the folder does not know are kept apart or deleted.

#include "file_strategies/read_only_strategy.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "entries/entry_hash.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "file_jobs/file_location.h"
#include "file_jobs/indexed_local_item.h"
#include "file_strategies/strategy_fixture.h"
#include "files/path_vector.h"
#include "files/vavo_file_info.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "permissions/fs_acl.h"
#include "platform/monotonic_clock.h"
#include "settings/setting_ids.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

// The same folder through a secret that only reads.
std::shared_ptr<FolderKey> ReadOnlyKeyOf(const FolderKey& key) {
  return UnmanagedFolderKey::Create(key.GetSecret()->GetReadOnlyText());
}

// A version-3 folder's encryption secret: its holder stores the folder's
// data without reading it.
std::shared_ptr<FolderKey> EncryptionKey() {
  return UnmanagedFolderKey::Create(VavoSecret::Create(*VavoSecret::GenerateWithPrefixD())->GetEncryptionText());
}

void SetStrategyTestMTime(const std::string& path, int64_t seconds) {
  const timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

class ReadOnlyStrategyTest : public StrategyTest {
 protected:
  ReadOnlyStrategyTest() { MakeReadOnly(); }

  // A fresh read-only controller of the folder: empty trees, count 0.
  void MakeReadOnly() {
    MakeController(ReadOnlyKeyOf(*key_), false);
    listener_.calls.clear();
  }

  VavoFileEntry* ApplyLocal(const VavoFileEntry& local) {
    IndexedLocalItem item = ItemOf(local);
    return Strategy().ApplyLocalEntry(item);
  }

  VavoFileEntry* LocalTreeEntry(const std::string& relative) const {
    VavoNode* node = controller_->GetLocalFilesTree()->FindNode(relative);
    return node ? node->GetData() : nullptr;
  }

  static bool Invalidated(const VavoFileEntry* entry) { return entry->HasFlag(VavoFileEntry::kInvalidated); }
  static bool Pending(const VavoFileEntry* entry) {
    return entry->HasFlag(VavoFileEntry::kPendingDiskOperation);
  }

  // An entry of the tree that, with the file on disk as it is now, counts
  // as invalidated already.
  VavoFileEntry* InvalidatedFile(const std::string& relative) {
    VavoFileEntry* entry = AddFile(relative, "the folder's");
    dir_.WriteFile(relative, "this device's, longer");
    EXPECT_EQ(ApplyLocal(LocalFile(relative)), nullptr);
    EXPECT_TRUE(Invalidated(entry)) << relative;
    return entry;
  }

  size_t CountCalls(const std::string& call) const {
    return static_cast<size_t>(std::count(listener_.calls.begin(), listener_.calls.end(), call));
  }
};

TEST_F(ReadOnlyStrategyTest, AKeyThatOnlyReadsGetsTheStrategyAndAnEncryptionSecretIsAlwaysOverwriting) {
  struct Case {
    const char* what;
    std::function<std::shared_ptr<FolderKey>()> key;
    bool forced_overwrite;
  };
  const Case cases[] = {
      {"read-only secret", [this] { return ReadOnlyKeyOf(*key_); }, false},
      {"encryption secret", [] { return EncryptionKey(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeController(c.key(), false);
    auto* strategy = dynamic_cast<ReadOnlyStrategy*>(&Strategy());
    ASSERT_NE(strategy, nullptr);
    EXPECT_EQ(controller_->GetFcType(), 1);
    EXPECT_TRUE(strategy->IsReadOnly());
    EXPECT_FALSE(strategy->IsSelective());
    EXPECT_EQ(strategy->GetMode(), 1);
    EXPECT_EQ(controller_->settings()->Get<bool>(kOverwriteChanges), c.forced_overwrite);
    EXPECT_EQ(strategy->CanChangeOverwriteMode(), !c.forced_overwrite);
    EXPECT_FALSE(strategy->CanHandleRename(InfoOf(""), InfoOf(""), nullptr, nullptr));
    CaptureLog log;
    strategy->SetOverwriteMode(true);
    EXPECT_EQ(log.Contains("(R/O): change overwrite mode to 1"), !c.forced_overwrite);
  }
}

TEST_F(ReadOnlyStrategyTest, AnItemFoundOnDiskIsPutBackWhenItIsTheFolderVersionOrInOverwriteModeElseInvalidated) {
  struct Case {
    const char* what;
    // Makes the tree's entry of f.txt and changes what is on disk; the local
    // item is then read from disk.
    std::function<VavoFileEntry*()> arrange;
    bool invalidated;
  };
  const auto folder_version = [this] { return AddFile("f.txt", "contents"); };
  const Case cases[] = {
      {"other contents of the same size",
       [&] {
         VavoFileEntry* entry = folder_version();
         dir_.WriteFile("f.txt", "CONTENTS");
         return entry;
       },
       true},
      {"another size",
       [&] {
         VavoFileEntry* entry = folder_version();
         dir_.WriteFile("f.txt", "contents, and more");
         return entry;
       },
       true},
      {"the same contents, touched",
       [&] {
         VavoFileEntry* entry = folder_version();
         SetStrategyTestMTime(dir_.Path("f.txt"), entry->mtime + 3600);
         return entry;
       },
       false},
      {"contents of the same size, the folder's hash unknown",
       [&] {
         VavoFileEntry* entry = folder_version();
         entry->file_hash = EntryHash();
         dir_.WriteFile("f.txt", "CONTENTS");
         return entry;
       },
       false},
      {"emptied",
       [&] {
         VavoFileEntry* entry = folder_version();
         dir_.WriteFile("f.txt", "");
         return entry;
       },
       false},
      {"other contents in overwrite mode",
       [&] {
         controller_->SetOverwriteChanges(true);
         VavoFileEntry* entry = folder_version();
         dir_.WriteFile("f.txt", "CONTENTS");
         return entry;
       },
       false},
      {"the folder deleted the file",
       [&] {
         VavoFileEntry* entry = folder_version();
         entry->MarkDeleted(*key_);
         return entry;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeReadOnly();
    std::filesystem::remove_all(dir_.Path("f.txt"));
    VavoFileEntry* entry = c.arrange();
    ASSERT_NE(entry, nullptr);
    const std::string on_disk = ContentsOf(dir_.Path("f.txt"));
    const VavoFileEntry local = LocalFile("f.txt");
    CaptureLog log;
    EXPECT_EQ(ApplyLocal(local), nullptr);
    EXPECT_EQ(Invalidated(entry), c.invalidated);
    EXPECT_EQ(log.Contains("FC[" + controller_->GetFolderKey()->ToString() +
                           "] (R/O): Local file \"f.txt\" updated, will invalidate, \"f.txt\" != "),
              c.invalidated);
    EXPECT_EQ(log.Contains("(R/O): will recreate entry \"f.txt\", type 1"), !c.invalidated);
    EXPECT_EQ(controller_->GetInvalidatedFiles(), c.invalidated ? 1 : 0);
    if (c.invalidated) {
      EXPECT_EQ(listener_.calls,
                (std::vector<std::string>{"OnEntryInvalidated f.txt", "OnInvalidatedFileCountChanged 1"}));
    } else {
      // Marked for its file-entry job, the local copy recorded.
      EXPECT_TRUE(Pending(entry));
      EXPECT_EQ(entry->GetPVInfo().size, static_cast<uint64_t>(local.size));
      EXPECT_EQ(entry->GetPVInfo().mtime, local.mtime);
    }
    // The strategy itself never writes the disk.
    EXPECT_EQ(ContentsOf(dir_.Path("f.txt")), on_disk);
  }
}

TEST_F(ReadOnlyStrategyTest, AnEntryCountsOnceWhileInvalidatedAndOnlyWhenSelected) {
  VavoFileEntry* selected = InvalidatedFile("selected.txt");
  EXPECT_EQ(controller_->GetInvalidatedFiles(), 1);
  // Changed again: still one entry set aside.
  dir_.WriteFile("selected.txt", "changed once more, longer still");
  ApplyLocal(LocalFile("selected.txt"));
  EXPECT_TRUE(Invalidated(selected));
  EXPECT_EQ(controller_->GetInvalidatedFiles(), 1);

  VavoFileEntry* unselected = AddFile("unselected.txt", "the folder's");
  unselected->SetSelectedForDownload(false);
  dir_.WriteFile("unselected.txt", "this device's, longer");
  listener_.calls.clear();
  ApplyLocal(LocalFile("unselected.txt"));
  EXPECT_TRUE(Invalidated(unselected));
  EXPECT_EQ(controller_->GetInvalidatedFiles(), 1);
  EXPECT_TRUE(listener_.calls.empty());
}

TEST_F(ReadOnlyStrategyTest, AFileReplacingAFolderSetsAsideTheFolderAndTheFilesItHeld) {
  VavoFileEntry* folder = AddFolder("d");
  VavoFileEntry* first = AddFile("d/a.txt", "a");
  VavoFileEntry* sub = AddFolder("d/sub");
  VavoFileEntry* deep = AddFile("d/sub/b.txt", "b");
  std::filesystem::remove_all(dir_.Path("d"));
  dir_.WriteFile("d", "a file now");
  EXPECT_EQ(ApplyLocal(LocalFile("d")), nullptr);
  for (VavoFileEntry* entry : {folder, first, sub, deep}) {
    SCOPED_TRACE(entry->GetPath());
    // A read-only folder records no deletion.
    EXPECT_EQ(entry->state, EntryState::kCreated);
  }
  EXPECT_TRUE(Invalidated(folder));
  EXPECT_TRUE(Invalidated(first));
  EXPECT_TRUE(Invalidated(deep));
  EXPECT_FALSE(Invalidated(sub));
  EXPECT_EQ(controller_->GetInvalidatedFiles(), 3);
  EXPECT_EQ(controller_->GetEntryByPath("d"), folder);
  EXPECT_EQ(ContentsOf(dir_.Path("d")), "a file now");
}

TEST_F(ReadOnlyStrategyTest, ItemsTheFolderDoesNotKnowAreKeptInTheLocalTreeUnderCopiesOfTheFolderFolders) {
  VavoFileEntry* folder = AddFolder("d");
  dir_.MakeDirs("d/new");
  {
    CaptureLog log;
    EXPECT_EQ(ApplyLocal(LocalFolder("d/new")), nullptr);
    EXPECT_TRUE(log.Contains("(R/O): entry \"d/new\" was not found in local/common tree (R/O)"));
  }
  EXPECT_EQ(controller_->GetEntryByPath("d/new"), nullptr);
  ASSERT_NE(LocalTreeEntry("d"), nullptr);
  EXPECT_NE(LocalTreeEntry("d"), folder);
  EXPECT_EQ(LocalTreeEntry("d")->type, EntryType::kFolder);
  ASSERT_NE(LocalTreeEntry("d/new"), nullptr);

  dir_.WriteFile("d/new/x.txt", "x");
  const int64_t before = GetWallClockSeconds();
  ApplyLocal(LocalFile("d/new/x.txt"));
  VavoFileEntry* kept = LocalTreeEntry("d/new/x.txt");
  ASSERT_NE(kept, nullptr);
  EXPECT_GE(kept->time, before);
  EXPECT_EQ(kept->size, 1);

  // The parent of a path below a kept folder is known.
  FileLocation below;
  below.pathVector = PathVector("d/new/y.txt");
  EXPECT_TRUE(Strategy().IsParentKnown(below));
  EXPECT_EQ(Strategy().FindParentEntry(below), LocalTreeEntry("d/new"));
  FileLocation nowhere;
  nowhere.pathVector = PathVector("elsewhere/y.txt");
  EXPECT_FALSE(Strategy().IsParentKnown(nowhere));
  EXPECT_EQ(Strategy().FindParentEntry(nowhere), nullptr);

  struct Case {
    const char* contents;
    bool changed;
  };
  for (const Case& c : {Case{"x", false}, Case{"x, and more", true}}) {
    SCOPED_TRACE(c.contents);
    dir_.WriteFile("d/new/x.txt", c.contents);
    CaptureLog log;
    ApplyLocal(LocalFile("d/new/x.txt"));
    EXPECT_EQ(log.Contains("(R/O): entry \"d/new/x.txt\" was found in local tree, but was changed (R/O)"),
              c.changed);
    EXPECT_EQ(LocalTreeEntry("d/new/x.txt")->size, static_cast<int64_t>(std::string(c.contents).size()));
  }
  EXPECT_EQ(controller_->GetInvalidatedFiles(), 0);
}

TEST_F(ReadOnlyStrategyTest, UnknownItemsAreDeletedOnlyWithTheSettingInAContinuousFolder) {
  struct Case {
    const char* what;
    bool delete_unknown;
    bool continuous;
    // none, live or deleted
    const char* entry;
    bool removed;
  };
  const Case cases[] = {
      {"setting off", false, true, "none", false},
      {"not continuous", true, false, "none", false},
      {"no entry", true, true, "none", true},
      {"a deleted entry", true, true, "deleted", true},
      {"a live entry", true, true, "live", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeController(ReadOnlyKeyOf(*key_), false,
                   [&](TransferSettings& settings) { settings.SetByIndex(kVavoRoDeleteUnknownFiles, c.delete_unknown); });
    controller_->SetFilesLimitExempt(c.continuous);
    dir_.WriteFile("u.txt", "unknown");
    VavoFileEntry* entry = nullptr;
    if (std::string(c.entry) != "none") {
      entry = AddFile("u.txt", "unknown");
      if (std::string(c.entry) == "deleted") entry->MarkDeleted(*key_);
    }
    CaptureLog log;
    const bool processed = Strategy().ShouldProcessLocalChange(InfoOf("u.txt"), entry);
    EXPECT_EQ(log.Contains("(R/O): Will remove unknown entry \"" + dir_.Path("u.txt") +
                           "\" (R/O) due to vavo_ro_delete_unknown_files flag"),
              c.removed);
    // A live entry whose file is what it expects is not indexed again.
    EXPECT_EQ(processed, !c.removed && std::string(c.entry) != "live");
  }
}

TEST_F(ReadOnlyStrategyTest, OverwriteModeRestoresEveryInvalidatedEntryAndTheCountNeverGoesBelowZero) {
  VavoFileEntry* first = InvalidatedFile("a.txt");
  AddFolder("d");
  VavoFileEntry* second = InvalidatedFile("d/b.txt");
  VavoFileEntry* untouched = AddFile("d/c.txt", "c");
  ASSERT_EQ(controller_->GetInvalidatedFiles(), 2);
  listener_.calls.clear();
  controller_->SetOverwriteChanges(true);
  CaptureLog log;
  Strategy().SetOverwriteMode(true);
  EXPECT_TRUE(log.Contains("(R/O): change overwrite mode to 1"));
  EXPECT_TRUE(log.Contains("(R/O): recreating entries (2) in overwrite mode for sync folder \"" + dir_.path() +
                           "\""));
  for (VavoFileEntry* entry : {first, second}) {
    SCOPED_TRACE(entry->GetPath());
    EXPECT_FALSE(Invalidated(entry));
    EXPECT_TRUE(Pending(entry));
    EXPECT_TRUE(log.Contains("(R/O): will recreate entry \"" + entry->GetPath() + "\", type 1"));
    EXPECT_EQ(CountCalls("OnInvalidatedEntryCleared " + entry->GetPath()), 1u);
  }
  EXPECT_FALSE(log.Contains("will recreate entry \"d/c.txt\""));
  EXPECT_FALSE(Invalidated(untouched));
  EXPECT_EQ(controller_->GetInvalidatedFiles(), 0);
  EXPECT_EQ(CountCalls("OnInvalidatedFileCountChanged 0"), 1u);
  EXPECT_EQ(listener_.calls.back(), "OnFileWantsDownload null");
  EXPECT_TRUE(controller_->IsRescanRequested());

  // Entries set aside while unselected were never counted: restoring them
  // leaves the count at 0 and tells nobody of a count.
  VavoFileEntry* unselected = AddFile("e.txt", "e");
  unselected->SetSelectedForDownload(false);
  unselected->Invalidate(true);
  listener_.calls.clear();
  EXPECT_EQ(Strategy().RecreateInvalidatedEntries(nullptr), 1u);
  EXPECT_EQ(controller_->GetInvalidatedFiles(), 0);
  EXPECT_EQ(CountCalls("OnInvalidatedFileCountChanged 0"), 0u);

  // Switched off, nothing is restored.
  controller_->SetOverwriteChanges(false);
  unselected->Invalidate(true);
  CaptureLog off;
  Strategy().SetOverwriteMode(false);
  EXPECT_TRUE(off.Contains("(R/O): change overwrite mode to 0"));
  EXPECT_FALSE(off.Contains("recreating entries"));
  EXPECT_TRUE(Invalidated(unselected));
}

TEST_F(ReadOnlyStrategyTest, RestoringAPathTouchesOnlyItsSubtreeAndPutsBackTheFoldersAbove) {
  AddFolder("d");
  VavoFileEntry* sub = AddFolder("d/sub");
  VavoFileEntry* inside = InvalidatedFile("d/sub/in.txt");
  VavoFileEntry* outside = InvalidatedFile("out.txt");
  ASSERT_EQ(controller_->GetInvalidatedFiles(), 2);
  VavoFileEntry* folder = controller_->GetEntryByPath("d");
  folder->SetFlag(VavoFileEntry::kPendingDiskOperation, false);
  EXPECT_EQ(controller_->RecheckPath(PathVector("d/sub")), 1u);
  EXPECT_FALSE(Invalidated(inside));
  EXPECT_TRUE(Invalidated(outside));
  EXPECT_TRUE(Pending(folder));
  EXPECT_TRUE(Pending(sub));
  EXPECT_EQ(controller_->GetInvalidatedFiles(), 1);
  EXPECT_EQ(controller_->RecheckPath(PathVector("d/sub")), 0u);
}

TEST_F(ReadOnlyStrategyTest, ALocalDeletionIsSetAsideOrUndoneAndADeadEntryLosesItsMarks) {
  {
    SCOPED_TRACE("a live file");
    VavoFileEntry* entry = AddFile("f.txt", "contents");
    controller_->SetEntryErrorFlags(entry, kFsErrorLocked | kFsErrorAccessDenied);
    std::filesystem::remove(dir_.Path("f.txt"));
    Strategy().OnFileRemoved(InfoOf("f.txt"), entry);
    EXPECT_EQ(entry->state, EntryState::kCreated);
    EXPECT_EQ(entry->fs_error_type, 0) << "a removed entry keeps no error";
    EXPECT_TRUE(Invalidated(entry));
    EXPECT_EQ(entry->have_pieces, 0u);
    EXPECT_TRUE(Pending(entry));
    EXPECT_EQ(controller_->GetInvalidatedFiles(), 1);
  }
  {
    SCOPED_TRACE("a live file in overwrite mode");
    MakeReadOnly();
    controller_->SetOverwriteChanges(true);
    VavoFileEntry* entry = AddFile("f.txt", "contents");
    std::filesystem::remove(dir_.Path("f.txt"));
    CaptureLog log;
    Strategy().OnFileRemoved(InfoOf("f.txt"), entry);
    EXPECT_FALSE(Invalidated(entry));
    EXPECT_EQ(entry->GetPVInfo().type, EntryType::kUnknown);
    EXPECT_TRUE(Pending(entry));
    EXPECT_TRUE(log.Contains("(R/O): set fs error for entry \"f.txt\", type 1, will be recreated (R/O)"));
    EXPECT_EQ(controller_->GetInvalidatedFiles(), 0);
  }
  {
    SCOPED_TRACE("a deleted folder with marks below");
    MakeReadOnly();
    VavoFileEntry* folder = AddFolder("gone");
    VavoFileEntry* file = InvalidatedFile("gone/f.txt");
    ASSERT_EQ(controller_->GetInvalidatedFiles(), 1);
    folder->MarkDeleted(*key_);
    std::filesystem::remove_all(dir_.Path("gone"));
    CaptureLog log;
    Strategy().OnFileRemoved(InfoOf("gone"), folder);
    EXPECT_TRUE(log.Contains("(R/O): reset invalidated flag for file \"" + dir_.Path("gone") + "\""));
    EXPECT_FALSE(Invalidated(file));
    EXPECT_EQ(controller_->GetInvalidatedFiles(), 0);
    // The mark of an entry counted before the count was reset goes without
    // taking the count below 0.
    file->Invalidate(true);
    controller_->SetInvalidatedFiles(0);
    Strategy().OnFileRemoved(InfoOf("gone"), folder);
    EXPECT_EQ(controller_->GetInvalidatedFiles(), 0);
    EXPECT_EQ(listener_.calls.back(), "OnInvalidatedFileCountChanged 0");
  }
  Strategy().OnFileRemoved(InfoOf("none"), nullptr);
}

TEST_F(ReadOnlyStrategyTest, CollectingInvalidatedEntriesLooksAtAtMostTheNodesAsked) {
  VavoFileEntry* first = InvalidatedFile("a.txt");
  AddFile("b.txt", "b");
  VavoFileEntry* third = InvalidatedFile("c.txt");
  std::vector<VavoFileEntry*> found;
  EXPECT_EQ(Strategy().CollectInvalidatedEntries(found, 2), (std::vector<VavoFileEntry*>{first}));
  found.clear();
  EXPECT_EQ(Strategy().CollectInvalidatedEntries(found, 100), (std::vector<VavoFileEntry*>{first, third}));
}

TEST_F(ReadOnlyStrategyTest, SelectingAnUnselectedEntryTakesTheLocalCopyAsItsRecord) {
  VavoFileEntry* entry = AddFile("f.txt", "contents");
  std::filesystem::remove(dir_.Path("f.txt"));
  Strategy().OnFileRemoved(InfoOf("f.txt"), entry);
  ASSERT_TRUE(Invalidated(entry));
  ASSERT_FALSE(entry->IsSelectedForDownload());
  dir_.WriteFile("f.txt", "mine now");
  CaptureLog log;
  EXPECT_FALSE(Strategy().SelectForDownload(entry));
  EXPECT_FALSE(Invalidated(entry));
  EXPECT_EQ(entry->GetPVInfo().size, 8u);
  EXPECT_TRUE(log.Contains("(R/O): entry \"f.txt\" is now selected for download"));
  EXPECT_FALSE(Strategy().SelectForDownload(nullptr));
}

}  // namespace

}  // namespace zuza
