// The archive of a folder in archive mode: versions beside the files, named
// by the time they were made, swept by the time they were recorded.

#include "archive/archive_trash_folder.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/trash_folder_fixture.h"
#include "base/bytevector.h"
#include "entries/vavo_file_entry.h"
#include "files/file_ops.h"
#include "support/file_checks.h"

namespace zuza {

namespace {

using Paths = std::set<std::string>;

class ArchiveTrashFolderTest : public TrashFolderTest {
 protected:
  ArchiveTrashFolderTest() { archive_.Initialize(Prefs(), settings_); }

  // Writes the file afresh and keeps its version; the version's path.
  std::string Replace(const std::string& relative, const std::string& contents, uint8_t fill) {
    WriteRootFile(relative, contents);
    std::string version;
    EXPECT_TRUE(archive_.MoveToTrash(relative, ByteVector(20, fill), static_cast<int64_t>(contents.size()),
                                     &version, true));
    return version;
  }

  ArchiveTrashFolder archive_{Root()};
};

TEST_F(ArchiveTrashFolderTest, VersionsAreNamedByTheSecondTheyWereMadeBeforeTheExtension) {
  struct Case {
    const char* relative;
    std::vector<const char*> versions;
  };
  const Case cases[] = {
      {"docs/report.txt", {"docs/report.m86400.txt", "docs/report.m86400.1.txt"}},
      {"README", {"README.m86400", "README.m86400.1"}},
      {".bashrc", {".m86400.bashrc", ".m86400.1.bashrc"}},
  };
  uint8_t fill = 1;
  for (const Case& c : cases) {
    for (const char* expected : c.versions) {
      const std::string version = Replace(c.relative, expected, fill++);
      EXPECT_EQ(version, Root() + "/" + expected);
      EXPECT_EQ(ContentsOf(version), expected);
    }
  }
  // The next second starts anew.
  clock_.AdvanceSeconds(1);
  RefreshClockCache();
  EXPECT_EQ(Replace("docs/report.txt", "later", fill), Root() + "/docs/report.m86401.txt");

  // Recorded by the path below the root, with the version's own time.
  ASSERT_TRUE(SetFileTimes((Root() + "/docs/report.m86400.txt").c_str(), 1234));
  const VavoTrashFolder::TrashedFile found = archive_.FindDeletedFile(ByteVector(20, 1));
  EXPECT_EQ(found.path, Root() + "/docs/report.m86400.txt");
  EXPECT_EQ(found.size, static_cast<int64_t>(std::string("docs/report.m86400.txt").size()));
  const VavoTrashFolder::UnsavedChanges changes = archive_.TakeUnsaved();
  ASSERT_FALSE(changes.rows.empty());
  EXPECT_EQ(changes.rows[0].path, "docs/report.m86400.txt");
  EXPECT_EQ(changes.rows[0].data.GetInt64("addtime"), kNow);
}

TEST_F(ArchiveTrashFolderTest, FoldersAndTheFilesOfRemovedEntriesStay) {
  WriteRootFile("tree/sub/f.txt", "f");
  EXPECT_TRUE(archive_.MoveFolderToTrash("tree"));
  EXPECT_EQ(TreeBelow(Root() + "/tree"), (Paths{"sub/", "sub/f.txt"}));

  // Only an entry's temporary download goes.
  VavoFileEntry entry = FileEntry("tree/sub/f.txt", 1, 1);
  const std::string temp = entry.GetTempPath(".vavo", "") + VavoFileEntry::kTempDownloadSuffix;
  dir_.WriteFile("root/.vavo/" + temp.substr(Prefs().size() + 1), "partial");
  EXPECT_TRUE(archive_.RemoveEntryFiles(&entry));
  EXPECT_TRUE(EntryExists(Root() + "/tree/sub/f.txt"));
  EXPECT_FALSE(EntryExists(temp));
}

TEST_F(ArchiveTrashFolderTest, WithoutTheFolderOrBeforeInitialisingNothingIsKeptAsAVersion) {
  ArchiveTrashFolder fresh(Root());
  WriteRootFile("a.txt", "deleted");
  std::string version;
  EXPECT_TRUE(fresh.MoveToTrash("a.txt", ByteVector(20, 1), 7, &version, true));
  EXPECT_TRUE(version.empty());
  EXPECT_FALSE(EntryExists(Root() + "/a.txt"));
  fresh.Initialize(Prefs(), settings_);
  EXPECT_TRUE(fresh.EnsureTrashFolder());
  // Initialising touched nothing on disk.
  EXPECT_EQ(TreeBelow(Prefs()), Paths{});
}

TEST_F(ArchiveTrashFolderTest, TheScanSweepsVersionsAddedLongerAgoThanTheMaximumAgeUnlessClaimed) {
  const std::string old = Replace("old.txt", "old", 1);
  const std::string claimed = Replace("claimed.txt", "claimed", 2);
  const VavoTrashFolder::TrashedFile claim = archive_.ClaimDeletedFile(ByteVector(20, 2));
  clock_.AdvanceSeconds(86400);
  RefreshClockCache();
  const std::string young = Replace("young.txt", "young", 3);
  // Exactly a day after it was added: stays.
  VavoTrashFolder::RemovedCopies removed;
  EXPECT_TRUE(archive_.ScanTrash(1, &removed));
  EXPECT_TRUE(EntryExists(old));

  clock_.AdvanceSeconds(1);
  RefreshClockCache();
  EXPECT_TRUE(archive_.ScanTrash(1, &removed));
  EXPECT_TRUE(removed.empty());
  EXPECT_FALSE(EntryExists(old));
  EXPECT_TRUE(EntryExists(claimed));
  EXPECT_TRUE(EntryExists(young));
  EXPECT_FALSE(archive_.HasDeletedFile(ByteVector(20, 1)));
  uint32_t count = 1;
  uint64_t size = 1;
  archive_.GetStats(&count, &size);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(size, 0u);

  // The swept version's name is free again, and its row goes at the next
  // save.
  const VavoTrashFolder::UnsavedChanges changes = archive_.TakeUnsaved();
  EXPECT_EQ(changes.removals, std::vector<std::string>{"old.m86400.txt"});

  // Released, the claimed version goes too.
  archive_.ReleaseDeletedFile(claim);
  EXPECT_TRUE(archive_.ScanTrash(1, &removed));
  EXPECT_FALSE(EntryExists(claimed));
  EXPECT_TRUE(EntryExists(young));
  ExpectOutsideUntouched();
}

TEST_F(ArchiveTrashFolderTest, AMaximumAgeOfZeroNeverSweeps) {
  const std::string version = Replace("a.txt", "a", 1);
  clock_.AdvanceSeconds(1000 * 86400);
  RefreshClockCache();
  VavoTrashFolder::RemovedCopies removed;
  EXPECT_TRUE(archive_.ScanTrash(0, &removed));
  EXPECT_TRUE(EntryExists(version));
  EXPECT_TRUE(archive_.HasDeletedFile(ByteVector(20, 1)));
}

TEST_F(ArchiveTrashFolderTest, AVersionBehindALinkedFolderIsNeverMadeOrSwept) {
  WriteRootFile("dir/a.txt", "inside");
  ASSERT_EQ(Replace("dir/a.txt", "inside", 1), Root() + "/dir/a.m86400.txt");
  // The folder is replaced by a link to a folder elsewhere that holds files
  // of the same names.
  ASSERT_TRUE(RemoveDirectoryTree((Root() + "/dir").c_str()));
  dir_.MakeDirs("elsewhere");
  dir_.WriteFile("elsewhere/a.m86400.txt", "elsewhere version");
  dir_.WriteFile("elsewhere/a.txt", "elsewhere file");
  dir_.Symlink("root/dir", dir_.Path("elsewhere"));

  clock_.AdvanceSeconds(2 * 86400);
  RefreshClockCache();
  VavoTrashFolder::RemovedCopies removed;
  EXPECT_TRUE(archive_.ScanTrash(1, &removed));
  std::string version;
  EXPECT_FALSE(archive_.MoveToTrash("dir/a.txt", ByteVector(20, 2), 9, &version, true));
  EXPECT_EQ(TreeBelow(dir_.Path("elsewhere")), (Paths{"a.m86400.txt", "a.txt"}));
  EXPECT_EQ(ContentsOf(dir_.Path("elsewhere/a.txt")), "elsewhere file");
}

}  // namespace

}  // namespace zuza
