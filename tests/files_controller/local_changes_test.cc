// What file-system events do to a folder's tree, on real files through the
// real job queue: moves keep entries and identities, removals go through
// the folder's strategy, locked paths and refused events change nothing,
// stale identity records are dropped; and the move of an entry subtree.

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "database/sqlite_db.h"
#include "database/synced_files_db.h"
#include "database/vavo_db.h"
#include "entries/entry_hash.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/file_location.h"
#include "file_jobs/recording_torrent_controller.h"
#include "file_jobs/scan_options.h"
#include "file_jobs/vavo_mutex_file.h"
#include "files/vavo_file_info.h"
#include "files_controller/local_changes_fixture.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

void MovePath(const std::string& from, const std::string& to) {
  ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0) << from << " -> " << to;
}

TEST_F(LocalChangesTest, AFileMovedInTheFolderKeepsItsEntryAndIdentityAndIsNotHashedAgain) {
  struct Case {
    const char* from;
    const char* to;
  };
  const Case cases[] = {
      {"report.txt", "renamed.txt"},
      {"notes.txt", "sub/notes.txt"},
      {"sub/deep.txt", "top.txt"},
  };
  AddIndexed("sub", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    VavoFileEntry* old = AddIndexed(c.from, std::string("contents of ") + c.from);
    VavoFileInfo::FileID id;
    EntryHash hash;
    OnCore([&] {
      id = old->file_id;
      hash = old->file_hash;
      listener_.calls.clear();
    });
    MovePath(Abs(c.from), Abs(c.to));
    CaptureLog log;
    EXPECT_TRUE(Event(c.to));
    WaitUntilOnCore([&] {
      const VavoFileEntry* moved = folder_->GetEntryByPath(c.to);
      return moved && moved->state == EntryState::kCreated;
    });

    EXPECT_TRUE(log.Contains(std::string("processing file renaming ")));
    EXPECT_FALSE(log.Contains("considering as remove"));
    OnCore([&] {
      const VavoFileEntry* moved = folder_->GetEntryByPath(c.to);
      ASSERT_NE(moved, nullptr);
      EXPECT_FALSE(moved->file_id.Differs(id));
      // The content's hash travels with the entry: nothing was indexed.
      EXPECT_TRUE(moved->file_hash.Equals(hash));
      EXPECT_EQ(moved->have_pieces, moved->total_pieces);
      EXPECT_TRUE(folder_->CheckFileIdIndex());
    });
    EXPECT_EQ(IndexedPathOf(id), c.to);
    EXPECT_EQ(StateOf(c.from), EntryState::kDeleted);
    EXPECT_EQ(Heard(), std::vector<std::string>{std::string("OnLocalFileRenamed ") + c.to + " " + c.from});
  }
}

TEST_F(LocalChangesTest, ARemovedPathIsRemovedThroughTheStrategyWithWhatItHeld) {
  struct Case {
    const char* what;
    const char* removed;                   // the path the event names
    std::vector<std::string> gone;         // entries that end deleted
    std::vector<std::string> kept;         // entries still created
  };
  const Case cases[] = {
      {"a top-level file", "alone.txt", {"alone.txt"}, {}},
      {"a file in a folder", "keep/gone.txt", {"keep/gone.txt"}, {"keep", "keep/stays.txt"}},
      {"a folder", "tree", {"tree", "tree/a.txt", "tree/b.txt"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Folders (no extension) before what they hold.
    std::vector<std::string> all = c.gone;
    all.insert(all.end(), c.kept.begin(), c.kept.end());
    std::sort(all.begin(), all.end());
    for (const std::string& path : all) AddIndexed(path, path.find('.') == std::string::npos ? "" : path);
    std::vector<VavoFileInfo::FileID> ids;
    OnCore([&] {
      for (const std::string& path : c.gone) ids.push_back(folder_->GetEntryByPath(path)->file_id);
      listener_.calls.clear();
    });
    ASSERT_EQ(system(("rm -rf '" + Abs(c.removed) + "'").c_str()), 0);
    CaptureLog log;
    EXPECT_TRUE(Event(c.removed));
    WaitUntilOnCore([&] { return folder_->GetEntryByPath(c.removed)->state == EntryState::kDeleted; });

    EXPECT_TRUE(log.Contains(std::string("processing removal for ")));
    for (const std::string& path : c.gone) {
      EXPECT_EQ(StateOf(path), EntryState::kDeleted) << path;
      EXPECT_TRUE(HeardCall("OnLocalFileRemoved " + path)) << path;
    }
    for (const std::string& path : c.kept) EXPECT_EQ(StateOf(path), EntryState::kCreated) << path;
    for (const VavoFileInfo::FileID& id : ids) EXPECT_EQ(IndexedPathOf(id), "");
  }
}

TEST_F(LocalChangesTest, AStaleIdentityRecordIsReportedAndDroppedAndTheNewFileIsNoRename) {
  VavoFileEntry* holder = AddIndexed("holder.txt", "held");
  const std::string fresh = dir_.WriteFile("folder/fresh.txt", "new file");
  const VavoFileInfo::FileID fresh_id = GetVavoFileInfo(fresh, 1).GetFileID();
  VavoFileInfo::FileID holder_id;
  OnCore([&] {
    holder_id = holder->file_id;
    // A record left behind: it names the holder, whose identity is another.
    folder_->GetFileIdIndex()[fresh_id] = holder;
  });
  CaptureLog log;
  EXPECT_TRUE(Event("fresh.txt"));

  EXPECT_TRUE(log.Contains("has an outdated file_id reference"));
  EXPECT_FALSE(log.Contains("will repost fs event for src"));
  // Indexed as the new file it is: the identity now names its own entry.
  WaitUntilOnCore([&] { return folder_->GetEntryByPath("fresh.txt") != nullptr; });
  EXPECT_EQ(IndexedPathOf(fresh_id), "fresh.txt");
  EXPECT_EQ(IndexedPathOf(holder_id), "holder.txt");
  EXPECT_EQ(StateOf("holder.txt"), EntryState::kCreated);
}

TEST_F(LocalChangesTest, AMovedFileThatChangedTooIsARemovalAndANewFile) {
  AddIndexed("draft.txt", "first words");
  VavoFileInfo::FileID id;
  OnCore([&] { id = folder_->GetEntryByPath("draft.txt")->file_id; });
  MovePath(Abs("draft.txt"), Abs("final.txt"));
  // Appended to in place: the same file, with other contents.
  std::ofstream(Abs("final.txt"), std::ios::app) << " and many more";
  ASSERT_FALSE(GetVavoFileInfo(Abs("final.txt"), 1).GetFileID().Differs(id));
  CaptureLog log;
  EXPECT_TRUE(Event("final.txt"));
  WaitUntilOnCore([&] { return folder_->GetEntryByPath("draft.txt")->state == EntryState::kDeleted; });

  EXPECT_TRUE(log.Contains("but has been changed since last known state, considering as remove and update"));
  EXPECT_FALSE(log.Contains("processing file renaming"));
  EXPECT_TRUE(HeardCall("OnLocalFileRemoved draft.txt"));
}

TEST_F(LocalChangesTest, EventsAreRefusedWhileADatabaseOrTheIdFileIsInError) {
  AddIndexed("stays.txt", "here");
  ASSERT_EQ(unlink(Abs("stays.txt").c_str()), 0);
  // The ID file's first check, armed at initialisation, is over.
  WaitUntilControllerIdle(*folder_);
  struct Case {
    const char* what;
    std::function<void()> break_it;
    std::function<void()> repair;
  };
  const Case cases[] = {
      {"the folder database", [&] { folder_->GetDatabase()->GetMainDb().SetLastResult(10); },
       [&] { folder_->GetDatabase()->GetMainDb().ClearError(); }},
      {"the synced-files database", [&] { folder_->GetSyncedFilesDb()->GetDb().SetLastResult(10); },
       [&] { folder_->GetSyncedFilesDb()->GetDb().ClearError(); }},
      {"the ID file", [&] { folder_->GetMutexFile().SetError(VAVO_ERROR::SE_FS_NO_FOLDER, "missing"); },
       [&] { folder_->GetMutexFile().SetError(VAVO_ERROR::SE_NO_ERROR, ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OnCore([&] {
      c.break_it();
      EXPECT_FALSE(folder_->ProcessFsEvent(Abs("stays.txt"), 1));
      // Also when the caller holds the file's information already.
      FileLocation location(Abs("stays.txt"), *folder_);
      location.LoadFileInfo(1);
      EXPECT_FALSE(folder_->QueueFsCheck(location, PathCheckRequest()));
      EXPECT_TRUE(folder_->IsQueueIdle());
      c.repair();
    });
    EXPECT_EQ(StateOf("stays.txt"), EntryState::kCreated);
  }
  // Repaired, the same event is taken and removes the entry.
  EXPECT_TRUE(Event("stays.txt"));
  WaitUntilOnCore([&] { return folder_->GetEntryByPath("stays.txt")->state == EntryState::kDeleted; });
}

// The second pass of a subtree's move: an entry that stayed behind (wanted,
// not held) gives up its own identity record, never that of an entry that
// moved.
TEST_F(LocalChangesTest, AMovedFolderKeepsTheIdentitiesOfWhatMovedAndDropsThoseLeftBehind) {
  VavoFileEntry* folder = AddIndexed("docs", "");
  VavoFileEntry* held = AddIndexed("docs/held.txt", "held here");
  const VavoFileInfo::FileID wanted_id(77, 7777);
  AddWanted("docs/wanted.txt", wanted_id);
  VavoFileInfo::FileID folder_id, held_id;
  OnCore([&] {
    folder_id = folder->file_id;
    held_id = held->file_id;
    listener_.calls.clear();
  });
  MovePath(Abs("docs"), Abs("papers"));
  CaptureLog log;
  OnCore([&] {
    VavoFileEntry* moved = folder_->RenameEntry("docs", "papers", ScanOptions());
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->GetPath(), "papers");
    EXPECT_TRUE(folder_->CheckFileIdIndex());
  });

  EXPECT_EQ(IndexedPathOf(folder_id), "papers");
  EXPECT_EQ(IndexedPathOf(held_id), "papers/held.txt");
  EXPECT_EQ(IndexedPathOf(wanted_id), "");
  EXPECT_EQ(Entry("papers/wanted.txt"), nullptr);
  for (const char* path : {"docs", "docs/held.txt", "docs/wanted.txt"}) EXPECT_EQ(StateOf(path), EntryState::kDeleted) << path;
  EXPECT_EQ(Heard(), (std::vector<std::string>{"OnLocalFileRenamed papers docs",
                                                "OnLocalFileRenamed papers/held.txt docs/held.txt",
                                                "OnLocalFileRemoved docs/wanted.txt"}));
  EXPECT_TRUE(log.Contains("will scan renamed folder \"papers\""));
}

TEST_F(LocalChangesTest, AMoveWithAnUnknownSideMovesNothingAndChecksBothPathsAgain) {
  struct Case {
    const char* what;
    const char* source;
    const char* destination;
    const char* logged;
  };
  const Case cases[] = {
      {"destination parent unknown", "kept.txt", "nowhere/kept.txt",
       "unable to find parent entry \"nowhere\" for rename destination"},
      {"source unknown", "never.txt", "other.txt", "unable to find rename source entry \"never.txt\""},
  };
  AddIndexed("kept.txt", "stays");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureLog log;
    OnCore([&] { EXPECT_EQ(folder_->RenameEntry(c.source, c.destination, ScanOptions()), nullptr); });
    WaitUntilControllerIdle(*folder_);
    EXPECT_TRUE(log.Contains(c.logged));
    EXPECT_EQ(StateOf("kept.txt"), EntryState::kCreated);
  }
}

TEST_F(LocalChangesTest, AMovedEntryTakesTheComposedNameAndKeepsTheNameOnDisk) {
  AddIndexed("plain.txt", "accents");
  const std::string decomposed = "cafe\xcc\x81.txt";  // e + combining acute
  const std::string composed = "caf\xc3\xa9.txt";
  MovePath(Abs("plain.txt"), Abs(decomposed));
  OnCore([&] {
    VavoFileEntry* moved = folder_->RenameEntry("plain.txt", decomposed, ScanOptions());
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->GetPath(), composed);
    EXPECT_EQ(moved->GetDiskName(), decomposed);
  });
}

TEST_F(LocalChangesTest, StreamsNoLongerOnTheFileAreRemovedUnlessTheirDataIsInTheStreamsStore) {
  AddIndexed("doc.txt", "with streams");
  ASSERT_EQ(setxattr(Abs("doc.txt").c_str(), "user.tag", "v", 1, 0), 0);
  OnCore([&] {
    for (const char* name : {"user.tag", "user.gone", "user.stored"}) {
      VavoFileEntry stream = VavoFileEntry::ConstructForPathWithContent(
          *folder_->GetFolderKey(), PathVector(std::string("doc.txt/") + name), root_, std::vector<uint8_t>(20, 2), 1,
          1, EntryType::kStream);
      stream.state = EntryState::kCreated;
      stream.have_pieces = stream.total_pieces;
      stream.SetFlag(VavoFileEntry::kSuffixOnStream, std::string(name) == "user.stored");
      ASSERT_NE(folder_->InsertEntry(stream), nullptr);
    }
    listener_.calls.clear();
  });
  CaptureLog log;
  OnCore([&] {
    VavoFileInfo info = folder_->GetFileInfo(Abs("doc.txt"), 0);
    ASSERT_TRUE(info.LoadExtendedAttributes());
    folder_->ProcessStreams(folder_->GetEntryByPath("doc.txt"), info, ScanOptions());
  });

  EXPECT_TRUE(log.Contains("processing alternate stream \"user.tag\" for file \"" + Abs("doc.txt") + "\""));
  EXPECT_EQ(StateOf("doc.txt/user.tag"), EntryState::kCreated);
  EXPECT_EQ(StateOf("doc.txt/user.gone"), EntryState::kDeleted);
  EXPECT_EQ(StateOf("doc.txt/user.stored"), EntryState::kCreated);
  WaitUntilControllerIdle(*folder_);
  EXPECT_TRUE(HeardCall("OnLocalFileRemoved doc.txt/user.gone"));
  EXPECT_FALSE(HeardCall("OnLocalFileRemoved doc.txt/user.tag"));
  EXPECT_FALSE(HeardCall("OnLocalFileRemoved doc.txt/user.stored"));
  // The listed stream is indexed again as it is on disk now.
  EXPECT_TRUE(HeardCall("OnLocalFileChanged doc.txt/user.tag"));
}

TEST_F(LocalChangesTest, AnEventBelowAnUnknownFolderChecksTheFolderFirst) {
  dir_.MakeDirs("folder/fresh");
  dir_.WriteFile("folder/fresh/inside.txt", "new");
  CaptureLog log;
  EXPECT_TRUE(Event("fresh/inside.txt"));

  const std::string reposted =
      "got fs event for path \"" + Abs("fresh/inside.txt") + "\", but its parent is unknown. repost fs event for "
      "parent, self_repost = ";
  EXPECT_TRUE(log.Contains(reposted + "1"));
  // The folder is indexed; the path's own second check either finds it or
  // reposts the folder alone, and the chain ends (the queue went idle).
  EXPECT_TRUE(log.Contains("fs event for entry \"" + Abs("fresh") + "\""));
  WaitUntilOnCore([&] { return folder_->GetEntryByPath("fresh") != nullptr; });
}

TEST_F(LocalChangesTest, AnEditOfTheIgnoreListFileTakesEffectAtItsEvent) {
  const std::string list = Abs(".vavo/IgnoreList");
  ASSERT_TRUE(EntryExists(list));
  // Time stands still: the list rebuilds from its feeds only when made to.
  // The first query after the jump rebuilds it as it is.
  FakeClock clock(uint64_t{1} << 60);
  bool ignored = true;
  OnCore([&] { ignored = folder_->IsPathIgnored(Abs("notes.scratch")); });
  ASSERT_FALSE(ignored);
  std::ofstream(list, std::ios::app) << "\n*.scratch\n";
  OnCore([&] { ignored = folder_->IsPathIgnored(Abs("notes.scratch")); });
  ASSERT_FALSE(ignored) << "read again before its event";
  EXPECT_TRUE(Event(".vavo/IgnoreList"));
  OnCore([&] { ignored = folder_->IsPathIgnored(Abs("notes.scratch")); });
  EXPECT_TRUE(ignored);
  EXPECT_EQ(Entry(".vavo/IgnoreList"), nullptr);
}

// The entry "report.txt" lives on disk as "report.Conflict.txt": a new
// file taking the name on disk is not that entry, and is left alone while
// the entry is there.
TEST_F(LocalChangesTest, ANewFileUnderTheNameOfAnEntryKeptUnderAConflictNameIsLeftAlone) {
  AddIndexed("report.Conflict.txt", "mine");
  OnCore([&] {
    // Renamed in the tree only: the entry's name, kept on disk under the
    // conflict name.
    ASSERT_NE(folder_->RenameEntry("report.Conflict.txt", "report.txt", ScanOptions()), nullptr);
    folder_->GetEntryByPath("report.txt")->SetNameOnDisk("report.Conflict.txt");
  });
  dir_.WriteFile("folder/report.txt", "theirs");
  CaptureLog log;
  EXPECT_TRUE(Event("report.txt"));
  EXPECT_TRUE(log.Contains("Won't process entry with path \"" + Abs("report.txt") +
                           "\" - it conflicts with existing entry"));
  EXPECT_FALSE(log.Contains("fs event for entry \"" + Abs("report.txt") + "\""));
}

TEST_F(LocalChangesTest, AChangeOnDiskEndsAPendingDiskOperation) {
  AddIndexed("pending.txt", "before");
  OnCore([&] { folder_->GetEntryByPath("pending.txt")->SetFlag(VavoFileEntry::kPendingDiskOperation, true); });
  std::ofstream(Abs("pending.txt"), std::ios::app) << " and after";
  CaptureLog log;
  EXPECT_TRUE(Event("pending.txt"));
  EXPECT_TRUE(log.Contains("Resetting fs error flag for entry \"" + Abs("pending.txt") + "\" - it was changed on disk"));
  OnCore([&] {
    const VavoFileEntry* entry = folder_->GetEntryByPath("pending.txt");
    EXPECT_FALSE(entry->HasFlag(VavoFileEntry::kPendingDiskOperation));
    EXPECT_TRUE(entry->HasFlag(VavoFileEntry::kChanged));
  });
}

// A path that exists but may not be read (its folder cannot be searched):
// skipped, its entry as it was. Runs as another user, for the permission
// bits to count under root.
TEST(LocalChangesUnprivileged, ALockedFileIsSkippedAndKeepsItsEntry) {
  TempDir dir;
  dir.MakeDirs("root/locked");
  dir.WriteFile("root/locked/secret.txt", "unreadable");
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.Path("root").c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.Path("root/locked").c_str(), 0600), 0);
  std::shared_ptr<TransferSettings> settings = MakeTestFolderSettings();
  const int status = RunUnprivileged(
      dir.path().c_str(),
      [](void* raw) {
        auto controller =
            MakeTestFilesController(*static_cast<std::shared_ptr<TransferSettings>*>(raw), "root");
        const std::pair<const char*, EntryType> items[] = {{"locked", EntryType::kFolder},
                                                           {"locked/secret.txt", EntryType::kFile}};
        for (const auto& [path, type] : items) {
          VavoFileEntry entry =
              VavoFileEntry::ConstructForPath(*controller->GetFolderKey(), PathVector(path), "root", type);
          entry.state = EntryState::kCreated;
          entry.SetFlag(VavoFileEntry::kExistsOnDisk, true);
          if (!controller->InsertEntry(entry)) return 1;
        }
        VavoFileEntry* entry = controller->GetEntryByPath("locked/secret.txt");
        const int64_t time = entry->time;
        FileLocation location("root/locked/secret.txt", *controller);
        location.LoadFileInfo(1);
        if (location.fileInfo->GetError() != EACCES) return 2;
        CaptureLog log;
        // Information at hand and no forced check: decided at once.
        if (!controller->QueueFsCheck(location, PathCheckRequest())) return 3;
        if (!log.Contains("fs event for locked entry \"root/locked/secret.txt\", skipping")) return 4;
        if (entry->state != EntryState::kCreated || entry->time != time) return 5;
        return log.Contains("processing removal") ? 6 : 0;
      },
      &settings);
  ASSERT_EQ(chmod(dir.Path("root/locked").c_str(), 0755), 0);
  ASSERT_NE(status, kCannotDropPrivileges);
  EXPECT_EQ(status, 0);
}

// A change on disk leaves a transfer of the entry moving data the file no
// longer holds: it is stopped, for the file changed in place and for an
// entry whose file another one was moved over.
TEST_F(LocalChangesTest, AChangeOnDiskStopsTheTransfersOfTheEntriesItTouches) {
  const auto torrents = std::make_shared<RecordingTorrentController>();
  OnCore([&] { folder_->GetRunContext()->set_torrent_controller(torrents); });
  // Read on the core thread, which writes them.
  const auto stopped = [&](const std::string& path) {
    bool found = false;
    OnCore([&] {
      found = std::find(torrents->removals.begin(), torrents->removals.end(),
                        RecordingTorrentController::Removal{path, "file changed"}) != torrents->removals.end();
    });
    return found;
  };

  AddIndexed("edited.txt", "first words");
  std::ofstream(Abs("edited.txt"), std::ios::app) << " and many more";
  EXPECT_TRUE(Event("edited.txt"));
  WaitUntilControllerIdle(*folder_);
  EXPECT_TRUE(stopped("edited.txt"));

  AddIndexed("moved.txt", "moved contents");
  AddIndexed("replaced.txt", "replaced contents");
  MovePath(Abs("moved.txt"), Abs("replaced.txt"));
  EXPECT_TRUE(Event("replaced.txt"));
  WaitUntilOnCore([&] { return folder_->GetEntryByPath("moved.txt")->state == EntryState::kDeleted; });
  WaitUntilControllerIdle(*folder_);
  EXPECT_TRUE(stopped("replaced.txt"));
  OnCore([&] { folder_->GetRunContext()->set_torrent_controller(nullptr); });
}

}  // namespace

}  // namespace zuza
