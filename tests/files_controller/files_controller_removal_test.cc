// A folder's removal: its ID file and databases go, the synced-files
// database only when asked, an ID file in error stays, and a folder removed
// while it is still loading is removed when the loading completes. And what
// a controller's end keeps: the changes not saved yet.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "codec/benc_dict.h"
#include "database/synced_files_db.h"
#include "database/vavo_db.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "file_jobs/vavo_mutex_file.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "support/capture_log.h"
#include "support/file_checks.h"

namespace zuza {

namespace {

// The database files a controller has open.
struct DatabaseFiles {
  std::string main;
  std::string files;
  std::string synced;

  explicit DatabaseFiles(VavoFilesController& controller)
      : main(controller.GetDatabase()->GetMainDb().GetPath()),
        files(VavoDb::GetFilesDbFileName(main)),
        synced(controller.GetSyncedFilesDb()->GetDb().GetPath()) {}
};

std::string FileNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST_F(FilesControllerDbTest, ARemovedFolderLosesItsIdFileAndDatabases) {
  struct Case {
    const char* what;
    bool with_synced_files;
    bool mutex_in_error;
  };
  const Case cases[] = {
      {"everything", true, false},
      {"the synced-files database kept", false, false},
      {"an ID file in error kept", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = dir_.MakeDirs(std::string("removed ") + c.what);
    auto controller = NewController();
    InitNewFolder(*controller, root);
    // The ID file's first check, armed at initialisation, would overwrite an
    // error set below.
    WaitUntilControllerIdle(*controller);
    const DatabaseFiles files(*controller);
    OnCore([&] {
      if (c.mutex_in_error)
        controller->GetMutexFile().SetError(VAVO_ERROR::SE_FS_INVALID_FOLDER_OWNERSHIP, std::string());
      controller->StartCleanupVavoFolder(false, c.with_synced_files);
      EXPECT_TRUE(controller->IsBeingRemoved());
      EXPECT_TRUE(controller->IsStopped());
    });
    EXPECT_EQ(EntryExists(root + "/.vavo/ID"), c.mutex_in_error);
    // Deleted once closed, on the drive's disk thread.
    Release(controller);
    WaitUntilOnCore([&] { return !EntryExists(files.main) && !EntryExists(files.files); });
    if (c.with_synced_files) {
      WaitUntilOnCore([&] { return !EntryExists(files.synced); });
    } else {
      WaitUntilIdle();
      EXPECT_TRUE(EntryExists(files.synced));
    }
  }
}

TEST_F(FilesControllerDbTest, AFolderRemovedWhileLoadingIsRemovedWhenItsLoadingCompletes) {
  const std::string root = dir_.MakeDirs("removed while loading");
  auto first = NewController();
  InitNewFolder(*first, root);
  OnCore([&] { AddFile(*first, "kept.txt"); });
  const DatabaseFiles files(*first);
  Release(first);
  ASSERT_TRUE(EntryExists(root + "/.vavo/ID"));

  CaptureLog log;
  RecordingFilesControllerListener owner;
  auto second = NewController();
  OnCore([&] {
    second->InitFromDict(root, SecretKey(), 0, SavedWithDatabase(FileNameOf(files.main)), false, &owner,
                         disk_io_, handler_, {}, true);
    // Not loaded yet: only marked.
    second->StartCleanupVavoFolder(false, false);
    EXPECT_TRUE(second->IsBeingRemoved());
    EXPECT_FALSE(second->IsStopped());
  });
  WaitUntilOnCore([&] { return second->IsInitialized(); });
  OnCore([&] {
    EXPECT_TRUE(second->IsStopped());
    EXPECT_EQ(second->GetEntryByPath("kept.txt"), nullptr) << "what was loaded is dropped";
  });
  EXPECT_TRUE(log.Contains(": init complete"));
  EXPECT_TRUE(owner.calls.empty()) << "the owner removing the folder hears nothing more";
  EXPECT_FALSE(EntryExists(root + "/.vavo/ID"));
  // The completion removes the synced-files database too.
  Release(second);
  WaitUntilOnCore([&] {
    return !EntryExists(files.main) && !EntryExists(files.files) && !EntryExists(files.synced);
  });
}

TEST_F(FilesControllerDbTest, ChangesNotSavedYetAreSavedWhenTheControllerEnds) {
  const std::string root = dir_.MakeDirs("saved at the end");
  auto first = NewController();
  InitNewFolder(*first, root);
  OnCore([&] { AddFile(*first, "late.txt"); });
  const DatabaseFiles files(*first);
  Release(first);

  auto second = NewController();
  InitRestoredFolder(*second, root, SavedWithDatabase(FileNameOf(files.main)), false);
  OnCore([&] { EXPECT_NE(second->GetEntryByPath("late.txt"), nullptr); });
}

}  // namespace

}  // namespace zuza
