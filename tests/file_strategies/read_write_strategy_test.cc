// A writable folder's policy: what it finds on disk becomes the folder's
// state, and a local removal becomes the folder's.

#include "file_strategies/read_write_strategy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "entries/entry_signature.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/indexed_local_item.h"
#include "file_strategies/strategy_fixture.h"
#include "files/vavo_file_info.h"
#include "permissions/fs_acl.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

class ReadWriteStrategyTest : public StrategyTest {
 protected:
  bool IsSignedAndStamped(const VavoFileEntry& entry) const {
    return entry.otime > 0 && key_->VerifyEntrySignature(SignedFileEntry(entry));
  }
};

TEST_F(ReadWriteStrategyTest, WhatIsNewOrChangedOnDiskIsIndexedAndAnUnrecordedCopyIsRestored) {
  struct Case {
    const char* what;
    std::function<VavoFileEntry*()> entry;  // the tree's entry of f.txt, or null
    bool indexed;
    bool restored;
  };
  // Each case starts from f.txt holding "contents" on disk.
  const auto recorded = [this] { return AddFile("f.txt", "contents"); };
  const auto unrecorded_incomplete = [recorded] {
    VavoFileEntry* entry = recorded();
    entry->ResetPVInfo();
    entry->have_pieces = 0;
    return entry;
  };
  const Case cases[] = {
      {"no entry", [] { return nullptr; }, true, false},
      {"unchanged", recorded, false, false},
      {"deleted entry",
       [&] {
         VavoFileEntry* entry = recorded();
         entry->MarkDeleted(*key_);
         return entry;
       },
       true, false},
      {"a folder entry",
       [this] { return controller_->GetTree().AddEntry(LocalFolder("f.txt")); },
       true, false},
      {"changed since recorded",
       [&] {
         VavoFileEntry* entry = recorded();
         entry->SetPVInfo(VavoFileEntry::PVInfo(EntryType::kFile, 3, entry->mtime));
         return entry;
       },
       true, false},
      {"forced update",
       [&] {
         VavoFileEntry* entry = recorded();
         entry->SetFlag(VavoFileEntry::kForceUpdate, true);
         return entry;
       },
       true, false},
      {"unrecorded and incomplete, the version on disk", unrecorded_incomplete, false, true},
      {"unrecorded and incomplete, other contents on disk",
       [&] {
         VavoFileEntry* entry = unrecorded_incomplete();
         dir_.WriteFile("f.txt", "other, longer contents");
         return entry;
       },
       true, false},
      {"recorded and incomplete",
       [&] {
         VavoFileEntry* entry = recorded();
         entry->have_pieces = 0;
         return entry;
       },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.WriteFile("f.txt", "contents");
    VavoFileEntry* entry = c.entry();
    listener_.calls.clear();
    CaptureLog log;
    EXPECT_EQ(Strategy().ShouldProcessLocalChange(InfoOf("f.txt"), entry), c.indexed);
    EXPECT_EQ(log.Contains("restored numpieces for entry \"f.txt\" (1)"), c.restored);
    if (c.restored) {
      EXPECT_EQ(entry->have_pieces, 1u);
      EXPECT_TRUE(entry->IsSelectedForDownload());
      EXPECT_EQ(listener_.calls, std::vector<std::string>{"OnEntryPiecesChanged f.txt 0"});
    } else {
      EXPECT_TRUE(listener_.calls.empty());
    }
    if (VavoNode* node = controller_->GetTree().FindNode("f.txt")) controller_->GetTree().DeleteNode(node);
  }
}

TEST_F(ReadWriteStrategyTest, ANewFileBecomesAnEntryWithItsFileId) {
  dir_.WriteFile("new.txt", "new");
  IndexedLocalItem item = ItemOf(LocalFile("new.txt"));
  ASSERT_EQ(item.tree_entry, nullptr);
  VavoFileEntry* entry = Strategy().ApplyLocalEntry(item);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(controller_->GetEntryByPath("new.txt"), entry);
  EXPECT_EQ(entry->size, 3);
  EXPECT_TRUE(entry->IsPresentLocally(true));
  EXPECT_EQ(entry->file_id, InfoOf("new.txt").GetFileID());
  EXPECT_EQ(controller_->GetFileIdIndex()[entry->file_id], entry);
  EXPECT_EQ(listener_.calls, std::vector<std::string>{"OnLocalFileAdded new.txt"});
}

TEST_F(ReadWriteStrategyTest, AChangedFileIsReplacedAndItsStreamsTakeTheNewTime) {
  VavoFileEntry* file = AddFile("f.txt", "before");
  VavoFileEntry* stream = AddStream("f.txt", "meta", "kept");
  dir_.WriteFile("f.txt", "after, longer");
  IndexedLocalItem item = ItemOf(LocalFile("f.txt"));
  item.local_entry.time = file->time + 100;
  CaptureLog log;
  EXPECT_EQ(Strategy().ApplyLocalEntry(item), file);
  EXPECT_EQ(file->size, 13);
  EXPECT_EQ(listener_.calls, (std::vector<std::string>{"OnLocalFileReplaced f.txt", "OnLocalFileChanged f.txt"}));
  EXPECT_EQ(stream->time, item.local_entry.time);
  EXPECT_TRUE(IsSignedAndStamped(*stream));
  EXPECT_EQ(stream->state, EntryState::kCreated);
  EXPECT_TRUE(log.Contains("update time for stream \"meta\" of entry \"f.txt\""));
}

TEST_F(ReadWriteStrategyTest, AFileReplacingAFolderRemovesWhatWasOnDiskBelowIt) {
  AddFolder("d");
  VavoFileEntry* below = AddFile("d/below.txt", "below");
  VavoFileEntry* sub = AddFolder("d/sub");
  VavoFileEntry* deep = AddFile("d/sub/deep.txt", "deep");
  VavoFileEntry* absent = AddFile("d/absent.txt", "not here");
  absent->have_pieces = 0;
  const int64_t absent_time = absent->time;
  // The folder went; a file of that name took its place.
  std::filesystem::remove_all(dir_.Path("d"));
  dir_.WriteFile("d", "a file now");
  IndexedLocalItem item = ItemOf(LocalFile("d"));
  VavoFileEntry* entry = Strategy().ApplyLocalEntry(item);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->type, EntryType::kFile);
  for (VavoFileEntry* removed : {below, sub, deep}) {
    SCOPED_TRACE(removed->GetPath());
    EXPECT_EQ(removed->state, EntryState::kDeleted);
    EXPECT_TRUE(IsSignedAndStamped(*removed));
  }
  EXPECT_EQ(absent->state, EntryState::kCreated);
  EXPECT_EQ(absent->time, absent_time);
  EXPECT_EQ(listener_.calls,
            (std::vector<std::string>{"OnLocalFileReplaced d", "OnLocalFileRemoved d/below.txt",
                                      "OnLocalFileRemoved d/sub/deep.txt", "OnLocalFileRemoved d/sub",
                                      "OnLocalFileChanged d"}));
}

TEST_F(ReadWriteStrategyTest, RemovingAFolderDeletesItsChildrenFirstEachStampedLater) {
  VavoFileEntry* top = AddFolder("top");
  VavoFileEntry* first = AddFile("top/a.txt", "a");
  VavoFileEntry* sub = AddFolder("top/sub");
  VavoFileEntry* deep = AddFile("top/sub/b.txt", "b");
  for (VavoFileEntry* entry : {top, first, sub, deep}) controller_->GetFileIdIndex()[entry->file_id] = entry;
  Strategy().RemoveEntry(top, true);
  for (VavoFileEntry* entry : {top, first, sub, deep}) {
    SCOPED_TRACE(entry->GetPath());
    EXPECT_EQ(entry->state, EntryState::kDeleted);
    EXPECT_TRUE(IsSignedAndStamped(*entry));
    EXPECT_EQ(entry->GetPVInfo().type, EntryType::kUnknown);
    EXPECT_FALSE(entry->file_id.IsSet());
  }
  EXPECT_LT(deep->otime, sub->otime);
  EXPECT_LT(sub->otime, top->otime);
  EXPECT_LT(first->otime, top->otime);
  EXPECT_TRUE(controller_->GetFileIdIndex().empty());
  EXPECT_EQ(listener_.calls,
            (std::vector<std::string>{"OnLocalFileRemoved top/sub/b.txt", "OnLocalFileRemoved top/sub",
                                      "OnLocalFileRemoved top/a.txt", "OnLocalFileRemoved top"}));
  EXPECT_TRUE(top->HasFlag(VavoFileEntry::kPendingDiskOperation));
}

// A removed entry keeps no disk error; each is cleared before that entry's
// removal is announced, children first as the removals go.
TEST_F(ReadWriteStrategyTest, RemovingAFolderClearsEachEntrysErrorsBeforeItsRemoval) {
  VavoFileEntry* top = AddFolder("top");
  VavoFileEntry* sub = AddFolder("top/sub");
  VavoFileEntry* deep = AddFile("top/sub/b.txt", "b");
  for (VavoFileEntry* entry : {top, sub, deep})
    controller_->SetEntryErrorFlags(entry, kFsErrorLocked | kFsErrorAccessDenied);
  listener_.calls.clear();
  Strategy().RemoveEntry(top, true);
  for (VavoFileEntry* entry : {top, sub, deep}) EXPECT_EQ(entry->fs_error_type, 0) << entry->GetPath();
  EXPECT_EQ(
      listener_.calls,
      (std::vector<std::string>{"OnEntryLockStateChanged top/sub/b.txt 3", "OnLocalFileRemoved top/sub/b.txt",
                                "OnEntryLockStateChanged top/sub 3", "OnLocalFileRemoved top/sub",
                                "OnEntryLockStateChanged top 3", "OnLocalFileRemoved top"}));
}

TEST_F(ReadWriteStrategyTest, RemovingAnEntryDeletedAlreadyOnlyClearsItsRecord) {
  VavoFileEntry* entry = AddFile("old.txt", "old");
  entry->MarkDeleted(*key_);
  entry->SetPVInfo(VavoFileEntry::PVInfo(EntryType::kFile, 3, 1700000000));
  const VavoFileEntry before = *entry;
  CaptureLog log;
  Strategy().RemoveEntry(entry, true);
  EXPECT_EQ(entry->GetPVInfo().type, EntryType::kUnknown);
  EXPECT_EQ(entry->state, EntryState::kDeleted);
  EXPECT_EQ(entry->time, before.time);
  EXPECT_EQ(entry->otime, before.otime);
  EXPECT_TRUE(std::ranges::equal(entry->GetSig(), before.GetSig()));
  EXPECT_TRUE(listener_.calls.empty());
  EXPECT_TRUE(log.Contains("reset pvinfo for removed entry \"old.txt\", type = file"));
}

TEST_F(ReadWriteStrategyTest, ARemovalOnDiskRemovesTheEntryAndAMissingStreamIsRemoved) {
  VavoFileEntry* file = AddFile("f.txt", "file");
  VavoFileEntry* stream = AddStream("f.txt", "meta", "stream");
  CaptureLog log;
  Strategy().OnFileRemoved(InfoOf("nothing-here"), nullptr);
  EXPECT_TRUE(listener_.calls.empty());
  Strategy().OnStreamNotFound(stream);
  EXPECT_EQ(stream->state, EntryState::kDeleted);
  EXPECT_EQ(file->state, EntryState::kCreated);
  EXPECT_TRUE(log.Contains("stream \"meta\" was not found in file \"f.txt\", removing"));
  Strategy().OnFileRemoved(InfoOf("f.txt"), file);
  EXPECT_EQ(file->state, EntryState::kDeleted);
  EXPECT_TRUE(log.Contains("processing removal for \"f.txt\", exists = 1, placeholder = 0"));
  EXPECT_EQ(listener_.calls,
            (std::vector<std::string>{"OnLocalFileRemoved f.txt/meta", "OnLocalFileRemoved f.txt"}));
}

}  // namespace

}  // namespace zuza
