// Undoing conflict names: the job that renames an entry's file back to the
// name it can have now, run through the folder's job queue on real files,
// and the search for an entry to fix once the name it wanted is free.

#include "file_jobs/fix_conflict_name_job.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "entries/vavo_file_entry.h"
#include "files_controller/conflict_fixture.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "fs_probes/fs_bridge.h"
#include "support/capture_log.h"
#include "support/file_checks.h"

namespace zuza {

namespace {

class FixConflictNameJobTest : public ConflictQueueTest {};

TEST_F(FixConflictNameJobTest, TheFileGoesBackToItsNameUnlessThatIsTakenOrAlreadyItsName) {
  // 250 bytes fit the disk, but not this folder's storage (245).
  const std::string long_name = std::string(246, 'n') + ".txt";
  const std::string shortened = std::string(241, 'n') + ".txt";
  struct Case {
    const char* what;
    std::string name;
    std::string name_on_disk;  // "" for none
    bool placeholder;
    std::map<std::string, std::string> before;  // files of the case's folder
    std::map<std::string, std::string> after;
    std::string tree_name_after;
    std::string logged;  // with <dir> for the case's folder on disk
  };
  const Case cases[] = {
      {"renamed back",
       "report.txt",
       "report.Conflict.txt",
       false,
       {{"report.Conflict.txt", "mine"}},
       {{"report.txt", "mine"}},
       "",
       "Conflict name for entry \"<dir>/report.txt\" has been fixed"},
      {"already fixed",
       "report.txt",
       "",
       false,
       {{"report.txt", "mine"}},
       {{"report.txt", "mine"}},
       "",
       "cancel fix conflict name for entry \"<dir>/report.txt\" - was fixed already"},
      {"its name taken on disk",
       "report.txt",
       "report.Conflict.txt",
       false,
       {{"report.Conflict.txt", "mine"}, {"report.txt", "other"}},
       {{"report.Conflict.txt", "mine"}, {"report.txt", "other"}},
       "report.Conflict.txt",
       "Unable to rename \"<dir>/report.Conflict.txt\" to \"<dir>/report.txt\", error - 17"},
      {"a placeholder onto a real file",
       "report.txt",
       "report.Conflict.txt",
       true,
       {{"report.Conflict.txt.zelv", ""}, {"report.txt", "real"}},
       {{"report.Conflict.txt.zelv", ""}, {"report.txt", "real"}},
       "report.Conflict.txt",
       "Unable to fix conflict on \"<dir>/report.Conflict.txt.zelv\" bcs path \"<dir>/report.txt\" exists on "
       "disk"},
      {"a placeholder",
       "report.txt",
       "report.Conflict.txt",
       true,
       {{"report.Conflict.txt.zelv", ""}},
       {{"report.txt.zelv", ""}},
       "",
       "Trying to fix conflict name, rename \"<dir>/report.Conflict.txt.zelv\" to \"<dir>/report.txt.zelv\""},
      {"to the name the storage can hold",
       long_name,
       "n.Conflict.txt",
       false,
       {{"n.Conflict.txt", "mine"}},
       {{shortened, "mine"}},
       shortened,
       "Conflict name for entry \"<dir>/" + shortened + "\" has been fixed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = "fix" + std::to_string(n++);
    const std::string disk_folder = dir_.MakeDirs(folder);
    for (const auto& [name, contents] : c.before) dir_.WriteFile(folder + "/" + name, contents);
    VavoFileEntry* entry = nullptr;
    OnCore([&] {
      AddConflictEntry(*controller_, folder, EntryType::kFolder);
      entry = AddConflictEntry(*controller_, folder + "/" + c.name, EntryType::kFile, c.name_on_disk);
      if (c.placeholder) entry->SetFlag(VavoFileEntry::kPlaceholder, true);
    });
    CaptureLog log;
    Queue(new FixConflictNameJob(entry));
    WaitUntilIdle();

    std::map<std::string, std::string> after;
    for (const auto& [name, contents] : c.after) after[name] = ContentsOf(disk_folder + "/" + name);
    EXPECT_EQ(after, c.after);
    for (const auto& [name, contents] : c.before) {
      if (!c.after.count(name)) {
        EXPECT_FALSE(EntryExists(disk_folder + "/" + name)) << name;
      }
    }
    EXPECT_EQ(TreeNameOnDisk(folder + "/" + c.name), c.tree_name_after);
    std::string logged = c.logged;
    for (size_t at; (at = logged.find("<dir>")) != std::string::npos;) logged.replace(at, 5, disk_folder);
    EXPECT_TRUE(log.Contains(logged)) << logged;
  }
}

// An entry whose name on disk went away frees its name for a sibling kept
// under a conflict name because of it: the sibling's file gets its name back.
TEST_F(FixConflictNameJobTest, AFreedNameGoesBackToTheSiblingThatWantedIt) {
  const std::string disk_folder = dir_.MakeDirs("freed");
  dir_.WriteFile("freed/report.Conflict.txt", "wanted report.txt");
  bool queued = false;
  OnCore([&] {
    AddConflictEntry(*controller_, "freed", EntryType::kFolder);
    VavoFileEntry* gone = AddConflictEntry(*controller_, "freed/Report.txt");
    AddConflictEntry(*controller_, "freed/report.txt", EntryType::kFile, "report.Conflict.txt");
    gone->state = EntryState::kDeleted;
    queued = controller_->TryFixConflictNames(gone);
  });
  EXPECT_TRUE(queued);
  WaitUntilIdle();
  EXPECT_EQ(ContentsOf(disk_folder + "/report.txt"), "wanted report.txt");
  EXPECT_FALSE(EntryExists(disk_folder + "/report.Conflict.txt"));
  EXPECT_EQ(TreeNameOnDisk("freed/report.txt"), "");
}

// Each case on a folder of its own storage; run on the core thread, where
// the fix is queued.
TEST_F(FixConflictNameJobTest, OnlyAPresentSiblingThatWantsTheFreedNameIsFixed) {
  struct Case {
    const char* what;
    bool keeps_names;
    const char* freed;            // the entry whose name goes away
    const char* freed_disk_name;  // "" for its own
    bool sibling_present;
    const char* sibling_disk_name;  // the sibling's (report.txt) name on disk
    bool queued;
  };
  const Case cases[] = {
      {"wanted in another case", true, "Report.txt", "", true, "report.Conflict.txt", true},
      {"wanted as a name on disk", true, "other.txt", "REPORT.txt", true, "report.Conflict.txt", true},
      {"not wanted", true, "other.txt", "", true, "report.Conflict.txt", false},
      {"sibling not on disk", true, "Report.txt", "", false, "report.Conflict.txt", false},
      // The sibling has the name it wants already.
      {"sibling not renamed", true, "Report.txt", "", true, "report.txt", false},
      {"storage keeping no names", false, "Report.txt", "", true, "report.Conflict.txt", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetFSBridgeFactory(CaseBlindStorage(c.keeps_names));
    const std::string root = dir_.MakeDirs("storage" + std::to_string(n++));
    CaptureLog log;
    bool queued = false;
    bool freed_keeps_name = false;
    OnCore([&] {
      auto controller = MakeTestFilesController(folder_settings_, root);
      AddConflictEntry(*controller, "docs", EntryType::kFolder);
      VavoFileEntry* freed =
          AddConflictEntry(*controller, std::string("docs/") + c.freed, EntryType::kFile, c.freed_disk_name);
      VavoFileEntry* sibling =
          AddConflictEntry(*controller, "docs/report.txt", EntryType::kFile, c.sibling_disk_name);
      if (!c.sibling_present) sibling->SetFlag(VavoFileEntry::kPendingDiskOperation, true);
      queued = controller->TryFixConflictNames(freed);
      freed_keeps_name = freed->HasNameOnDisk();
      controller->Stop();
    });
    // The controller's last queue pass, posted as it let go of the fix, is
    // over before the log is.
    SyncWithMessageThread();
    EXPECT_EQ(queued, c.queued);
    EXPECT_EQ(log.Contains("Will try to fix conflict name for entry \"docs/report.txt\""), c.queued);
    // The freed entry gives up its name on disk only for a fix.
    EXPECT_EQ(freed_keeps_name, *c.freed_disk_name != '\0' && !c.queued);
  }
}

}  // namespace

}  // namespace zuza
