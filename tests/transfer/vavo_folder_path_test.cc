// A synchronised folder pointed at another directory (relocation onto a
// directory that holds its data, a reset into a fresh one) and following its
// directory after a rename (FixFolderPath), with a real files controller on
// the real core thread in a temporary directory.

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/core_listeners.h"
#include "core/vavo_core_listener.h"
#include "file_jobs/vavo_mutex_file.h"
#include "files/file_ops.h"
#include "files/path_lookup.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "platform/clock_cache.h"
#include "platform/vavo_error.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/scoped_log_mask.h"
#include "transfer/fake_transfer_host.h"
#include "transfer/folder_state.h"
#include "transfer/vavo_folder.h"
#include "transfer_errors/error_scope.h"

namespace zuza {

namespace {

constexpr int32_t kMovingFolderKind = 0;
constexpr uint64_t kMovingFolderId = 0x1122334455667788ull;

class PathNoticeRecorder : public VavoCoreListener {
 public:
  void OnVavoFolderPathChanged(BaseTransfer* /*transfer*/) override { ++path_changed; }
  void OnVavoFolderMoved(BaseTransfer* /*transfer*/) override { ++moved; }
  int path_changed = 0;
  int moved = 0;
};

// The manager's answers as the test sets them: a refused path, the nesting
// check's code, the path another folder has.
class PathHost : public FakeTransferHost, public FolderPathRules {
 public:
  bool ValidateFolderPath(std::string_view path, FolderPathPurpose /*purpose*/,
                          std::string* directory) const override {
    if (path == refused_path) return false;
    if (directory) *directory = path;
    return true;
  }
  const FolderPathRules* GetFolderPathRules() const override { return this; }
  VAVO_ERROR CheckFolderLocation(const BaseTransfer& /*folder*/, const FolderLocation& location,
                                 bool /*selective*/) const override {
    location_paths.push_back(location.GetPath());
    return location_answer;
  }
  bool IsPathOfOtherFolder(const BaseTransfer& /*folder*/, const std::string& canonical_path) const override {
    return canonical_path == other_folder_path;
  }

  std::string refused_path;
  VAVO_ERROR location_answer = VAVO_ERROR::SE_NO_ERROR;
  mutable std::vector<std::string> location_paths;
  std::string other_folder_path;
};

class VavoFolderPathTest : public FilesControllerDbTest {
 protected:
  void SetUp() override {
    // Errors carry the cached time: one of 0 is no error.
    RefreshClockCache();
    FilesControllerDbTest::SetUp();
    context_ = ControllerRunContext(ControllerSettings(nullptr));
    path_ = dir_.MakeDirs("folder");
    dir_.WriteFile("folder/a.txt", "a");
    MakeFolder(folder_, path_);
  }

  void TearDown() override {
    WaitForController();
    OnCore([&] {
      folder_->RemoveListener(&recorder_);
      folder_.reset();
    });
    FilesControllerDbTest::TearDown();
  }

  // A new read-write folder at path with its files controller initialised
  // and idle.
  void MakeFolder(std::unique_ptr<VavoFolder>& folder, const std::string& path) {
    OnCore([&] {
      folder = std::make_unique<VavoFolder>(*context_);
      const std::vector<CoreListenerEntry> listeners{CoreListenerEntry(&recorder_, "recorder")};
      ASSERT_TRUE(folder->InitWithKey(path, path, UnmanagedFolderKey::Create(secret_), listeners, disk_io_, false,
                                      kMovingFolderKind, true, kMovingFolderId));
    });
    ASSERT_TRUE(Controller());
    ASSERT_TRUE(IsInitialized());
    WaitForController();
  }

  std::shared_ptr<VavoFilesController> Controller() {
    std::shared_ptr<VavoFilesController> controller;
    OnCore([&] { controller = folder_->GetFilesController(); });
    return controller;
  }

  bool IsInitialized() {
    bool initialized = false;
    OnCore([&] { initialized = folder_->GetFilesController()->IsInitialized(); });
    return initialized;
  }

  void WaitForController() {
    if (std::shared_ptr<VavoFilesController> controller = Controller()) WaitUntilControllerIdle(*controller);
  }

  VAVO_ERROR SetPath(const std::string& path, bool allow_reset) {
    VAVO_ERROR result = VAVO_ERROR::SE_NO_ERROR;
    OnCore([&] { result = folder_->SetPath(LocateUnderHostRules(path), allow_reset); });
    WaitForController();
    return result;
  }

  std::string FolderPath() {
    std::string path;
    OnCore([&] { path = folder_->GetPath(); });
    return path;
  }

  std::string PrettyPath() {
    std::string path;
    OnCore([&] { path = folder_->GetPrettyPath(); });
    return path;
  }

  bool AutoFix() {
    bool on = false;
    OnCore([&] { on = folder_->IsPathAutoFix(); });
    return on;
  }

  size_t LinesWith(const std::string& text) const {
    size_t count = 0;
    for (const std::string& line : log_.Lines()) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }

  // A directory beside the folder's holding the mutex file of the share
  // (its own share id, or another's).
  std::string MakeSharedDirectory(const std::string& name, bool own_share) {
    const std::string path = dir_.MakeDirs(name + "/.vavo");
    const std::string root = dir_.Path(name);
    VavoMutexFile mutex_file(context_->settings());
    const ByteVector share_id = UnmanagedFolderKey::Create(own_share ? secret_ : other_secret_)->GetKeyId();
    mutex_file.InitNew(root, share_id, kMovingFolderId, true, nullptr, true);
    EXPECT_TRUE(IsRegularFile((path + "/ID").c_str()));
    return root;
  }

  PathHost host_;
  ScopedLogMask mask_{0x8000};
  CaptureLog log_;
  PathNoticeRecorder recorder_;
  std::shared_ptr<RunContext> context_;
  const std::string secret_ = *VavoSecret::GenerateReadWrite();
  const std::string other_secret_ = *VavoSecret::GenerateReadWrite();
  std::string path_;
  std::unique_ptr<VavoFolder> folder_;
};

TEST_F(VavoFolderPathTest, AMalformedCloudPathIsRefusedBeforeAnythingIsTried) {
  for (const char* path : {"cloud:", "cloud://s3/account", "cloud://dropbox/account/bucket"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(SetPath(path, true), VAVO_ERROR::SE_FS_MALFORMED_CLOUD_PATH);
    EXPECT_EQ(LinesWith("]: Unable to set folder path to \"" + std::string(path) + "\" - cloud path is malformed"),
              1u);
  }
  EXPECT_EQ(LinesWith("Will try"), 0u);
  EXPECT_EQ(FolderPath(), CanonicalizePath(path_));
  EXPECT_EQ(recorder_.path_changed, 0);
}

// Relocation refuses every directory that does not prove to hold this
// folder's data; nothing of the folder changes.
TEST_F(VavoFolderPathTest, RelocationRefusesWhatIsNotThisFolder) {
  const std::string empty = dir_.MakeDirs("empty");
  const std::string foreign = MakeSharedDirectory("foreign", false);
  const std::string restricted = MakeSharedDirectory("restricted", true);
  const std::string nested = MakeSharedDirectory("nested", true);
  host_.refused_path = restricted;
  struct Case {
    std::string path;
    VAVO_ERROR location;
    VAVO_ERROR expected;
    std::string logged;
  };
  const Case cases[] = {
      {"cloud://s3/account/bucket", VAVO_ERROR::SE_NO_ERROR, VAVO_ERROR::SE_FS_NO_FOLDER,
       "not supported for cloud paths"},
      {dir_.Path("missing"), VAVO_ERROR::SE_NO_ERROR, VAVO_ERROR::SE_FS_NO_FOLDER, "to nonexistent path"},
      {restricted, VAVO_ERROR::SE_NO_ERROR, VAVO_ERROR::SE_FS_RESTRICTED_AREA, "- restricted area"},
      {nested, VAVO_ERROR::SE_SM_FOLDER_INSIDE_VAVO_FOLDER, VAVO_ERROR::SE_SM_FOLDER_INSIDE_VAVO_FOLDER,
       "\", error " + std::to_string(static_cast<int>(VAVO_ERROR::SE_SM_FOLDER_INSIDE_VAVO_FOLDER))},
      {empty, VAVO_ERROR::SE_NO_ERROR, VAVO_ERROR::SE_FS_NOT_MOUNTED_FOLDER, "/.vavo/\" does not exists"},
      {foreign, VAVO_ERROR::SE_NO_ERROR, VAVO_ERROR::SE_VAVO_ID_CORRUPTED, "shareID does not match for the share"},
  };
  const std::shared_ptr<VavoFilesController> controller = Controller();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    host_.location_answer = c.location;
    EXPECT_EQ(SetPath(c.path, false), c.expected);
    EXPECT_EQ(LinesWith(c.logged), 1u);
    EXPECT_EQ(FolderPath(), CanonicalizePath(path_));
    EXPECT_EQ(PrettyPath(), path_);
    EXPECT_EQ(Controller(), controller);
  }
  EXPECT_EQ(controller->GetRootPath(), CanonicalizePath(path_));
  EXPECT_EQ(recorder_.path_changed, 0);
}

// The user moved the folder's directory and points the folder at it: the
// files controller follows, its ID file and watching with it.
TEST_F(VavoFolderPathTest, RelocationFollowsTheMovedDirectoryAndNotifiesOnlyAChangedPrettyPath) {
  const std::shared_ptr<VavoFilesController> controller = Controller();
  EXPECT_EQ(SetPath(path_, false), VAVO_ERROR::SE_NO_ERROR) << "its own directory proves itself";
  EXPECT_EQ(recorder_.path_changed, 0) << "the pretty path is the same";

  const std::string moved = dir_.Path("moved");
  ASSERT_EQ(rename(path_.c_str(), moved.c_str()), 0);
  host_.location_paths.clear();
  EXPECT_EQ(SetPath(moved, false), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(host_.location_paths, std::vector<std::string>{moved});
  EXPECT_EQ(FolderPath(), CanonicalizePath(moved));
  EXPECT_EQ(PrettyPath(), moved);
  EXPECT_EQ(recorder_.path_changed, 1);
  EXPECT_EQ(Controller(), controller) << "relocation keeps the controller";
  EXPECT_EQ(controller->GetRootPath(), CanonicalizePath(moved));
  EXPECT_TRUE(AutoFix());
  VAVO_ERROR mutex_state = VAVO_ERROR::SE_FS_NO_FOLDER;
  OnCore([&] {
    controller->GetMutexFile().Check(true);
    mutex_state = controller->GetAccessError(false);
  });
  EXPECT_EQ(mutex_state, VAVO_ERROR::SE_NO_ERROR) << "the ID file is checked where the folder is now";

  EXPECT_EQ(SetPath(moved, true), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(recorder_.path_changed, 1) << "set again: the pretty path did not change";
}

// A directory without a preferences directory is no relocation target; a
// reset starts the folder afresh there with a new controller, which indexes
// what the directory holds.
TEST_F(VavoFolderPathTest, ResetMovesTheFolderIntoAFreshDirectory) {
  const std::string target = dir_.MakeDirs("target");
  dir_.WriteFile("target/b.txt", "b");
  // Held weakly: the old controller goes once the folder lets it go.
  const std::weak_ptr<VavoFilesController> previous = Controller();

  EXPECT_EQ(SetPath(target, false), VAVO_ERROR::SE_FS_NOT_MOUNTED_FOLDER);
  EXPECT_EQ(FolderPath(), CanonicalizePath(path_));
  EXPECT_EQ(recorder_.path_changed, 0);

  EXPECT_EQ(SetPath(target, true), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(LinesWith("]: Will try to set folder \"" + CanonicalizePath(path_) + "\" path  to \"" + target + "\""),
            1u);
  EXPECT_EQ(FolderPath(), CanonicalizePath(target));
  EXPECT_EQ(PrettyPath(), target);
  EXPECT_EQ(recorder_.path_changed, 1);
  EXPECT_FALSE(IsRegularFile((path_ + "/.vavo/ID").c_str())) << "the old controller cleaned its folder up";
  const std::shared_ptr<VavoFilesController> controller = Controller();
  ASSERT_TRUE(controller);
  EXPECT_NE(controller, previous.lock());
  EXPECT_EQ(controller->GetRootPath(), CanonicalizePath(target));
  bool attached = false;
  OnCore([&] { attached = controller->GetListener() == folder_.get(); });
  EXPECT_TRUE(attached);
  EXPECT_TRUE(IsRegularFile((target + "/.vavo/ID").c_str()));
  EXPECT_EQ(controller->GetAccessError(false), VAVO_ERROR::SE_NO_ERROR);
  IndexItem(*controller, CanonicalizePath(target) + "/b.txt", EntryType::kFile);
  EXPECT_EQ(TreeEntryCopy(*controller, "b.txt").state, EntryState::kCreated);
  EXPECT_EQ(TreeEntryCopy(*controller, "a.txt").state, EntryState::kInvalid) << "nothing of the old tree";
  EXPECT_TRUE(EntryExists(path_ + "/a.txt")) << "the old directory's files stay";
}

TEST_F(VavoFolderPathTest, AResetOntoAnotherFoldersPathIsRefusedAfterTheDirectoryWasMade) {
  const std::string taken = dir_.Path("taken");
  host_.other_folder_path = CanonicalizePath(taken);
  const std::shared_ptr<VavoFilesController> controller = Controller();
  EXPECT_EQ(SetPath(taken, true), VAVO_ERROR::SE_SM_DUPLICATE_FOLDER);
  EXPECT_TRUE(DirectoryExists(taken.c_str()));
  EXPECT_EQ(FolderPath(), CanonicalizePath(path_));
  EXPECT_EQ(Controller(), controller);
  EXPECT_FALSE(controller->IsBeingRemoved());
  EXPECT_EQ(recorder_.path_changed, 0);
}

TEST_F(VavoFolderPathTest, ResetNeverSwitchesBetweenLocalAndCloudPaths) {
  EXPECT_EQ(SetPath("cloud://s3/account/bucket/dir", true), VAVO_ERROR::SE_FS_LOCAL_TO_CLOUD_PATH_SWITCH);
  EXPECT_EQ(LinesWith("can't switch between regular and cloud filesystems"), 1u);

  // A folder at a cloud path (without a controller here) is not reset onto
  // a local one either.
  VAVO_ERROR result = VAVO_ERROR::SE_NO_ERROR;
  OnCore([&] {
    VavoFolder cloud(*context_);
    cloud.SetPath(std::string("cloud://s3/account/bucket"));
    result = cloud.SetPath(LocateUnderHostRules(dir_.Path("local")), true);
  });
  EXPECT_EQ(result, VAVO_ERROR::SE_FS_LOCAL_TO_CLOUD_PATH_SWITCH);
  EXPECT_EQ(LinesWith("]: Unable to set folder path to \"" + dir_.Path("local") + "\" - no fc"), 1u);
  EXPECT_FALSE(EntryExists(dir_.Path("local")));
  EXPECT_EQ(FolderPath(), CanonicalizePath(path_));
}

// A folder that can make no controller now (its key an invitation still
// pending) keeps the one it holds: a reset refuses before letting it go.
TEST_F(VavoFolderPathTest, AResetThatCanMakeNoControllerKeepsTheFolderAsItWas) {
  const std::string joining = dir_.MakeDirs("joining");
  const std::string target = dir_.Path("target");
  const std::shared_ptr<VavoFilesController> held = NewController(nullptr);
  InitNewFolder(*held, joining);
  WaitUntilControllerIdle(*held);
  VAVO_ERROR result = VAVO_ERROR::SE_NO_ERROR;
  std::shared_ptr<VavoFilesController> after;
  std::string path_after;
  OnCore([&] {
    VavoFolder pending(*context_);
    ASSERT_TRUE(pending.InitWithKey(joining, joining,
                                    UnmanagedFolderKey::Create(*VavoSecret::GenerateWithPrefixC()), {},
                                    disk_io_, false, kMovingFolderKind, true, kMovingFolderId + 1));
    ASSERT_TRUE(pending.GetKey()->IsPending());
    pending.SetFilesController(held);
    result = pending.SetPath(LocateUnderHostRules(target), true);
    after = pending.GetFilesController();
    path_after = pending.GetPath();
  });
  EXPECT_EQ(result, VAVO_ERROR::SE_SM_INVALID_FOLDER_TYPE);
  EXPECT_EQ(LinesWith("]: Unable to set folder path to \"" + target + "\" - no fc"), 1u);
  EXPECT_EQ(after, held);
  EXPECT_FALSE(held->IsBeingRemoved());
  EXPECT_EQ(path_after, CanonicalizePath(joining));
  EXPECT_EQ(recorder_.path_changed, 0);
}

// The new controller cannot write its ID file: the folder keeps its old
// path and holds the failed controller.
TEST_F(VavoFolderPathTest, AResetWhoseNewControllerFailsKeepsThePath) {
  dir_.MakeDirs("blocked");
  dir_.WriteFile("blocked/.vavo", "not a directory");
  const std::weak_ptr<VavoFilesController> previous = Controller();
  const VAVO_ERROR result = SetPath(dir_.Path("blocked"), true);
  EXPECT_NE(result, VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(LinesWith("- fc init failed (" + std::to_string(static_cast<int>(result)) + ")"), 1u);
  EXPECT_EQ(FolderPath(), CanonicalizePath(path_));
  EXPECT_EQ(recorder_.path_changed, 0);
  const std::shared_ptr<VavoFilesController> controller = Controller();
  EXPECT_NE(controller, previous.lock());
  EXPECT_TRUE(EntryExists(dir_.Path("blocked/.vavo"))) << "a directory this call did not make stays";
}

// The directory renamed in its parent keeps its identity and its ID file:
// the once-a-second work finds it once the mutex file reports the folder
// missing.
TEST_F(VavoFolderPathTest, ARenamedDirectoryIsFoundByTheSecondsWork) {
  const std::shared_ptr<VavoFilesController> controller = Controller();
  const std::string renamed = dir_.Path("renamed");
  ASSERT_EQ(rename(path_.c_str(), renamed.c_str()), 0);
  OnCore([&] { controller->GetMutexFile().Check(true); });
  ASSERT_TRUE(WaitOnCore([&] {
    return folder_->GetFolderState()->GetErrorForScope(ErrorScope::kFolderPath) == VAVO_ERROR::SE_FS_NO_FOLDER;
  }));
  const int32_t saves = save_state_requests_.load();
  OnCore([&] { folder_->ScheduleStateVavoWithPeers(); });
  WaitForController();
  EXPECT_EQ(FolderPath(), renamed);
  EXPECT_EQ(PrettyPath(), renamed);
  EXPECT_EQ(controller->GetRootPath(), renamed);
  EXPECT_EQ(recorder_.moved, 1);
  EXPECT_EQ(recorder_.path_changed, 0);
  EXPECT_EQ(save_state_requests_.load(), saves + 1);
  EXPECT_TRUE(AutoFix());
  EXPECT_EQ(LinesWith("]: FixFolderPath: renamed \"" + CanonicalizePath(path_) + "\" to \"" + renamed + "\""),
            1u);
}

// What the root event finds when it looks: a directory moved to another
// parent, one renamed without its ID file or refused by the manager, and a
// folder still in place. Every failure turns path auto-fix off, after which
// nothing is looked for.
TEST_F(VavoFolderPathTest, TheRootEventFollowsOnlyARenameInPlaceOfThisFolder) {
  struct Case {
    const char* name;
    std::string destination;
    bool remove_id;
    VAVO_ERROR location;
    std::string logged;
  };
  dir_.MakeDirs("elsewhere");
  const Case cases[] = {
      {"moved", dir_.Path("elsewhere/folder"), false, VAVO_ERROR::SE_NO_ERROR, "FixFolderPath: new path is \"\"."},
      {"no id", dir_.Path("renamed"), true, VAVO_ERROR::SE_NO_ERROR,
       "FixFolderPath: shareID does not match for the share \"" + dir_.Path("renamed") + "\"."},
      {"nested", dir_.Path("renamed"), false, VAVO_ERROR::SE_SM_VAVO_FOLDER_INSIDE_FOLDER,
       "FixFolderPath: unable to rename \"" + CanonicalizePath(path_) + "\" to \"" + dir_.Path("renamed") +
           "\", error " + std::to_string(static_cast<int>(VAVO_ERROR::SE_SM_VAVO_FOLDER_INSIDE_FOLDER))},
  };
  // In place the mutex file finds nothing wrong: nothing is looked for.
  OnCore([&] { folder_->OnRootFolderEvent(); });
  EXPECT_EQ(LinesWith("FixFolderPath"), 0u);
  EXPECT_TRUE(AutoFix());

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeFolder(folder_, path_);
    host_.location_answer = c.location;
    ASSERT_EQ(rename(path_.c_str(), c.destination.c_str()), 0);
    if (c.remove_id) {
      ASSERT_EQ(unlink((c.destination + "/.vavo/ID").c_str()), 0);
    }
    OnCore([&] { folder_->OnRootFolderEvent(); });
    EXPECT_EQ(LinesWith(c.logged), 1u);
    EXPECT_FALSE(AutoFix());
    EXPECT_EQ(FolderPath(), CanonicalizePath(path_));
    VAVO_ERROR setup = VAVO_ERROR::SE_NO_ERROR;
    EXPECT_TRUE(WaitOnCore([&] {
      setup = folder_->GetFolderState()->GetErrorForScope(ErrorScope::kFolderSetup);
      return setup == c.location;
    })) << static_cast<int>(setup);
    const size_t looked = LinesWith("FixFolderPath: looking for new path");
    OnCore([&] { folder_->FixFolderPath(false); });
    EXPECT_EQ(LinesWith("FixFolderPath: looking for new path"), looked) << "auto-fix is off";
    EXPECT_EQ(recorder_.moved, 0);
    OnCore([&] { folder_->RemoveListener(&recorder_); });
    WaitForController();
    ASSERT_TRUE(RemoveDirectoryTree(c.destination.c_str()));
    dir_.MakeDirs("folder");
    dir_.WriteFile("folder/a.txt", "a");
  }
}

}  // namespace

}  // namespace zuza
