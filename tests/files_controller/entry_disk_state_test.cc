// Entries against the disk: whether a file changed, whether a missing path
// may be believed on storage without folder objects, the identities that
// recognise a moved file, and entries entering the tree.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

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

}  // namespace

}  // namespace zuza
