// The two read-only specialisations: a folder on storage this device cannot
// write adopts what the storage already holds, and an archive folder moves a
// local file aside before a peer's version replaces it.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_trash_folder.h"
#include "archive/trash_folder_fixture.h"
#include "codec/benc_dict.h"
#include "entries/entry_extra.h"
#include "entries/entry_hash.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"
#include "file_jobs/indexed_local_item.h"
#include "file_strategies/archive_strategy.h"
#include "file_strategies/read_only_fs_strategy.h"
#include "file_strategies/strategy_fixture.h"
#include "files/vavo_file_info.h"
#include "platform/monotonic_clock.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "support/capture_log.h"
#include "support/file_checks.h"

namespace zuza {

namespace {

class ReadOnlyFSStrategyTest : public StrategyTest {
 protected:
  // The folder's key grants writing; its storage does not.
  ReadOnlyFSStrategyTest() { MakeReadOnlyFS(); }

  void MakeReadOnlyFS() {
    MakeController(key_, false, [](TransferSettings& settings) { settings.SetByIndex(kFsReadOnly, true); });
  }

  // The folder's entry of the file on disk, which this device does not
  // hold: no pieces, no record of a local copy.
  VavoFileEntry* Missing(const std::string& relative, const std::string& contents) {
    VavoFileEntry* entry = AddFile(relative, contents);
    entry->have_pieces = 0;
    entry->ResetPVInfo();
    entry->SetFlag(VavoFileEntry::kChanged, false);
    return entry;
  }

  static void SetEtag(VavoFileEntry& entry, const std::string& tag) { entry.GetOrCreateExtra().etag = tag; }
};

TEST_F(ReadOnlyFSStrategyTest, TheStrategyNeverActsOnTheDisk) {
  auto* strategy = dynamic_cast<ReadOnlyFSStrategy*>(&Strategy());
  ASSERT_NE(strategy, nullptr);
  EXPECT_EQ(controller_->GetFcType(), 1);
  EXPECT_TRUE(strategy->IsReadOnly());
  EXPECT_FALSE(strategy->CanChangeOverwriteMode());

  VavoFileEntry* entry = AddFile("f.txt", "contents");
  entry->Invalidate(true);
  const VavoFileEntry before = *entry;
  std::filesystem::remove(dir_.Path("f.txt"));
  listener_.calls.clear();
  CaptureLog log;
  strategy->OnFileRemoved(InfoOf("f.txt"), entry);
  strategy->RemoveEntry(entry, true);
  strategy->OnStreamNotFound(entry);
  strategy->SetOverwriteMode(true);
  strategy->RemoveVavoFile(entry, true);
  EXPECT_FALSE(strategy->SelectForDownload(entry));
  EXPECT_EQ(strategy->RecreateInvalidatedEntries(nullptr), 0u);
  std::vector<VavoFileEntry*> collected;
  EXPECT_TRUE(strategy->CollectInvalidatedEntries(collected, 100).empty());
  EXPECT_TRUE(entry->HasFlag(VavoFileEntry::kInvalidated));
  EXPECT_FALSE(entry->HasFlag(VavoFileEntry::kPendingDiskOperation));
  EXPECT_EQ(entry->state, before.state);
  EXPECT_EQ(entry->IsSelectedForDownload(), before.IsSelectedForDownload());
  EXPECT_TRUE(listener_.calls.empty());
  EXPECT_FALSE(log.Contains("(R/O)"));
}

TEST_F(ReadOnlyFSStrategyTest, AFileTheStorageHoldsIsAdoptedByItsTagElseByItsHash) {
  struct Case {
    const char* what;
    const char* folder_tag;
    const char* disk_tag;
    const char* disk_contents;  // the folder's are "contents"
    const char* adopted_by;     // "etag", "hash" or "" for not adopted
  };
  const Case cases[] = {
      {"the same tag, other contents", "tag-1", "tag-1", "CONTENTS", "etag"},
      {"another tag, the same contents", "tag-1", "tag-2", "contents", "hash"},
      {"no tag, the same contents", "", "", "contents", "hash"},
      {"a tag only on disk, the same contents", "", "tag-1", "contents", "hash"},
      {"another tag, other contents", "tag-1", "tag-2", "CONTENTS", ""},
      {"a longer tag", "tag-1", "tag-12", "CONTENTS", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeReadOnlyFS();
    VavoFileEntry* entry = Missing("f.txt", "contents");
    SetEtag(*entry, c.folder_tag);
    dir_.WriteFile("f.txt", c.disk_contents);
    VavoFileEntry local = LocalFile("f.txt");
    SetEtag(local, c.disk_tag);
    IndexedLocalItem item = ItemOf(local);
    CaptureLog log;
    EXPECT_EQ(Strategy().ApplyLocalEntry(item), nullptr);
    const std::string adopted_by = c.adopted_by;
    EXPECT_EQ(log.Contains("(R/O FS): entry \"f.txt\" was found in local tree and matches by etag = tag-1"),
              adopted_by == "etag");
    EXPECT_EQ(log.Contains("(R/O FS): entry \"f.txt\" was found in local tree and matches by hash = "),
              adopted_by == "hash");
    if (adopted_by.empty()) {
      EXPECT_EQ(entry->have_pieces, 0u);
      EXPECT_FALSE(entry->HasFlag(VavoFileEntry::kChanged));
    } else {
      EXPECT_EQ(entry->have_pieces, entry->total_pieces);
      EXPECT_TRUE(entry->IsPresentLocally(true));
      EXPECT_EQ(entry->GetRMTime(), local.mtime);
      EXPECT_TRUE(entry->HasFlag(VavoFileEntry::kChanged));
    }
    // Never invalidated, never queued for the disk.
    EXPECT_FALSE(entry->HasFlag(VavoFileEntry::kInvalidated));
    EXPECT_FALSE(entry->HasFlag(VavoFileEntry::kPendingDiskOperation));
    EXPECT_EQ(ContentsOf(dir_.Path("f.txt")), c.disk_contents);
  }
}

TEST_F(ReadOnlyFSStrategyTest, OnlyALiveEntryNotPresentYetIsAdopted) {
  struct Case {
    const char* what;
    std::function<void(VavoFileEntry&)> arrange;
  };
  const Case cases[] = {
      {"present already", [](VavoFileEntry& entry) { entry.have_pieces = entry.total_pieces; }},
      {"deleted", [this](VavoFileEntry& entry) { entry.MarkDeleted(*key_); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeReadOnlyFS();
    VavoFileEntry* entry = Missing("f.txt", "contents");
    c.arrange(*entry);
    entry->SetFlag(VavoFileEntry::kChanged, false);
    const uint32_t pieces = entry->have_pieces;
    IndexedLocalItem item = ItemOf(LocalFile("f.txt"));
    CaptureLog log;
    EXPECT_EQ(Strategy().ApplyLocalEntry(item), nullptr);
    EXPECT_FALSE(log.Contains("(R/O FS)"));
    EXPECT_EQ(entry->have_pieces, pieces);
    EXPECT_FALSE(entry->HasFlag(VavoFileEntry::kChanged));
  }
}

TEST_F(ReadOnlyFSStrategyTest, AFileTheFolderDoesNotKnowGoesToTheLocalTree) {
  dir_.WriteFile("mine.txt", "mine");
  IndexedLocalItem item = ItemOf(LocalFile("mine.txt"));
  CaptureLog log;
  EXPECT_EQ(Strategy().ApplyLocalEntry(item), nullptr);
  EXPECT_TRUE(log.Contains("(R/O): entry \"mine.txt\" was not found in local/common tree (R/O)"));
  EXPECT_NE(controller_->GetLocalFilesTree()->FindNode("mine.txt"), nullptr);
  EXPECT_EQ(controller_->GetEntryByPath("mine.txt"), nullptr);
}

class ArchiveStrategyTest : public StrategyTest {
 protected:
  ArchiveStrategyTest() { MakeArchiveFolder(); }

  void MakeArchiveFolder() { MakeController(key_, false, nullptr, 5); }

  // The folder's entry of a file on disk that it does not know by its
  // identity (a version this device never recorded).
  VavoFileEntry* Unrecorded(const std::string& relative, const std::string& contents) {
    VavoFileEntry* entry = AddFile(relative, contents);
    entry->ResetFileId();
    return entry;
  }

  // Names in the folder's root, the preferences folder aside.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = item.path().filename().string();
      if (name != controller_->GetPrefsFolderName()) names.insert(name);
    }
    return names;
  }

  // The conflict names the archive folder gives "report.txt" in the
  // seconds from now on, with the index given (none for -1).
  std::vector<std::string> ComingConflictNames(int32_t index, int64_t seconds) const {
    std::vector<std::string> names;
    const int64_t now = GetWallClockSeconds();
    for (int64_t second = now; second < now + seconds; ++second) {
      std::string name = "report.d" + std::to_string(second);
      if (index >= 0) name += "." + std::to_string(index);
      names.push_back(name + ".txt");
    }
    return names;
  }
};

TEST_F(ArchiveStrategyTest, AnArchiveFolderKeepsEveryVersionInAnArchiveAlwaysOn) {
  CaptureLog setup;
  ScopedMainSetting<SettingByte, uint8_t> no_trash(g_main_settings.use_synctrash_folder, 0);
  MakeArchiveFolder();
  auto* strategy = dynamic_cast<ArchiveStrategy*>(&Strategy());
  ASSERT_NE(strategy, nullptr);
  EXPECT_FALSE(setup.Contains("assert failed"));
  EXPECT_EQ(controller_->GetFcType(), 5);
  EXPECT_TRUE(controller_->IsArchiveFolder());
  EXPECT_TRUE(strategy->IsReadOnly());
  EXPECT_FALSE(strategy->CanChangeOverwriteMode());
  ASSERT_NE(dynamic_cast<ArchiveTrashFolder*>(controller_->GetArchive()), nullptr);
  EXPECT_TRUE(controller_->GetArchive()->IsEnabled());

  BencodedDict off;
  off.SetInt("delete_to_trash", 0);
  strategy->InitArchiveFromDict(off);
  ASSERT_NE(dynamic_cast<ArchiveTrashFolder*>(controller_->GetArchive()), nullptr);
  EXPECT_TRUE(controller_->GetArchive()->IsEnabled());

  VavoFileEntry* entry = AddFile("f.txt", "contents");
  entry->Invalidate(true);
  controller_->SetOverwriteChanges(true);
  CaptureLog log;
  strategy->SetOverwriteMode(true);
  EXPECT_FALSE(log.Contains("overwrite mode"));
  EXPECT_TRUE(entry->HasFlag(VavoFileEntry::kInvalidated));
}

TEST_F(ArchiveStrategyTest, OnlyAnUnrecordedRegularFileOfTheEntryIsMovedAside) {
  struct Case {
    const char* what;
    std::function<VavoFileEntry*()> entry;
  };
  const Case cases[] = {
      {"a folder", [this] { return AddFolder("report.txt"); }},
      {"a file it knows by its identity", [this] { return AddFile("report.txt", "kept"); }},
      {"nothing on disk",
       [this] {
         VavoFileEntry* entry = Unrecorded("report.txt", "gone");
         std::filesystem::remove(dir_.Path("report.txt"));
         return entry;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeArchiveFolder();
    std::filesystem::remove_all(dir_.Path("report.txt"));
    VavoFileEntry* entry = c.entry();
    const std::set<std::string> before = Names();
    EXPECT_TRUE(Strategy().PrepareLocalFileReplacement(entry));
    EXPECT_EQ(Names(), before);
  }
}

TEST_F(ArchiveStrategyTest, AFileAboutToBeReplacedTakesTheFirstFreeConflictName) {
  {
    SCOPED_TRACE("the first name free");
    VavoFileEntry* entry = Unrecorded("report.txt", "old version");
    const int64_t start = GetWallClockSeconds();
    EXPECT_TRUE(Strategy().PrepareLocalFileReplacement(entry));
    const int64_t end = GetWallClockSeconds();
    EXPECT_FALSE(EntryExists(dir_.Path("report.txt")));
    bool found = false;
    for (int64_t second = start; second <= end; ++second) {
      const std::string moved = dir_.Path("report.d" + std::to_string(second) + ".txt");
      if (EntryExists(moved)) {
        found = true;
        EXPECT_EQ(ContentsOf(moved), "old version");
      }
    }
    EXPECT_TRUE(found);
  }
  {
    SCOPED_TRACE("the dated name and its first number taken");
    MakeArchiveFolder();
    for (const auto& item : std::filesystem::directory_iterator(dir_.path())) {
      if (item.path().filename() != controller_->GetPrefsFolderName()) std::filesystem::remove_all(item.path());
    }
    // Every name the next minute may give is taken, and so is its first
    // numbered form.
    // Named once: the clock may pass a second before the check below.
    const std::vector<std::string> taken = ComingConflictNames(-1, 60);
    for (const std::string& name : taken) dir_.WriteFile(name, "taken");
    for (const std::string& name : ComingConflictNames(0, 60)) dir_.WriteFile(name, "taken");
    VavoFileEntry* entry = Unrecorded("report.txt", "old version");
    const std::set<std::string> before = Names();
    EXPECT_TRUE(Strategy().PrepareLocalFileReplacement(entry));
    std::vector<std::string> added;
    for (const std::string& name : Names()) {
      if (!before.contains(name)) added.push_back(name);
    }
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].substr(0, 8), "report.d");
    EXPECT_EQ(added[0].substr(added[0].size() - 6), ".1.txt");
    EXPECT_EQ(ContentsOf(dir_.Path(added[0])), "old version");
    for (const std::string& name : taken) EXPECT_EQ(ContentsOf(dir_.Path(name)), "taken");
  }
}

TEST_F(ArchiveStrategyTest, ANameTooLongForTheDiskIsLookedUpShortened) {
  const std::string name = std::string(250, 'n') + ".txt";
  const std::string shortened = std::string(241, 'n') + ".txt";
  dir_.WriteFile(shortened, "old version");
  VavoFileEntry entry = VavoFileEntry::ConstructForPath(*key_, PathVector(name), dir_.path(), EntryType::kFile);
  entry.state = EntryState::kCreated;
  VavoFileEntry* added = controller_->GetTree().AddEntry(entry);
  ASSERT_NE(added, nullptr);
  EXPECT_TRUE(Strategy().PrepareLocalFileReplacement(added));
  EXPECT_FALSE(EntryExists(dir_.Path(shortened)));
}

TEST_F(ArchiveStrategyTest, AFailedMoveIsLoggedAndRefusesTheReplacement) {
  // Whatever second it is, the conflict name is held by a folder, which a
  // rename never replaces.
  for (const std::string& name : ComingConflictNames(-1, 60)) dir_.MakeDirs(name);
  VavoFileEntry* entry = Unrecorded("report.txt", "old version");
  CaptureLog log;
  EXPECT_FALSE(Strategy().PrepareLocalFileReplacement(entry));
  EXPECT_TRUE(log.Contains("]: Failed to rename archived file '" + dir_.Path("report.txt") + "' to '" +
                           dir_.path() + "/report.d"));
  EXPECT_TRUE(log.Contains(". Error: 17"));
  EXPECT_EQ(ContentsOf(dir_.Path("report.txt")), "old version");
}

}  // namespace

}  // namespace zuza
