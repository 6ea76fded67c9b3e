// Conflict names: their forms for each kind of folder, the name an entry can
// have on its storage, and how a job's entry gets a free name on disk while
// other entries hold the one it wants.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/notify_conflict_name_message.h"
#include "files_controller/conflict_fixture.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "platform/monotonic_clock.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

TEST(ConflictNameForms, EachKindOfFolderNamesItsConflictsItsOwnWay) {
  struct Case {
    int32_t fc_type;
    const char* name;
    int32_t index;
    const char* expected;
  };
  const Case cases[] = {
      {0, "report.txt", 0, "report.Conflict.txt"},
      {0, "report.txt", 2, "report.Conflict2.txt"},
      {0, "Makefile", 0, "Makefile.Conflict"},
      {0, ".bashrc", 0, ".Conflict.bashrc"},
      // A final dot is no extension.
      {0, "archive.", 0, "archive..Conflict"},
      {0, "report.tar.gz", 1, "report.tar.Conflict1.gz"},
      // The extension is the last component's: a dot in a folder does not count.
      {0, "v1.2/Makefile", 1, "v1.2/Makefile.Conflict1"},
      {0, "docs/report.txt", 0, "docs/report.Conflict.txt"},
      // The share-files kinds count from one.
      {2, "report.txt", 0, "report (1).txt"},
      {3, "Makefile", 4, "Makefile (5)"},
      // An archive folder numbers its versions.
      {5, "report.txt", 3, "report.3.txt"},
      {5, "Makefile", 0, "Makefile.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fc_type) + " " + c.name + " " + std::to_string(c.index));
    auto controller = MakeTestFilesController(MakeTestFolderSettings(), "/data/f", c.fc_type);
    EXPECT_EQ(controller->MakeConflictName(c.name, c.index, false), c.expected);
  }
}

TEST(ConflictNameForms, AnArchiveFolderStampsANegativeIndexWithTheWallClock) {
  auto controller = MakeTestFilesController(MakeTestFolderSettings(), "/data/f", 5);
  const int64_t before = GetWallClockSeconds();
  const std::string name = controller->MakeConflictName("report.txt", -1, false);
  const int64_t after = GetWallClockSeconds();
  ASSERT_EQ(name.rfind("report.d", 0), 0u) << name;
  ASSERT_EQ(name.substr(name.size() - 4), ".txt") << name;
  const int64_t stamp = std::stoll(name.substr(8, name.size() - 12));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

TEST(ConflictNameForms, AFittedNameKeepsItsSuffixAndExtensionAndWholeCharacters) {
  auto controller = MakeTestFilesController(MakeTestFolderSettings(), "/data/f");
  struct Case {
    const char* what;
    std::string name;
    std::string kept_head;
  };
  std::string accents;
  for (int i = 0; i < 148; ++i) accents += "\xC3\xA9";  // 296 bytes of two-byte characters
  const Case cases[] = {
      {"ascii", std::string(296, 'a') + ".txt", "aaaa"},
      {"two-byte characters", accents + ".txt", "\xC3\xA9"},
      {"in a folder", "docs/" + std::string(296, 'a') + ".txt", "docs/aaaa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string fitted = controller->MakeConflictName(c.name, 0, true);
    const std::string last =
        fitted.substr(fitted.rfind('/') == std::string::npos ? 0 : fitted.rfind('/') + 1);
    EXPECT_LE(last.size(), 255u);
    EXPECT_GE(last.size(), 250u);
    EXPECT_EQ(fitted.rfind(c.kept_head, 0), 0u);
    EXPECT_EQ(fitted.substr(fitted.size() - 13), ".Conflict.txt");
    EXPECT_TRUE(IsValidUtf8(fitted.c_str()));
  }
  // Short names are left whole.
  EXPECT_EQ(controller->MakeConflictName("report.txt", 0, true), "report.Conflict.txt");
}

TEST(ConflictNameForms, TheNameOnStorageIsShortenedAndAPathTooLongIsMarked) {
  auto controller = MakeTestFilesController(MakeTestFolderSettings(), "/data/f");
  std::string deep;
  for (int i = 0; i < 20; ++i) deep.append(240, 'd').append(1, '/');
  struct Case {
    const char* what;
    std::string path;
    size_t name_size;
    bool too_long;
  };
  const Case cases[] = {
      {"ordinary", "docs/report.txt", 10, false},
      // The local file system's names are cut past 245 bytes, extension kept.
      {"long name", "docs/" + std::string(296, 'n') + ".txt", 245, false},
      {"path past 4096 bytes", deep + "report.txt", 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VavoFileEntry entry = VavoFileEntry::ConstructForPath(*controller->GetFolderKey(), PathVector(c.path),
                                                          controller->GetRootPath(), EntryType::kFile);
    const VavoFilesController::FsName name = controller->MakeFsName(entry);
    EXPECT_EQ(name.name.size(), c.name_size);
    EXPECT_EQ(name.name.substr(name.name.size() - 4), ".txt");
    EXPECT_EQ(name.too_long, c.too_long);
  }
}

// Storage that tells names apart by case compares with the siblings only
// when asked to.
TEST(ConflictNameChecks, ACaseSensitiveFolderComparesWithTheSiblingsOnlyWhenForced) {
  TempDir dir;
  auto controller = MakeTestFilesController(MakeTestFolderSettings(), dir.path());
  AddConflictEntry(*controller, "docs", EntryType::kFolder);
  AddConflictEntry(*controller, "docs/Report.txt", EntryType::kFile, "report.txt");
  VavoFileEntry* deleted = AddConflictEntry(*controller, "docs/Old.txt", EntryType::kFile, "old.txt");
  deleted->state = EntryState::kDeleted;
  VavoFileEntry* entry = AddConflictEntry(*controller, "docs/report.txt");
  const std::string candidate = dir.Path("docs/report.txt");
  struct Case {
    const char* name;
    bool force;
    bool taken;
  };
  const Case cases[] = {
      {"report.txt", false, false},
      {"report.txt", true, true},
      // A deleted entry holds no name.
      {"old.txt", true, false},
      {"free.txt", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.force ? " forced" : ""));
    CaptureLog log;
    EXPECT_EQ(controller->CheckFsDuplicates(*entry, *entry, dir.Path(std::string("docs/") + c.name), c.name,
                                            c.force),
              c.taken);
    EXPECT_EQ(log.Contains("is used by another entry \"docs/Report.txt\""), c.taken);
  }
  // Nothing on disk: both lookups miss.
  CaptureLog log;
  controller->CheckFsDuplicates(*entry, *entry, candidate, "report.txt", false);
  EXPECT_TRUE(log.Contains("Check fs duplicates, original: " + candidate + " (1 1)"));
}

class ConflictNameTest : public ConflictQueueTest {
 protected:
  struct Outcome {
    bool answered = false;
    std::string copy_name;
    std::string tree_name;
  };

  // Gives the tree's entry at path a conflict name the way a job does, from
  // a thread other than the core thread, with a working copy; waits until
  // what it queued has run.
  Outcome SetConflictNameOf(const std::string& path) {
    VavoFileEntry* tree_entry = nullptr;
    std::unique_ptr<VavoFileEntry> copy;
    OnCore([&] {
      tree_entry = controller_->FindEntry(path);
      if (tree_entry) copy = std::make_unique<VavoFileEntry>(*tree_entry);
    });
    Outcome outcome;
    if (!tree_entry) {
      ADD_FAILURE() << "no entry at " << path;
      return outcome;
    }
    outcome.answered = controller_->SetConflictName(copy.get(), tree_entry,
                                                    FilesControllerAccess::TreeDiskName::kMayHaveOne);
    WaitUntilIdle();
    outcome.copy_name = copy->HasNameOnDisk() ? copy->GetNameOnDisk() : "";
    outcome.tree_name = TreeNameOnDisk(path);
    return outcome;
  }

  // The folder with the entry at folder/report.txt, beside entries that hold
  // the given names on disk.
  void AddFolderWithHolders(const std::string& folder, const std::vector<std::string>& held) {
    OnCore([&] {
      AddConflictEntry(*controller_, folder, EntryType::kFolder);
      for (size_t i = 0; i < held.size(); ++i)
        AddConflictEntry(*controller_, folder + "/holder" + std::to_string(i), EntryType::kFile, held[i]);
      AddConflictEntry(*controller_, folder + "/report.txt");
    });
  }
};

TEST_F(ConflictNameTest, AnEntryTakesTheFirstNameNoOtherEntryHoldsAndTheOwnerHearsOfIt) {
  struct Case {
    const char* what;
    std::vector<std::string> held;
    bool fix_setting;
    const char* expected;  // "" for its own name
  };
  const Case cases[] = {
      {"free", {"other.txt"}, true, ""},
      {"held in another case", {"REPORT.TXT"}, true, ""},
      {"held", {"report.txt"}, true, "report.Conflict.txt"},
      {"held twice", {"report.Conflict.txt", "report.txt"}, true, "report.Conflict1.txt"},
      {"setting off", {"report.txt"}, false, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = "case" + std::to_string(n++);
    folder_settings_->SetByIndex(kFixConflictingPaths, c.fix_setting);
    AddFolderWithHolders(folder, c.held);
    OnCore([&] { listener_.calls.clear(); });
    CaptureLog log;
    const Outcome outcome = SetConflictNameOf(folder + "/report.txt");
    EXPECT_TRUE(outcome.answered);
    EXPECT_EQ(outcome.copy_name, c.expected);
    EXPECT_EQ(outcome.tree_name, c.expected);
    const bool renamed = *c.expected != '\0';
    EXPECT_EQ(log.Contains(std::string("setting conflict name (fs) \"") + c.expected + "\" for entry \"" +
                           folder + "/report.txt\", state = 1, type = file"),
              renamed);
    const std::vector<std::string> expected_calls =
        renamed ? std::vector<std::string>{"OnConflictNameAssigned " + folder + "/report.txt"}
                : std::vector<std::string>{};
    EXPECT_EQ(Heard(), expected_calls);
  }
  folder_settings_->SetByIndex(kFixConflictingPaths, true);
}

TEST_F(ConflictNameTest, ANameTheStorageCannotHoldIsShortenedForFilesAndStreamsAlike) {
  const std::string long_name = std::string(296, 'n') + ".txt";
  OnCore([&] {
    AddConflictEntry(*controller_, "long", EntryType::kFolder);
    AddConflictEntry(*controller_, "long/" + long_name);
    AddConflictEntry(*controller_, "long/file");
    AddConflictEntry(*controller_, "long/file/" + long_name, EntryType::kStream);
  });
  for (const std::string& path : {"long/" + long_name, "long/file/" + long_name}) {
    SCOPED_TRACE(path.substr(0, 10));
    const Outcome outcome = SetConflictNameOf(path);
    EXPECT_TRUE(outcome.answered);
    ASSERT_EQ(outcome.copy_name.size(), 245u);
    EXPECT_EQ(outcome.copy_name, outcome.tree_name);
    EXPECT_EQ(outcome.copy_name.substr(241), ".txt");
  }
}

TEST_F(ConflictNameTest, TheSearchForAFreeNameEndsAfterAThousandCandidates) {
  // The entry's own name, ".Conflict", then ".Conflict1" and on: the
  // thousandth candidate is ".Conflict998".
  std::vector<std::string> held = {"report.txt", "report.Conflict.txt"};
  for (int k = 1; k <= 997; ++k) held.push_back("report.Conflict" + std::to_string(k) + ".txt");
  AddFolderWithHolders("almost", held);
  held.push_back("report.Conflict998.txt");
  AddFolderWithHolders("full", held);

  Outcome outcome = SetConflictNameOf("almost/report.txt");
  EXPECT_TRUE(outcome.answered);
  EXPECT_EQ(outcome.tree_name, "report.Conflict998.txt");

  CaptureLog log;
  outcome = SetConflictNameOf("full/report.txt");
  EXPECT_FALSE(outcome.answered);
  EXPECT_EQ(outcome.copy_name, "");
  EXPECT_EQ(outcome.tree_name, "");
  EXPECT_TRUE(log.Contains("no free conflict name for entry \"full/report.txt\" after 1000 candidates"));
  EXPECT_EQ(Heard(), std::vector<std::string>{"OnConflictNameAssigned almost/report.txt"});
}

TEST_F(ConflictNameTest, TheOwnerHearsOfAnEntryOnlyWhileItIsKeptUnderAnotherName) {
  OnCore([&] {
    AddConflictEntry(*controller_, "notify", EntryType::kFolder);
    AddConflictEntry(*controller_, "notify/a.txt", EntryType::kFile, "a.Conflict.txt");
    AddConflictEntry(*controller_, "notify/b.txt", EntryType::kFile, "b.txt");
    AddConflictEntry(*controller_, "notify/c.txt");
  });
  struct Case {
    std::string path;
    const char* heard;  // "" for nothing
  };
  const Case cases[] = {
      {dir_.Path("notify/a.Conflict.txt"), "OnConflictNameAssigned notify/a.txt"},
      // Its name on disk is its own name.
      {dir_.Path("notify/b.txt"), ""},
      {dir_.Path("notify/c.txt"), "OnConflictNameAssigned notify/c.txt"},
      {dir_.Path("notify/missing.txt"), ""},
      {"/elsewhere/notify/c.txt", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    OnCore([&] { listener_.calls.clear(); });
    Queue(new NotifyConflictNameMessage(c.path));
    WaitUntilIdle();
    EXPECT_EQ(Heard(), *c.heard ? std::vector<std::string>{c.heard} : std::vector<std::string>{});
  }
}

// A candidate whose place cannot be examined (the folder cannot be searched)
// counts as free: the search ends there rather than running on.
TEST(ConflictNameChecks, ACandidateThatCannotBeExaminedEndsTheSearch) {
  TempDir dir;
  dir.MakeDirs("root/locked");
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.Path("root").c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.Path("root/locked").c_str(), 0), 0);
  ScopedArchiveBridge storage(CaseBlindStorage());
  std::shared_ptr<TransferSettings> settings = MakeTestFolderSettings();
  // The child works by paths relative to the temporary directory: the user
  // it becomes may not search the directories above it.
  const int status = RunUnprivileged(
      dir.path().c_str(),
      [](void* raw) {
        auto controller =
            MakeTestFilesController(*static_cast<std::shared_ptr<TransferSettings>*>(raw), "root");
        AddConflictEntry(*controller, "locked", EntryType::kFolder);
        AddConflictEntry(*controller, "locked/Report.txt", EntryType::kFile, "report.txt");
        VavoFileEntry* tree_entry = AddConflictEntry(*controller, "locked/report.txt");
        VavoFileEntry copy(*tree_entry);
        CaptureLog log;
        if (!controller->SetConflictName(&copy, tree_entry, FilesControllerAccess::TreeDiskName::kMayHaveOne))
          return 1;
        if (copy.GetNameOnDisk() != "report.Conflict.txt") return 2;
        // Found by neither lookup: refused with EACCES, not missing.
        if (!log.Contains("Check fs duplicates, original: root/locked/report.Conflict.txt (0 0)")) return 3;
        return log.Contains("Check fs duplicates, original: root/locked/report.Conflict1.txt") ? 4 : 0;
      },
      &settings);
  ASSERT_EQ(chmod(dir.Path("root/locked").c_str(), 0755), 0);
  // CI runs as root: the child must have become another user for the
  // permission bits to count.
  ASSERT_NE(status, kCannotDropPrivileges);
  EXPECT_EQ(status, 0);
}

}  // namespace

}  // namespace zuza
