// Entries against the disk: whether a file changed, whether a missing path
// may be believed on storage without folder objects, the identities that
// recognise a moved file, and entries entering the tree.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "files/vavo_file_info.h"
#include "files_controller/entry_helpers_fixture.h"
#include "files_controller/storage_traits_bridge.h"
#include "files_controller/vavo_files_controller.h"
#include "permissions/fs_acl_base.h"
#include "settings/setting_ids.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

void SetFileMTime(const std::string& path, int64_t seconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class EntryDiskStateTest : public EntryHelpersTest {
 protected:
  // The file at path (relative to the folder) as written, its modification
  // time set, and an entry that recorded exactly that.
  VavoFileEntry* AddRecordedFile(const std::string& path, const std::string& contents, int64_t mtime) {
    const std::string absolute = dir_.WriteFile(path, contents);
    SetFileMTime(absolute, mtime);
    VavoFileEntry* entry = Add(path);
    entry->SetPVInfo(VavoFileEntry::PVInfo::FromFileInfo(GetVavoFileInfo(absolute, 1), PosixAclMode::kOff));
    return entry;
  }

  VavoFileInfo InfoOf(const std::string& path) const { return GetVavoFileInfo(dir_.Path(path), 1); }
};

TEST_F(EntryDiskStateTest, AFileChangedWhenItsRecordNoLongerMatchesWithinTheResolution) {
  constexpr int64_t kMTime = 1700000000;
  struct Case {
    const char* what;
    int32_t resolution_setting;
    int32_t probed;
    const char* contents;
    int64_t mtime;
    bool changed;
  };
  const Case cases[] = {
      {"as recorded", 0, 0, "data", kMTime, false},
      {"other size", 0, 0, "more data", kMTime, true},
      {"a second later, exact", 0, 2, "data", kMTime + 1, true},
      {"a second later, resolution 2", 2, 0, "data", kMTime + 1, false},
      {"two seconds earlier, resolution 2", 2, 0, "data", kMTime - 2, false},
      {"three seconds later, resolution 2", 2, 0, "data", kMTime + 3, true},
      {"a second later, probed resolution 1", -1, 1, "data", kMTime + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Remake();
    settings_->SetByIndex(kFsMtimeResolution, c.resolution_setting);
    controller_->GetFSProbes().mtimeResolution.Record(c.probed);
    const VavoFileEntry* entry = AddRecordedFile("f", "data", kMTime);
    const std::string path = dir_.WriteFile("f", c.contents);
    SetFileMTime(path, c.mtime);
    EXPECT_EQ(controller_->IsEntryChangedOnDisk(entry, InfoOf("f")), c.changed);
  }
}

TEST_F(EntryDiskStateTest, AMissingFolderIsNoChangeOnlyWhereItCannotBeListed) {
  for (const bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "object store" : "local");
    StorageTraits traits;
    traits.folders = !flat;
    ScopedStorageTraits storage(traits);
    Remake();
    VavoFileEntry* folder = Add("d", EntryType::kFolder);
    folder->SetPVInfo(VavoFileEntry::PVInfo(EntryType::kFolder, 0, 1700000000));
    // Nothing of the folder is on disk.
    EXPECT_EQ(controller_->IsEntryChangedOnDisk(folder, InfoOf("d")), !flat);
  }
}

TEST_F(EntryDiskStateTest, OnStorageWithoutFoldersAFolderIsListableWhileAFileBelowIsPresent) {
  StorageTraits object_store;
  object_store.folders = false;
  ScopedStorageTraits storage(object_store);
  Remake();
  const VavoFileEntry::PVInfo folder_record(EntryType::kFolder, 0, 1700000000);
  const VavoFileEntry::PVInfo file_record(EntryType::kFile, 4, 1700000000);

  VavoFileEntry* unknown = Add("unknown");  // never seen here
  VavoFileEntry* seen = Add("seen");
  seen->SetPVInfo(file_record);
  VavoFileEntry* present = Add("present", EntryType::kEmpty);
  present->SetExistsOnDisk(true);
  VavoFileEntry* placeholder = Add("placeholder");
  placeholder->SetSelectedForDownload(false);
  placeholder->SetPlaceholder(true);
  // A file record of a path that now holds a folder entry: the record tells.
  VavoFileEntry* was_file = Add("was_file", EntryType::kFolder);
  was_file->SetPVInfo(file_record);
  VavoFileEntry* empty = Add("empty", EntryType::kFolder);
  empty->SetPVInfo(folder_record);
  VavoFileEntry* full = Add("full", EntryType::kFolder);
  full->SetPVInfo(folder_record);
  Add("full/sub", EntryType::kFolder)->SetPVInfo(folder_record);
  Add("full/sub/wanted");  // not on disk
  Add("full/sub/here", EntryType::kEmpty)->SetExistsOnDisk(true);
  VavoFileEntry* only_folders = Add("only_folders", EntryType::kFolder);
  only_folders->SetPVInfo(folder_record);
  Add("only_folders/sub", EntryType::kFolder)->SetExistsOnDisk(true);

  struct Case {
    const VavoFileEntry* entry;
    bool listable;
  };
  const Case cases[] = {
      {unknown, false}, {seen, true},   {present, true}, {placeholder, true},
      {was_file, true}, {empty, false}, {full, true},    {only_folders, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(controller_->IsEntryListable(c.entry), c.listable) << c.entry->GetPath();

  settings_->SetByIndex(kFsFlatFilesystem, false);
  for (const Case& c : cases) EXPECT_TRUE(controller_->IsEntryListable(c.entry)) << c.entry->GetPath();
}

TEST_F(EntryDiskStateTest, AnIdentityNamesOneEntryInTheIndex) {
  VavoFileEntry* a = Add("a");
  VavoFileEntry* b = Add("b");
  const VavoFileInfo::FileID id(7, 9);
  CaptureLog log;

  controller_->AssignFileID(a, VavoFileInfo::FileID());  // empty: nothing
  EXPECT_TRUE(controller_->GetFileIdIndex().empty());
  EXPECT_FALSE(log.Contains("assign file_id"));

  a->SetFlag(VavoFileEntry::kChanged, false);
  controller_->AssignFileID(a, id);
  EXPECT_EQ(a->file_id, id);
  EXPECT_TRUE(a->HasFlag(VavoFileEntry::kChanged));
  EXPECT_TRUE(log.Contains("assign file_id 7:9 to entry with path \"a\""));

  // The same identity again changes nothing of the entry.
  a->SetFlag(VavoFileEntry::kChanged, false);
  controller_->AssignFileID(a, id);
  EXPECT_FALSE(a->HasFlag(VavoFileEntry::kChanged));

  // The file moved: its identity now names the other entry.
  controller_->AssignFileID(b, id);
  ASSERT_EQ(controller_->GetFileIdIndex().size(), 1u);
  EXPECT_EQ(controller_->GetFileIdIndex().at(id), b);

  // A stream shares its file's identity and takes none of its own.
  VavoFileEntry* stream = Add("b/s", EntryType::kStream);
  log.Clear();
  controller_->AssignFileID(stream, VavoFileInfo::FileID(1, 2));
  EXPECT_FALSE(stream->file_id.IsSet());
  EXPECT_EQ(controller_->GetFileIdIndex().size(), 1u);
  EXPECT_TRUE(log.Contains("assert failed"));
}

TEST_F(EntryDiskStateTest, AnEntryIsInsertedUnderAnExistingParentOnly) {
  VavoFileEntry* folder = Add("d", EntryType::kFolder);
  ASSERT_NE(folder, nullptr);
  VavoFileEntry* file = Add("d/f");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(controller_->FindEntry("d/f"), file);
  EXPECT_NE(file->node, nullptr);
  EXPECT_EQ(Add("missing/f"), nullptr);
  EXPECT_EQ(controller_->FindEntry("missing"), nullptr);  // no parent is made on the way
  // A second insertion at a path updates the tree's entry in place.
  EXPECT_EQ(Add("d/f", EntryType::kEmpty), file);
  EXPECT_EQ(file->type, EntryType::kEmpty);
}

TEST_F(EntryDiskStateTest, AFileSpelledOtherwiseThanItsEntryIsAConflictUntilItIsFixed) {
  settings_->SetByIndex(kFixConflictingPaths, false);
  dir_.MakeDirs("d");
  const std::string other_case = dir_.WriteFile("d/Report.txt", "data");
  VavoFileEntry* folder = Add("d", EntryType::kFolder);
  VavoFileEntry* entry = Add("d/report.txt");
  // What a case-insensitive disk answers when asked for "d/report.txt":
  // the file under the spelling it has.
  const VavoFileInfo found = controller_->GetFileInfo(other_case, 1);
  ASSERT_EQ(found.GetFinalPath(), other_case);

  EXPECT_TRUE(controller_->CheckFileAgainstEntry(entry, found));
  EXPECT_EQ(entry->fs_error_type, kFsErrorPathConflict);
  EXPECT_EQ(controller_->GetLockedEntries(), 1);
  const std::vector<std::string> conflict = {"OnEntryLockStateChanged d/report.txt 0",
                                             "OnEntryPathConflict d/report.txt " + other_case};
  EXPECT_EQ(owner_.calls, conflict);

  // Seen again: still a conflict, nothing new for the owner but the report.
  owner_.calls.clear();
  EXPECT_TRUE(controller_->CheckFileAgainstEntry(entry, found));
  EXPECT_EQ(owner_.calls, std::vector<std::string>{"OnEntryPathConflict d/report.txt " + other_case});

  // Renamed to the entry's spelling: the conflict is over.
  const std::string same_case = dir_.Path("d/report.txt");
  ASSERT_EQ(rename(other_case.c_str(), same_case.c_str()), 0);
  owner_.calls.clear();
  EXPECT_FALSE(controller_->CheckFileAgainstEntry(entry, controller_->GetFileInfo(same_case, 1)));
  EXPECT_EQ(entry->fs_error_type, 0);
  EXPECT_EQ(controller_->GetLockedEntries(), 0);
  EXPECT_EQ(owner_.calls, std::vector<std::string>{"OnEntryLockStateChanged d/report.txt 64"});

  // A folder spelled otherwise on the way is a conflict of the file too.
  const std::string other_folder = dir_.MakeDirs("D");
  dir_.WriteFile("D/report.txt", "data");
  EXPECT_TRUE(
      controller_->CheckFileAgainstEntry(entry, controller_->GetFileInfo(other_folder + "/report.txt", 1)));
  EXPECT_FALSE(folder->HasFsErrorType(kFsErrorPathConflict));
}

TEST_F(EntryDiskStateTest, AConflictIsRecordedOnlyForALiveEntryWhileTheFolderDoesNotFixThem) {
  const std::string other_case = dir_.WriteFile("Report.txt", "data");
  struct Case {
    const char* what;
    bool fix_paths;
    bool deleted;
    bool final_path_query;  // fs_api_getfinalpathnamebyhandle_available
    bool raw_info;          // read without the controller: no final path
    bool conflict;
  };
  const Case cases[] = {
      {"conflict", false, false, true, false, true},
      {"final path completed from the asked path", false, false, false, false, true},
      {"the folder fixes conflicts itself", true, false, true, false, false},
      {"a deleted entry", false, true, true, false, false},
      {"no final path read", false, false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Remake();
    settings_->SetByIndex(kFixConflictingPaths, c.fix_paths);
    settings_->SetByIndex(kFsApiGetfinalpathnamebyhandleAvailable, c.final_path_query);
    VavoFileEntry* entry = Add("report.txt");
    if (c.deleted) entry->state = EntryState::kDeleted;
    const VavoFileInfo info =
        c.raw_info ? GetVavoFileInfo(other_case, 1) : controller_->GetFileInfo(other_case, 1);
    EXPECT_EQ(controller_->CheckFileAgainstEntry(entry, info), c.conflict);
    EXPECT_EQ(entry->HasFsErrorType(kFsErrorPathConflict), c.conflict);
  }
  EXPECT_FALSE(controller_->CheckFileAgainstEntry(nullptr, controller_->GetFileInfo(other_case, 1)));
  EXPECT_FALSE(controller_->CheckFileAgainstEntry(Add("report.txt"), VavoFileInfo()));
}

TEST_F(EntryDiskStateTest, AnotherVersionTakesTheLocalFactsOfTheItem) {
  settings_->SetByIndex(kPosixFsAclMode, 1);
  VavoFileEntry* tree_entry = Add("r.txt");
  tree_entry->SetFlag(VavoFileEntry::kWaitingFullIndexFromRemote, true);
  const VavoFileInfo::FileID old_id(1, 1);
  controller_->AssignFileID(tree_entry, old_id);

  // A present version that took a conflict name and an identity.
  VavoFileEntry present = VavoFileEntry::ConstructForPath(*controller_->GetFolderKey(), PathVector("r.txt"),
                                                          controller_->GetRootPath(), EntryType::kFile);
  present.state = EntryState::kCreated;
  present.mtime = 1234;
  present.SetExistsOnDisk(true);
  present.fs_error_type = kFsErrorLocked | kFsErrorAcl;
  present.file_id = VavoFileInfo::FileID(5, 6);
  present.SetFlag(VavoFileEntry::kInvalidated, true);
  present.SetNameOnDisk("r (1).txt");

  owner_.calls.clear();
  controller_->ApplyEntryMetadata(present, tree_entry);
  EXPECT_EQ(tree_entry->fs_error_type, kFsErrorLocked | kFsErrorAcl);
  EXPECT_EQ(controller_->GetLockedEntries(), 1);
  EXPECT_EQ(owner_.calls.size(), 1u);
  EXPECT_EQ(tree_entry->file_id, VavoFileInfo::FileID(5, 6));
  EXPECT_EQ(controller_->GetFileIdIndex().count(old_id), 0u);
  EXPECT_EQ(controller_->GetFileIdIndex().at(VavoFileInfo::FileID(5, 6)), tree_entry);
  EXPECT_TRUE(tree_entry->HasFlag(VavoFileEntry::kInvalidated));
  EXPECT_FALSE(tree_entry->HasFlag(VavoFileEntry::kWaitingFullIndexFromRemote));
  EXPECT_EQ(tree_entry->GetNameOnDisk(), "r (1).txt");
  EXPECT_EQ(tree_entry->GetPVInfo().type, EntryType::kFile);
  EXPECT_EQ(tree_entry->GetPVInfo().mtime, 1234);

  // A version known but not held here hands on its record; a deleted one
  // leaves none. The bits it lacks go.
  VavoFileEntry known = present;
  known.SetExistsOnDisk(false);
  known.fs_error_type = 0;
  known.SetPVInfo(VavoFileEntry::PVInfo(EntryType::kFile, 7, 99));
  controller_->ApplyEntryMetadata(known, tree_entry);
  EXPECT_EQ(tree_entry->GetPVInfo().mtime, 99);
  EXPECT_EQ(tree_entry->fs_error_type, 0);
  EXPECT_EQ(controller_->GetLockedEntries(), 0);
  known.state = EntryState::kDeleted;
  known.SetNameOnDisk("");
  controller_->ApplyEntryMetadata(known, tree_entry);
  EXPECT_EQ(tree_entry->GetPVInfo().type, EntryType::kUnknown);
  EXPECT_EQ(tree_entry->GetNameOnDisk(), "");

  // Into a free-standing copy the bits go as they are: no tree entry is
  // locked by them.
  VavoFileEntry copy;
  copy.type = EntryType::kFile;
  controller_->ApplyEntryMetadata(present, &copy);
  EXPECT_EQ(copy.fs_error_type, kFsErrorLocked | kFsErrorAcl);
  EXPECT_EQ(copy.file_id, VavoFileInfo::FileID(5, 6));
  EXPECT_EQ(controller_->GetLockedEntries(), 0);
  EXPECT_EQ(controller_->GetFileIdIndex().at(VavoFileInfo::FileID(5, 6)), tree_entry);
}

TEST_F(EntryDiskStateTest, TheIdentityIndexCheckReportsTheFirstDisagreement) {
  const VavoFileInfo::FileID id(3, 4);
  struct Case {
    const char* what;
    const char* message;  // null: the index agrees with the tree
    std::function<void(VavoFilesController&, VavoFileEntry&, VavoFileEntry&)> arrange;
  };
  auto present = [](VavoFileEntry& entry) { entry.SetExistsOnDisk(true); };
  const Case cases[] = {
      {"in agreement", nullptr,
       [&](VavoFilesController& c, VavoFileEntry& a, VavoFileEntry&) {
         present(a);
         c.AssignFileID(&a, id);
       }},
      {"a stale record", "entry \"a\" has an outdated file_id reference 3:4 in map, actual value is 0:0",
       [&](VavoFilesController& c, VavoFileEntry& a, VavoFileEntry&) { c.GetFileIdIndex()[id] = &a; }},
      {"a present file without identity",
       "entry \"a\" exists locally or is a placeholder but has an invalid file_id",
       [&](VavoFilesController&, VavoFileEntry& a, VavoFileEntry&) { present(a); }},
      {"an identity the index gives another entry",
       "entry \"b\" has file_id 3:4 in map, but map points to entry \"a\" with file_id 3:4",
       [&](VavoFilesController& c, VavoFileEntry& a, VavoFileEntry& b) {
         present(a);
         present(b);
         c.AssignFileID(&a, id);
         b.SetFileId(id);
       }},
      {"an identity of a file not on disk",
       "entry \"a\" does not exists locally neither is a placeholder but has file_id = 3:4",
       [&](VavoFilesController& c, VavoFileEntry& a, VavoFileEntry&) { c.AssignFileID(&a, id); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Remake();
    VavoFileEntry* a = Add("a");
    VavoFileEntry* b = Add("b", EntryType::kFolder);
    c.arrange(*controller_, *a, *b);
    CaptureLog log;
    EXPECT_EQ(controller_->CheckFileIdIndex(), c.message == nullptr);
    if (c.message) {
      EXPECT_TRUE(log.Contains(std::string("Sanity assertion: ") + c.message));
      EXPECT_TRUE(log.Contains("assert failed"));
    } else {
      EXPECT_TRUE(log.Lines().empty());
    }
  }
}

}  // namespace

}  // namespace zuza
