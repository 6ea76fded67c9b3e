// The folder archive's moves: names in the archive, the directories made in
// it, moving files, folders, entries and placeholders, deleting when the
// archive is not used, and never touching anything outside the folder.

#include "archive/vavo_trash_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/trash_folder_fixture.h"
#include "base/bytevector.h"
#include "core/core_lock.h"
#include "entries/vavo_file_entry.h"
#include "files/file_ops.h"
#include "fs_probes/fs_bridge.h"
#include "settings/setting_ids.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

using Paths = std::set<std::string>;

class VavoTrashFolderTest : public TrashFolderTest {
 protected:
  // An archive of the root, initialised off the core lock, so that its
  // directory is made.
  std::unique_ptr<VavoTrashFolder> MakeArchive(bool enabled = true) {
    auto archive = std::make_unique<VavoTrashFolder>(Root(), enabled);
    archive->Initialize(Prefs(), settings_);
    return archive;
  }

  // Writes the file afresh and archives it with a known hash and size.
  std::string ArchiveFile(VavoTrashFolder& archive, const std::string& relative,
                          const std::string& contents) {
    WriteRootFile(relative, contents);
    std::string archived;
    EXPECT_TRUE(archive.MoveToTrash(relative, ByteVector(20, 0x5a), static_cast<int64_t>(contents.size()),
                                    &archived, true))
        << relative;
    EXPECT_FALSE(EntryExists(dir_.Path("root/" + relative))) << relative;
    return archived;
  }
};

TEST_F(VavoTrashFolderTest, ATakenNameGetsACounterBeforeTheExtensionOfItsLastComponent) {
  struct Case {
    const char* relative;
    std::vector<const char*> archived;
  };
  const Case cases[] = {
      {"dir/a.txt", {"dir/a.txt", "dir/a.1.txt", "dir/a.2.txt"}},
      {"README", {"README", "README.1"}},
      {".bashrc", {".bashrc", ".1.bashrc"}},
      {"dir.old/readme", {"dir.old/readme", "dir.old/readme.1"}},
      {"v/archive.tar.gz", {"v/archive.tar.gz", "v/archive.tar.1.gz"}},
  };
  auto archive = MakeArchive();
  for (const Case& c : cases) {
    for (size_t i = 0; i < c.archived.size(); ++i) {
      const std::string contents = std::string(c.relative) + " #" + std::to_string(i);
      const std::string archived = ArchiveFile(*archive, c.relative, contents);
      EXPECT_EQ(archived, Archive() + "/" + c.archived[i]);
      EXPECT_EQ(ContentsOf(archived), contents);
      // The copy is stamped with the time it was archived.
      EXPECT_EQ(GetFileMTime(archived.c_str()), kNow);
    }
  }
}

TEST_F(VavoTrashFolderTest, ANameRecordedInTheIndexStaysTakenUntilItsRecordGoes) {
  auto archive = MakeArchive();
  const std::string first = ArchiveFile(*archive, "a.txt", "one");
  ASSERT_EQ(unlink(first.c_str()), 0);
  EXPECT_EQ(ArchiveFile(*archive, "a.txt", "two"), Archive() + "/a.1.txt");

  const VavoTrashFolder::TrashedFile claim = archive->ClaimDeletedFile(ByteVector(20, 0x5a));
  ASSERT_EQ(claim.path, first);
  archive->ForgetDeletedFile(ByteVector(20, 0x5a), claim);
  EXPECT_EQ(ArchiveFile(*archive, "a.txt", "three"), first);
}

TEST_F(VavoTrashFolderTest, WhatStandsInTheWayOfAFolderInTheArchiveIsMovedAsideNeverFollowed) {
  struct Case {
    const char* what;
    std::function<void()> place;
    const char* aside;
  };
  const Case cases[] = {
      {"a file", [&] { dir_.WriteFile("root/.vavo/Archive/dir", "in the way"); }, "dir.1"},
      {"a link to a folder outside", [&] { dir_.Symlink("root/.vavo/Archive/dir", Outside()); }, "dir.1@"},
      {"a link to a file outside", [&] { dir_.Symlink("root/.vavo/Archive/dir", Outside() + "/a.txt"); },
       "dir.1@"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto archive = MakeArchive();
    c.place();
    ArchiveFile(*archive, "dir/a.txt", "moved");
    EXPECT_EQ(TreeBelow(Archive()), (Paths{"dir/", "dir/a.txt", c.aside}));
    ExpectOutsideUntouched();
    ASSERT_TRUE(RemoveDirectoryTree(Archive().c_str()));
  }
}

TEST_F(VavoTrashFolderTest, WithoutAUsableArchiveFilesAreDeletedAndNothingIsRecorded) {
  struct Case {
    const char* what;
    bool enabled;
    bool initialise;
  };
  const Case cases[] = {{"disabled", false, true}, {"not initialised", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VavoTrashFolder archive(Root(), c.enabled);
    if (c.initialise) archive.Initialize(Prefs(), settings_);
    WriteRootFile("dir/a.txt", "gone");
    std::string archived = "unchanged";
    EXPECT_TRUE(archive.MoveToTrash("dir/a.txt", ByteVector(20, 1), 4, &archived, true));
    EXPECT_FALSE(EntryExists(dir_.Path("root/dir/a.txt")));
    EXPECT_EQ(archived, "unchanged");
    EXPECT_FALSE(archive.MoveToTrash("dir/a.txt", ByteVector(20, 1), 4, &archived, true));
    EXPECT_FALSE(archive.HasDeletedFile(ByteVector(20, 1)));

    WriteRootFile("tree/sub/b.txt", "gone too");
    EXPECT_TRUE(archive.MoveFolderToTrash("tree"));
    EXPECT_FALSE(EntryExists(dir_.Path("root/tree")));
    EXPECT_TRUE(TreeBelow(Archive()).empty());
  }
}

TEST_F(VavoTrashFolderTest, ACopyIsRecordedOnlyWhenItsHashAndSizeAreKnown) {
  auto archive = MakeArchive();
  struct Case {
    ByteVector hash;
    int64_t size;
    bool recorded;
  };
  const Case cases[] = {
      {ByteVector(20, 1), 3, true}, {ByteVector(20, 2), -1, false}, {ByteVector(), 3, false}};
  for (const Case& c : cases) {
    WriteRootFile("a.txt", "abc");
    std::string archived;
    EXPECT_TRUE(archive->MoveToTrash("a.txt", c.hash, c.size, &archived, true));
    EXPECT_TRUE(EntryExists(archived));
    const VavoTrashFolder::TrashedFile found = archive->FindDeletedFile(c.hash);
    EXPECT_EQ(found.path, c.recorded ? archived : "");
    EXPECT_EQ(found.size, c.recorded ? c.size : -1);
    EXPECT_EQ(found.mtime, c.recorded ? kNow : -1);
  }
}

TEST_F(VavoTrashFolderTest, AFolderIsArchivedFileByFileWithItsLinksAsLinksAndThenDeleted) {
  auto archive = MakeArchive();
  WriteRootFile("tree/f.txt", "f");
  WriteRootFile("tree/sub/deeper/g.txt", "g");
  dir_.Symlink("root/tree/inner", Outside());
  dir_.Symlink("root/tree/sub/file_link", Outside() + "/a.txt");
  EXPECT_TRUE(archive->MoveFolderToTrash("tree"));
  EXPECT_FALSE(EntryExists(dir_.Path("root/tree")));
  EXPECT_EQ(TreeBelow(Archive()),
            (Paths{"tree/", "tree/f.txt", "tree/inner@", "tree/sub/", "tree/sub/deeper/",
                   "tree/sub/deeper/g.txt", "tree/sub/file_link@"}));
  EXPECT_EQ(ContentsOf(Archive() + "/tree/sub/deeper/g.txt"), "g");
  ExpectOutsideUntouched();
}

TEST_F(VavoTrashFolderTest, AFolderReplacedByALinkToAFolderOutsideLeadsNoMoveOrDeletionOutOfTheFolder) {
  // root/dir was a folder holding a.txt; now it leads outside, where an
  // a.txt lies too.
  dir_.Symlink("root/dir", Outside());
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "archive enabled" : "archive disabled");
    auto archive = MakeArchive(enabled);
    std::string archived;
    EXPECT_FALSE(archive->MoveToTrash("dir/a.txt", ByteVector(20, 1), 9, &archived, true));
    EXPECT_TRUE(archived.empty());
    VavoFileEntry entry = FileEntry("dir/a.txt", 1, 9);
    EXPECT_FALSE(archive->MoveEntryToTrash(&entry));
    EXPECT_FALSE(DeleteEntryFiles(*CreateFSBridge(Root()), ".vavo", &entry));
    EXPECT_FALSE(archive->MoveFolderToTrash("dir/sub"));
    ExpectOutsideUntouched();
  }
  // The folder itself goes to the archive as the link it now is.
  auto archive = MakeArchive();
  EXPECT_TRUE(archive->MoveFolderToTrash("dir"));
  EXPECT_FALSE(EntryExists(dir_.Path("root/dir")));
  EXPECT_EQ(TreeBelow(Archive()), Paths{"dir@"});
  ExpectOutsideUntouched();
  // Disabled, only the link is deleted.
  dir_.Symlink("root/dir", Outside());
  auto disabled = MakeArchive(false);
  EXPECT_TRUE(disabled->MoveFolderToTrash("dir"));
  EXPECT_FALSE(EntryExists(dir_.Path("root/dir")));
  ExpectOutsideUntouched();
}

TEST_F(VavoTrashFolderTest, PathsThatLeaveTheFolderByTheirNamesAreRefused) {
  auto archive = MakeArchive();
  for (const char* relative : {"../outside/a.txt", "dir/../../outside/a.txt", "", "./a.txt", "a//b"}) {
    SCOPED_TRACE(relative);
    std::string archived;
    EXPECT_FALSE(archive->MoveToTrash(relative, ByteVector(20, 1), 9, &archived, true));
    EXPECT_FALSE(archive->MoveFolderToTrash(relative));
    int64_t time = 0;
    EXPECT_EQ(archive->MoveFileToTrash(relative, &time, true), "");
  }
  EXPECT_TRUE(EntryExists(Root()));
  ExpectOutsideUntouched();
}

// Run as user 65534: the folder's directory "ro" belongs to root and may not
// be written by that user; the archive may.
TEST_F(VavoTrashFolderTest, AFileThatCannotLeaveItsReadOnlyFolderStaysAndTheMoveSaysSo) {
  WriteRootFile("ro/a.txt", "stays");
  WriteRootFile("ro/sub/b.txt", "stays too");
  ASSERT_TRUE(MakeArchive()->EnsureTrashFolder());
  for (const std::string& path : {dir_.path(), Root(), Prefs()}) ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  ASSERT_EQ(chmod(Archive().c_str(), 0777), 0);
  for (const char* folder : {"root/ro", "root/ro/sub"}) ASSERT_EQ(chmod(dir_.Path(folder).c_str(), 0555), 0);

  // The child works in the temporary directory by relative paths: the user
  // it becomes may not search the directories above it.
  struct Context {
    std::shared_ptr<TransferSettings> settings;
    std::shared_ptr<FolderKey> key;
  } context{settings_, key_};
  const int status = RunUnprivileged(
      dir_.path().c_str(),
      [](void* raw) {
        auto* c = static_cast<Context*>(raw);
        ScopedLogMask mask(2);
        CaptureLog log;
        VavoTrashFolder archive("root", true);
        archive.Initialize("root/.vavo", c->settings);
        VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(
            *c->key, PathVector("ro/a.txt"), "root", ByteVector(20, 7), 1, 5, EntryType::kFile);
        if (archive.MoveEntryToTrash(&entry)) return 1;
        if (!EntryExists("root/ro/a.txt")) return 2;
        // Refused for the permission bits, not for anything else.
        if (!log.Contains("Failed to move file root/ro/a.txt to trash. Error: 13")) return 6;
        // The walk stops at the first file that cannot move.
        if (archive.MoveFolderToTrash("ro/sub")) return 3;
        if (!EntryExists("root/ro/sub/b.txt")) return 4;
        return archive.HasDeletedFile(ByteVector(20, 7)) ? 5 : 0;
      },
      &context);
  // CI runs as root: the child must have become another user for the
  // permission bits to count.
  ASSERT_NE(status, kCannotDropPrivileges);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ContentsOf(dir_.Path("root/ro/a.txt")), "stays");
  EXPECT_EQ(ContentsOf(dir_.Path("root/ro/sub/b.txt")), "stays too");
  EXPECT_EQ(TreeBelow(Archive()).count("ro/a.txt"), 0u);
  EXPECT_EQ(TreeBelow(Archive()).count("ro/sub/b.txt"), 0u);
}

TEST_F(VavoTrashFolderTest, AnEntrysFileIsArchivedOrRemovedByItsKindAndTheAnswerSaysWhetherItLeft) {
  auto archive = MakeArchive();
  // A file with content: archived and recorded under its hash.
  WriteRootFile("docs/a.txt", "hello");
  VavoFileEntry file = FileEntry("docs/a.txt", 3, 5);
  EXPECT_TRUE(archive->MoveEntryToTrash(&file));
  VavoTrashFolder::TrashedFile found = archive->FindDeletedFile(ByteVector(20, 3));
  EXPECT_EQ(found.path, Archive() + "/docs/a.txt");
  EXPECT_EQ(found.size, 5);
  EXPECT_EQ(found.mtime, kNow);

  // Already gone: nothing to do, and it has left.
  EXPECT_TRUE(archive->MoveEntryToTrash(&file));

  // An empty file is deleted.
  WriteRootFile("empty", "");
  VavoFileEntry empty = FileEntry("empty", 0, 0, EntryType::kEmpty);
  EXPECT_TRUE(archive->MoveEntryToTrash(&empty));
  EXPECT_FALSE(EntryExists(dir_.Path("root/empty")));

  // A link is deleted only where the folder synchronises links.
  VavoFileEntry link = FileEntry("link", 0, 0, EntryType::kSymlink);
  dir_.Symlink("root/link", Outside());
  settings_->SetByIndex(kFsSymlinksSupported, false);
  EXPECT_FALSE(archive->MoveEntryToTrash(&link));
  EXPECT_TRUE(EntryExists(dir_.Path("root/link")));
  settings_->SetByIndex(kFsSymlinksSupported, true);
  EXPECT_TRUE(archive->MoveEntryToTrash(&link));
  EXPECT_FALSE(EntryExists(dir_.Path("root/link")));

  // A folder entry leaves its folder alone.
  dir_.MakeDirs("root/folder");
  VavoFileEntry folder = FileEntry("folder", 0, 0, EntryType::kFolder);
  EXPECT_FALSE(archive->MoveEntryToTrash(&folder));
  EXPECT_TRUE(EntryExists(dir_.Path("root/folder")));

  // A file entry over something that is no regular file is removed, not
  // archived: a folder in its place cannot be.
  VavoFileEntry over_folder = FileEntry("folder", 4, 5);
  EXPECT_FALSE(archive->MoveEntryToTrash(&over_folder));
  EXPECT_FALSE(archive->HasDeletedFile(ByteVector(20, 4)));
  ExpectOutsideUntouched();
}

TEST_F(VavoTrashFolderTest, APlaceholderWithDataIsArchivedAnEmptyOneDeleted) {
  auto archive = MakeArchive();
  WriteRootFile("p/full.txt.zelv", "data");
  WriteRootFile("p/empty.txt.zelv", "");
  EXPECT_TRUE(archive->MovePlaceholderToTrash(Root() + "/p/full.txt.zelv"));
  EXPECT_TRUE(archive->MovePlaceholderToTrash(Root() + "/p/empty.txt.zelv"));
  EXPECT_EQ(TreeBelow(Archive()), (Paths{"p/", "p/full.txt.zelv"}));
  EXPECT_EQ(TreeBelow(Root() + "/p"), Paths{});

  // An entry marked as a placeholder goes by its placeholder file.
  WriteRootFile("q.txt.zelv", "more");
  WriteRootFile("q.txt", "the file itself is not the entry's");
  VavoFileEntry entry = FileEntry("q.txt", 9, 4);
  entry.SetFlag(VavoFileEntry::kPlaceholder, true);
  EXPECT_TRUE(archive->MoveEntryToTrash(&entry));
  EXPECT_TRUE(EntryExists(Archive() + "/q.txt.zelv"));
  EXPECT_TRUE(EntryExists(dir_.Path("root/q.txt")));
  EXPECT_FALSE(archive->HasDeletedFile(ByteVector(20, 9)));
}

TEST_F(VavoTrashFolderTest, AnEntrysFilesAreItsFileItsPlaceholderAndItsTemporaryDownload) {
  VavoFileEntry entry = FileEntry("dir/a.txt", 1, 5);
  const std::string temp = entry.GetTempPath(".vavo", "") + VavoFileEntry::kTempDownloadSuffix;
  auto write_all = [&] {
    WriteRootFile("dir/a.txt", "file");
    WriteRootFile("dir/a.txt.zelv", "placeholder");
    dir_.WriteFile("root/.vavo/" + temp.substr(Prefs().size() + 1), "partial");
  };
  write_all();
  ASSERT_TRUE(EntryExists(temp));
  std::shared_ptr<FSBridgeImplBase> bridge = CreateFSBridge(Root());
  EXPECT_TRUE(DeleteEntryFiles(*bridge, ".vavo", &entry));
  EXPECT_EQ(TreeBelow(Root()), (Paths{".vavo/", "dir/"}));
  // Nothing left to delete is no failure.
  EXPECT_TRUE(DeleteEntryFiles(*bridge, ".vavo", &entry));

  // The temporary files alone.
  write_all();
  EXPECT_TRUE(DeleteEntryTempFiles(*bridge, ".vavo", &entry));
  EXPECT_EQ(TreeBelow(Root()), (Paths{".vavo/", "dir/", "dir/a.txt"}));
}

// Storage that stages its uploads, on a local path.
class StagingBridge : public FSBridgeImpl {
 public:
  using FSBridgeImpl::FSBridgeImpl;
  bool HasStagedUploads() const override { return true; }
};

TEST_F(VavoTrashFolderTest, StagedUploadsAreDiscardedOnlyByHandlesThatStageThem) {
  VavoFileEntry entry = FileEntry("a.txt", 1, 5);
  StagingBridge bridge(Root());
  // A local file handle stages nothing: it cannot discard.
  EXPECT_FALSE(DeleteEntryTempFiles(bridge, ".vavo", &entry));
}

// Storage with some capabilities missing, on a local path.
class LimitedBridge : public FSBridgeImpl {
 public:
  LimitedBridge(std::string root, bool rename, bool set_times)
      : FSBridgeImpl(std::move(root)), rename_(rename), set_times_(set_times) {}
  bool SupportsRename() const override { return rename_; }
  bool SupportsSetTimes() const override { return set_times_; }

 private:
  bool rename_;
  bool set_times_;
};

TEST_F(VavoTrashFolderTest, StorageWithoutRenamesCopiesAndWithoutTimesKeepsTheCopysOwn) {
  struct Case {
    const char* what;
    bool rename;
    bool set_times;
    int64_t archive_time;
  };
  const Case cases[] = {
      {"no renames", false, true, kNow},
      {"no settable times", true, false, 1234567},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedArchiveBridge storage([&](const std::string& root) {
      return std::make_shared<LimitedBridge>(root, c.rename, c.set_times);
    });
    auto archive = MakeArchive();
    const std::string source = WriteRootFile("a.txt", std::string(c.what));
    ASSERT_TRUE(SetFileTimes(source.c_str(), 1234567));
    std::string archived;
    ASSERT_TRUE(archive->MoveToTrash("a.txt", ByteVector(20, 1), 4, &archived, true));
    EXPECT_FALSE(EntryExists(source));
    EXPECT_EQ(ContentsOf(archived), c.what);
    EXPECT_EQ(archive->FindDeletedFile(ByteVector(20, 1)).mtime, c.archive_time);
    ASSERT_TRUE(RemoveDirectoryTree(Archive().c_str()));
  }
}

TEST_F(VavoTrashFolderTest, InitialisingUnderTheCoreLockTouchesNoDisk) {
  {
    CoreLock lock;
    VavoTrashFolder archive(Root(), true);
    archive.Initialize(Prefs(), settings_);
    EXPECT_EQ(archive.GetTrashPath(), Archive());
    EXPECT_FALSE(EntryExists(Archive()));
  }
  VavoTrashFolder archive(Root(), true);
  archive.Initialize(Prefs(), settings_);
  EXPECT_TRUE(EntryExists(Archive()));

  // One level only: without the preferences folder there is no archive.
  VavoTrashFolder elsewhere(dir_.Path("other"), true);
  elsewhere.Initialize(dir_.Path("other/.vavo"), settings_);
  EXPECT_FALSE(elsewhere.EnsureTrashFolder());
  EXPECT_FALSE(EntryExists(dir_.Path("other")));
}

TEST_F(VavoTrashFolderTest, AFailedMoveIsLoggedWithItsError) {
  ScopedLogMask mask(2);
  CaptureLog log;
  auto archive = MakeArchive();
  std::string archived;
  EXPECT_FALSE(archive->MoveToTrash("missing.txt", ByteVector(20, 1), 4, &archived, true));
  EXPECT_TRUE(log.Contains("Failed to move file " + Root() + "/missing.txt to trash. Error: 2"));
}

}  // namespace

}  // namespace zuza
