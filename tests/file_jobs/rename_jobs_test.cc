// The two rename jobs on real files through the folder's real queue: the
// verification of a suspected rename, which moves the entry only when the
// disk and the tree still agree and otherwise has both paths examined
// again; and a user's rename, which never replaces a file.

#include "file_jobs/rename_file_job.h"
#include "file_jobs/verify_rename_job.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "entries/vavo_file_entry.h"
#include "file_jobs/rename_file_job_callback.h"
#include "file_jobs/scan_options.h"
#include "files/vavo_file_info.h"
#include "files_controller/job_queue_fixture.h"
#include "files_controller/local_changes_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "support/capture_log.h"
#include "support/file_checks.h"

namespace zuza {

namespace {

// What a rename's requester heard; on the core thread.
class RecordingRenameCallback : public RenameFileJobCallback {
 public:
  void OnRenameFailed(uint64_t folder_id, const std::string& source_path) override {
    calls.push_back("failed " + std::to_string(folder_id) + " " + source_path);
  }
  void OnRenamed(uint64_t folder_id, VavoFileEntry* old_entry, VavoFileEntry* new_entry) override {
    calls.push_back("renamed " + std::to_string(folder_id) + " " + (old_entry ? old_entry->GetPath() : "null") +
                    " " + (new_entry ? new_entry->GetPath() : "null"));
  }

  std::vector<std::string> calls;
};

class RenameJobsTest : public LocalChangesTest {
 protected:
  void Verify(const std::string& from, const std::string& to, const VavoFileInfo::FileID& id) {
    OnCore([&] {
      folder_->QueueJobNormal(
          VavoFilesController::EntryJobPtr(new VerifyRenameJob(*folder_, Abs(from), Abs(to), id, ScanOptions())));
    });
  }

  VavoFileInfo::FileID IdOf(const std::string& path) {
    VavoFileInfo::FileID id;
    OnCore([&] { id = folder_->GetEntryByPath(path)->file_id; });
    return id;
  }
};

TEST_F(RenameJobsTest, ASuspectedRenameMovesTheEntryOnlyWhenTheDiskConfirmsIt) {
  struct Case {
    const char* what;
    // Prepares the disk for the entry at "<what>.src" and the path
    // "<what>.dst"; answers the identity the job expects.
    std::function<VavoFileInfo::FileID(const std::string& src, const std::string& dst)> prepare;
    const char* logged;  // after "<src>\" to \"<dst>\""
    EntryState source_after;
    bool renamed;
  };
  const Case cases[] = {
      {"confirmed",
       [&](const std::string& src, const std::string& dst) {
         const VavoFileInfo::FileID id = IdOf(src);
         std::rename(Abs(src).c_str(), Abs(dst).c_str());
         return id;
       },
       "", EntryState::kDeleted, true},
      {"source back",
       [&](const std::string& src, const std::string& dst) {
         dir_.WriteFile("folder/" + dst, "another file");
         return IdOf(src);
       },
       ", src exists on disk", EntryState::kCreated, false},
      {"destination gone",
       [&](const std::string& src, const std::string&) {
         const VavoFileInfo::FileID id = IdOf(src);
         unlink(Abs(src).c_str());
         return id;
       },
       ", dst not exists on disk", EntryState::kDeleted, false},
      {"destination another file",
       [&](const std::string& src, const std::string& dst) {
         const VavoFileInfo::FileID id = IdOf(src);
         // Written first, so that it cannot take the source's inode.
         dir_.WriteFile("folder/" + dst, "not the same file");
         unlink(Abs(src).c_str());
         return id;
       },
       ", dst has unexpected file_id, ", EntryState::kDeleted, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string src = std::string(c.what) + ".src";
    const std::string dst = std::string(c.what) + ".dst";
    AddIndexed(src, "contents");
    const VavoFileInfo::FileID id = c.prepare(src, dst);
    CaptureLog log;
    Verify(src, dst, id);
    WaitUntilControllerIdle(*folder_);
    // A cancelled rename has both paths examined again.
    if (c.source_after == EntryState::kDeleted) {
      WaitUntilOnCore([&] { return folder_->GetEntryByPath(src)->state == EntryState::kDeleted; });
    }
    if (*c.logged) {
      EXPECT_TRUE(log.Contains("cancel rename \"" + Abs(src) + "\" to \"" + Abs(dst) + "\"" + c.logged));
    }
    EXPECT_EQ(log.Contains("processing file renaming"), c.renamed);
    EXPECT_EQ(StateOf(src), c.source_after);
    EXPECT_EQ(IndexedPathOf(id), c.renamed ? dst : c.source_after == EntryState::kCreated ? src : "");
  }
}

TEST_F(RenameJobsTest, ASuspectedRenameOfAnEntryChangedMeanwhileIsCancelledAndFoundAgain) {
  AddIndexed("moving.txt", "contents");
  const VavoFileInfo::FileID id = IdOf("moving.txt");
  std::rename(Abs("moving.txt").c_str(), Abs("moved.txt").c_str());
  Gate* gate = NewGate();
  OnCore([&] { folder_->QueueJobNormal(VavoFilesController::EntryJobPtr(new LoggingJob("hold", "", &log_, gate))); });
  ASSERT_TRUE(log_.WaitFor("hold perform"));
  CaptureLog log;
  Verify("moving.txt", "moved.txt", id);
  // A peer's newer version arrives while the job waits.
  OnCore([&] {
    VavoFileEntry* entry = folder_->GetEntryByPath("moving.txt");
    entry->SetTime(entry->time + 10);
  });
  gate->Open();
  WaitUntilControllerIdle(*folder_);
  EXPECT_TRUE(log.Contains("cancel rename \"" + Abs("moving.txt") + "\" to \"" + Abs("moved.txt") +
                           "\", src entry outdated"));
  // Both paths examined again find the move anew, for the newer version.
  WaitUntilOnCore([&] {
    const VavoFileEntry* moved = folder_->GetEntryByPath("moved.txt");
    return moved && moved->state == EntryState::kCreated;
  });
  EXPECT_EQ(StateOf("moving.txt"), EntryState::kDeleted);
  EXPECT_EQ(IndexedPathOf(id), "moved.txt");
}

TEST_F(RenameJobsTest, AUserRenameMovesFileAndEntryButNeverReplacesAnything) {
  struct Case {
    const char* what;
    // Prepares "<what>.a" (the source) and "<what>.b" on disk and in the
    // tree.
    std::function<void(const std::string& a, const std::string& b)> prepare;
    bool renamed;
    bool source_on_disk_after;
    bool destination_on_disk_after;
  };
  const auto wanted_only = [&](const std::string& a, bool selected) {
    OnCore([&] {
      VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(
          *folder_->GetFolderKey(), PathVector(a), root_, std::vector<uint8_t>(20, 3), 1, 9, EntryType::kFile);
      entry.state = EntryState::kCreated;
      entry.SetSelectedForDownload(selected);
      ASSERT_NE(folder_->InsertEntry(entry), nullptr);
    });
  };
  const Case cases[] = {
      {"plain", [&](const std::string& a, const std::string&) { AddIndexed(a, "mine"); }, true, false, true},
      {"onto a file on disk",
       [&](const std::string& a, const std::string& b) {
         AddIndexed(a, "mine");
         dir_.WriteFile("folder/" + b, "theirs");
       },
       false, true, true},
      {"onto a deleted entry",
       [&](const std::string& a, const std::string& b) {
         AddIndexed(a, "mine");
         AddIndexed(b, "was here");
         unlink(Abs(b).c_str());
         OnCore([&] { folder_->GetEntryByPath(b)->MarkDeleted(*folder_->GetFolderKey()); });
       },
       true, false, true},
      {"onto a live entry",
       [&](const std::string& a, const std::string& b) {
         AddIndexed(a, "mine");
         wanted_only(b, false);
       },
       false, true, false},
      {"known only from peers", [&](const std::string& a, const std::string&) { wanted_only(a, false); }, true,
       false, false},
      {"wanted but not here", [&](const std::string& a, const std::string&) { wanted_only(a, true); }, false, false,
       false},
      {"no entry", [&](const std::string& a, const std::string&) { dir_.WriteFile("folder/" + a, "untracked"); },
       false, true, false},
  };
  uint64_t folder_id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string a = std::string(c.what) + ".a";
    const std::string b = std::string(c.what) + ".b";
    c.prepare(a, b);
    RecordingRenameCallback callback;
    ++folder_id;
    OnCore([&] {
      folder_->QueueJobNormal(
          VavoFilesController::EntryJobPtr(new RenameFileJob(folder_id, Abs(a), Abs(b), &callback)));
    });
    WaitUntilOnCore([&] { return !callback.calls.empty(); });
    WaitUntilControllerIdle(*folder_);
    std::vector<std::string> heard;
    OnCore([&] { heard = callback.calls; });
    const std::string expected = c.renamed ? "renamed " + std::to_string(folder_id) + " " + a + " " + b
                                           : "failed " + std::to_string(folder_id) + " " + Abs(a);
    EXPECT_EQ(heard, std::vector<std::string>{expected});
    EXPECT_EQ(EntryExists(Abs(a)), c.source_on_disk_after);
    EXPECT_EQ(EntryExists(Abs(b)), c.destination_on_disk_after);
    if (!c.renamed && c.source_on_disk_after && c.destination_on_disk_after) {
      // Neither file was touched.
      EXPECT_EQ(ContentsOf(Abs(a)), "mine");
      EXPECT_EQ(ContentsOf(Abs(b)), "theirs");
    }
    if (c.renamed) {
      EXPECT_EQ(StateOf(b), EntryState::kCreated);
    }
  }
}

}  // namespace

}  // namespace zuza
