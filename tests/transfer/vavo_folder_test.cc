// The synchronised folder: creation in its directory, its saved record and
// restore, the pending deletion a failed removal leaves and its retry at the
// next start, and the selective mode it refuses to switch.
//
// The folders here use the files-controller kind that has no controller (4)
// unless a test gives them one, so that no worker threads are needed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "core/vavo_core_listener.h"
#include "entries/vavo_file_entry.h"
#include "files/file_ops.h"
#include "files/path_lookup.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "folder_users/folder_users_controller.h"
#include "identity/peer_id.h"
#include "identity/user_identity.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "platform/clock_cache.h"
#include "settings/settings_registry.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/file_checks.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "support/text_bytes.h"
#include "transfer/fake_transfer_host.h"
#include "transfer/folder_state.h"
#include "transfer/folder_ui_data.h"
#include "transfer/saved_entry.h"
#include "transfer/vavo_folder.h"

namespace zuza {

namespace {

constexpr int32_t kNoControllerKind = 4;
// Files from anywhere (share files, read-write).
constexpr int32_t kVirtualKind = 2;
constexpr uint64_t kFolderId = 0x0102030405060708ull;

class AddedRecorder : public VavoCoreListener {
 public:
  void OnVavoFolderAdded(BaseTransfer* transfer) override { added.push_back(transfer); }
  void OnVavoFolderDestroyed(BaseTransfer* transfer) override { destroyed.push_back(transfer); }
  std::vector<BaseTransfer*> added;
  std::vector<BaseTransfer*> destroyed;
};

// A host whose location rules refuse every path.
class RefusingHost : public FakeTransferHost, public FolderPathRules {
 public:
  bool ValidateFolderPath(std::string_view /*path*/, FolderPathPurpose purpose,
                          std::string* /*directory*/) const override {
    purposes.push_back(purpose);
    return false;
  }
  const FolderPathRules* GetFolderPathRules() const override { return this; }
  mutable std::vector<FolderPathPurpose> purposes;
};

// Public: the bodies run unprivileged in a child reach the fixture.
class VavoFolderTest : public ::testing::Test {
 public:
  // A folder that gets a files controller keeps its databases in the
  // storage folder: a temporary one, numbered as the manager numbers them.
  VavoFolderTest() {
    RegisterSettings(global_settings_.get());
    creator_.set_settings(global_settings_);
    creator_.set_next_event_id([this] { return ++event_id_; });
    SetStoragePath(dir_.MakeDirs("storage"));
    RefreshClockCache();
  }
  ~VavoFolderTest() override { SetStoragePath(previous_storage_); }

  std::shared_ptr<FolderKey> Key(bool writable = true) const {
    if (writable) return UnmanagedFolderKey::Create(secret_);
    return UnmanagedFolderKey::Create(VavoSecret::Create(secret_)->GetReadOnlyText());
  }

  // Stores replace nothing: the old value goes first.
  static void Replace(BencodedDict& dict, const char* key, int64_t value) {
    dict.Remove(key);
    dict.SetInt64(key, value);
  }

  // A new folder at path with the recorder among its listeners.
  bool InitFolder(VavoFolder& folder, const std::string& path, bool writable = true, bool force = false,
                  bool allow_non_empty = false) {
    const std::vector<CoreListenerEntry> listeners{CoreListenerEntry(&recorder_, "recorder")};
    return folder.InitWithKey(path, "shown " + path, Key(writable), listeners, nullptr, force, kNoControllerKind,
                              allow_non_empty, kFolderId);
  }

  static std::string Saved(const BaseTransfer& transfer) {
    VavoSerializer out;
    EXPECT_TRUE(transfer.Serialize(out));
    ByteVector bytes;
    EXPECT_EQ(out.CopyTo(&bytes), 0);
    return AsText(bytes);
  }

  std::string MutexFilePath(const std::string& folder) const { return folder + "/.vavo/ID"; }

  size_t LinesWith(const std::string& text) const {
    size_t count = 0;
    for (const std::string& line : log_.Lines()) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }

  // Errors take effect at once under the core lock.
  CoreLock lock_;
  FakeClock clock_;
  ScopedLogMask mask_{0x8000};
  CaptureLog log_;
  TempDir dir_;
  AddedRecorder recorder_;
  std::shared_ptr<TransferSettings> global_settings_ = std::make_shared<TransferSettings>(nullptr);
  RunContext creator_{SettingsView(g_main_settings)};
  uint64_t event_id_ = 0;
  const std::string previous_storage_ = GetStoragePath();
  const std::string secret_ = *VavoSecret::GenerateReadWrite();
};

class VavoFolderInitTest : public VavoFolderTest {
 protected:
  FakeTransferHost host_;
};

TEST_F(VavoFolderInitTest, TheDirectoryDecidesWhetherANewFolderIsMade) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;  // files made in the directory first
    bool make_directory;
    bool writable;
    bool allow_non_empty;
    bool force;
    VAVO_ERROR expected;
  };
  const Case cases[] = {
      {"plain", {"x"}, true, true, false, false, VAVO_ERROR::SE_FS_FOLDER_NOT_EMPTY},
      {"readonly", {"x"}, true, false, false, false, VAVO_ERROR::SE_FS_RO_FOLDER_NOT_EMPTY},
      {"hidden", {".hidden"}, true, true, false, false, VAVO_ERROR::SE_NO_ERROR},
      {"empty", {}, true, true, false, false, VAVO_ERROR::SE_NO_ERROR},
      {"allowed", {"x"}, true, true, true, false, VAVO_ERROR::SE_NO_ERROR},
      {"forced", {"x"}, true, false, false, true, VAVO_ERROR::SE_NO_ERROR},
      {"missing/deeper", {}, false, true, false, false, VAVO_ERROR::SE_NO_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.Path(c.name);
    if (c.make_directory) dir_.MakeDirs(c.name);
    for (const std::string& entry : c.entries) dir_.WriteFile(std::string(c.name) + "/" + entry, "data");
    recorder_.added.clear();
    VavoFolder folder(creator_);
    const bool made = InitFolder(folder, path, c.writable, c.force, c.allow_non_empty);
    EXPECT_EQ(made, c.expected == VAVO_ERROR::SE_NO_ERROR);
    EXPECT_EQ(folder.GetFolderState()->GetErrorForScope(ErrorScope::kFolderPath), c.expected);
    EXPECT_EQ(folder.GetFolderState()->GetLastErrorCode(), c.expected);
    if (!made) {
      EXPECT_TRUE(recorder_.added.empty());
      // Counted once, by the folder that found it.
      EXPECT_EQ(host_.setup_failures, std::vector<VAVO_ERROR>{c.expected});
      host_.setup_failures.clear();
      continue;
    }
    EXPECT_TRUE(host_.setup_failures.empty());
    EXPECT_TRUE(DirectoryExists(path.c_str()));
    EXPECT_EQ(folder.GetPath(), CanonicalizePath(path));
    EXPECT_EQ(folder.GetPrettyPath(), "shown " + path);
    EXPECT_EQ(folder.GetName(), path.substr(path.rfind('/') + 1));
    EXPECT_EQ(folder.GetId(), kFolderId);
    EXPECT_EQ(folder.GetLastModified(), CachedWallClockSeconds.load());
    EXPECT_EQ(recorder_.added, std::vector<BaseTransfer*>{&folder}) << "told once";
    EXPECT_FALSE(folder.GetFolderState()->IsStopped());
    folder.RemoveListener(&recorder_);
  }
}

// A folder reachable where the transfer tells its kind of a member's new
// access type.
class AccessCountingFolder : public VavoFolder {
 public:
  using VavoFolder::OnUserAccessTypeChanged;
  using VavoFolder::VavoFolder;
};

TEST_F(VavoFolderInitTest, AMembersNewAccessTypeIsCountedOnlyWhenItChanged) {
  AccessCountingFolder folder(creator_);
  ASSERT_TRUE(InitFolder(folder, dir_.Path("f")));
  // A key that is not certificate-managed has no members to change.
  FolderUser user(nullptr, nullptr, nullptr);
  EXPECT_FALSE(folder.SetUserAccessType(user, FolderAccessType::kReadWrite));
  EXPECT_EQ(host_.permission_changes, 0);
  folder.OnUserAccessTypeChanged(nullptr, FolderAccessType::kReadOnly, FolderAccessType::kReadWrite);
  EXPECT_EQ(host_.permission_changes, 1);
}

TEST_F(VavoFolderInitTest, APeersIdentityIsThisDevicesOwnOrNoneWithoutARecord) {
  VavoFolder folder(creator_);
  host_.identity = UserIdentity::Generate("me");
  EXPECT_EQ(folder.GetPeerIdentity(GetLocalPeerId()), host_.identity);
  EXPECT_EQ(folder.GetPeerIdentity(PeerID::Generate()), nullptr);
}

TEST_F(VavoFolderTest, TheManagersLocationRulesAreAsked) {
  RefusingHost host;
  // An existing directory is checked where it is; a missing one where it
  // would be made.
  dir_.MakeDirs("there");
  VavoFolder existing(creator_);
  EXPECT_FALSE(InitFolder(existing, dir_.Path("there")));
  EXPECT_EQ(existing.GetFolderState()->GetErrorForScope(ErrorScope::kFolderPath),
            VAVO_ERROR::SE_FS_RESTRICTED_AREA);
  VavoFolder missing(creator_);
  EXPECT_FALSE(InitFolder(missing, dir_.Path("absent")));
  EXPECT_EQ(missing.GetFolderState()->GetErrorForScope(ErrorScope::kFolderPath),
            VAVO_ERROR::SE_FS_RESTRICTED_AREA);
  EXPECT_FALSE(DirectoryExists(dir_.Path("absent").c_str()));
  EXPECT_EQ(host.purposes, (std::vector<FolderPathPurpose>{FolderPathPurpose::kLocation, FolderPathPurpose::kCreate}));
  EXPECT_EQ(host.setup_failures,
            (std::vector<VAVO_ERROR>{VAVO_ERROR::SE_FS_RESTRICTED_AREA, VAVO_ERROR::SE_FS_RESTRICTED_AREA}));
  EXPECT_TRUE(recorder_.added.empty());
}

// A virtual folder carries files from where they are: a single file's
// location is its path as it is, and its files controller has no root of
// its own. Any other kind wants a directory there.
TEST_F(VavoFolderInitTest, OnlyAVirtualFolderTakesAFilesLocation) {
  const std::string file = dir_.WriteFile("single.bin", "data");
  VavoFolder virtual_folder(creator_);
  ASSERT_TRUE(virtual_folder.InitWithKey(file, file, Key(), {}, nullptr, true, kVirtualKind, false, kFolderId));
  EXPECT_EQ(virtual_folder.GetPath(), file);
  EXPECT_FALSE(DirectoryExists(file.c_str()));
  EXPECT_EQ(ContentsOf(file), "data");
  const std::shared_ptr<VavoFilesController>& controller = virtual_folder.GetFilesController();
  ASSERT_NE(controller, nullptr);
  EXPECT_TRUE(controller->IsVirtual());
  EXPECT_EQ(controller->GetRootPath(), "");
  EXPECT_TRUE(host_.setup_failures.empty());

  VavoFolder plain(creator_);
  EXPECT_FALSE(InitFolder(plain, file, true, true));
  EXPECT_EQ(plain.GetFolderState()->GetErrorForScope(ErrorScope::kFolderPath), VAVO_ERROR::SE_FS_NO_PERMISSIONS);
}

TEST_F(VavoFolderInitTest, ADirectoryThatCannotBeMadeIsReported) {
  // A file stands where a parent directory would have to be.
  dir_.WriteFile("blocker", "file");
  VavoFolder folder(creator_);
  EXPECT_FALSE(InitFolder(folder, dir_.Path("blocker/inside")));
  EXPECT_EQ(folder.GetFolderState()->GetErrorForScope(ErrorScope::kFolderPath), VAVO_ERROR::SE_FS_NO_PERMISSIONS);
  EXPECT_EQ(host_.setup_failures, std::vector<VAVO_ERROR>{VAVO_ERROR::SE_FS_NO_PERMISSIONS});
}

TEST_F(VavoFolderInitTest, AnUnreadableDirectoryIsReported) {
  dir_.MakeDirs("closed");
  ASSERT_EQ(chmod(dir_.Path("closed").c_str(), 0), 0);
  struct Context {
    VavoFolderTest* test;
    std::string path;
  };
  // As root every directory is readable: the folder is made unprivileged.
  Context context{this, dir_.Path("closed")};
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  const int status = RunUnprivileged(
      dir_.path().c_str(),
      [](void* raw) -> int {
        auto* c = static_cast<Context*>(raw);
        VavoFolder folder(c->test->creator_);
        if (c->test->InitFolder(folder, c->path)) return 1;
        return folder.GetFolderState()->GetErrorForScope(ErrorScope::kFolderPath) ==
                       VAVO_ERROR::SE_FS_NO_PERMISSIONS
                   ? 0
                   : 2;
      },
      &context);
  chmod(dir_.Path("closed").c_str(), 0700);
  if (status == kCannotDropPrivileges) GTEST_SKIP() << "cannot run unprivileged here";
  EXPECT_EQ(status, 0);
}

class VavoFolderStateTest : public VavoFolderInitTest {
 protected:
  // A new folder's record, with the given extras set first.
  std::string NewFolderRecord(const std::string& path) {
    VavoFolder folder(creator_);
    EXPECT_TRUE(InitFolder(folder, path));
    folder.RemoveListener(&recorder_);
    folder.SetFolderType(0);
    folder.UpdateLastModified(1800000000);
    folder.GetFolderUIData()->SetRoChangesNotifShown(false);
    return Saved(folder);
  }
};

TEST_F(VavoFolderStateTest, SaveLoadSaveGivesTheSameBytes) {
  const std::string path = dir_.Path("kept");
  const std::string first = NewFolderRecord(path);
  const BencodedDict dict = ParseDict(first);
  EXPECT_EQ(dict.GetString("path"), CanonicalizePath(path));
  EXPECT_EQ(dict.GetString("pretty_path"), "shown " + path);
  EXPECT_EQ(dict.GetInt64("last_modified"), 1800000000);
  EXPECT_EQ(dict.GetInt("fc_type"), kNoControllerKind);
  EXPECT_EQ(dict.GetInt("delete_pending"), 0);
  EXPECT_TRUE(dict.GetDictConst("folderExData"));
  // The folder's keys follow the transfer's, in their order.
  const std::vector<std::string> keys{"start_id",       "folder_type", "path",         "pretty_path",
                                      "last_modified",  "selective_vavo", "archive",   "fc_type",
                                      "invites",        "folderExData", "service_folder", "delete_pending"};
  size_t at = 0;
  for (const std::string& key : keys) {
    const std::string encoded = std::to_string(key.size()) + ":" + key;
    const size_t found = first.find(encoded, at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }

  VavoFolder restored(creator_);
  ASSERT_TRUE(restored.LoadFolderState(dict, {}, nullptr));
  EXPECT_EQ(Saved(restored), first);
  EXPECT_EQ(LinesWith("]: Loaded folder " + CanonicalizePath(path) + ", selective_vavo = 0, delete_pending = 0"),
            1u);
}

TEST_F(VavoFolderStateTest, MissingOrZeroFieldsTakeTheirDefaults) {
  const std::string path = dir_.Path("defaults");
  BencodedDict dict = ParseDict(NewFolderRecord(path));
  dict.Remove("pretty_path");
  Replace(dict, "last_modified", 0);
  Replace(dict, "date_added", 0);
  dict.Remove("folderExData");
  VavoFolder restored(creator_);
  ASSERT_TRUE(restored.LoadFolderState(dict, {}, nullptr));
  EXPECT_EQ(restored.GetPrettyPath(), restored.GetPath());
  EXPECT_EQ(restored.GetLastModified(), GetFileMTime(path.c_str()).value());
  EXPECT_EQ(restored.GetDateAdded(), GetFileCTime(path.c_str()).value());
  EXPECT_EQ(ParseDict(Saved(restored)).GetDictConst("folderExData"), nullptr);

  // A directory that has gone leaves the time 0.
  ASSERT_TRUE(RemoveDirectoryTree(path.c_str()));
  VavoFolder gone(creator_);
  ASSERT_TRUE(gone.LoadFolderState(dict, {}, nullptr));
  EXPECT_EQ(gone.GetLastModified(), 0);
}

TEST_F(VavoFolderStateTest, AnEmptyPathIsNotRestored) {
  BencodedDict dict = ParseDict(NewFolderRecord(dir_.Path("somewhere")));
  dict.Remove("path");
  dict.SetTextCStr("path", "");
  VavoFolder restored(creator_);
  EXPECT_FALSE(restored.LoadFolderState(dict, {}, nullptr));
  EXPECT_EQ(restored.GetFolderState()->GetErrorForScope(ErrorScope::kFolderPath), VAVO_ERROR::SE_FS_NO_FOLDER);
}

TEST_F(VavoFolderStateTest, ServiceFolderFollowsTheFolderType) {
  const std::string path = dir_.Path("typed");
  const BencodedDict dict = ParseDict(NewFolderRecord(path));
  for (const auto& [type, service] : std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 0}, {-1, 0}}) {
    VavoFolder folder(creator_);
    ASSERT_TRUE(folder.LoadFolderState(dict, {}, nullptr));
    folder.SetFolderType(type);
    const BencodedDict saved = ParseDict(Saved(folder));
    EXPECT_EQ(saved.GetInt("folder_type"), type);
    EXPECT_EQ(saved.GetInt("service_folder"), service) << type;
  }
}

// A folder without a files controller takes the mode itself; the switch on
// asks the host's nesting check about the folder's path first.
TEST_F(VavoFolderStateTest, SelectiveModeSwitchesOnlyWhereTheFolderMayNotNest) {
  const std::string path = dir_.Path("modes");
  const BencodedDict dict = ParseDict(NewFolderRecord(path));
  VavoFolder folder(creator_);
  ASSERT_TRUE(folder.LoadFolderState(dict, {}, nullptr));
  ASSERT_EQ(folder.GetFilesController(), nullptr);
  int done = 0;
  const auto count = [&done] { ++done; };

  EXPECT_EQ(folder.SetSelectiveVavoMode(false, true, count), VAVO_ERROR::SE_NO_ERROR) << "already off";
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(host_.selective_paths.empty()) << "the mode in force is not checked";

  host_.selective_answer = VAVO_ERROR::SE_SM_CHILD_NESTED_FOLDER;
  EXPECT_EQ(folder.SetSelectiveVavoMode(true, true, count), VAVO_ERROR::SE_SM_CHILD_NESTED_FOLDER);
  EXPECT_FALSE(folder.IsSelective());
  EXPECT_EQ(done, 1);
  ASSERT_EQ(host_.selective_paths.size(), 1u);
  EXPECT_EQ(host_.selective_paths[0], CanonicalizePath(path));
  EXPECT_EQ(LinesWith("]: Can't set selective sync mode for nested folder, error " +
                      std::to_string(static_cast<int>(VAVO_ERROR::SE_SM_CHILD_NESTED_FOLDER))),
            1u);

  host_.selective_answer = VAVO_ERROR::SE_NO_ERROR;
  EXPECT_EQ(folder.SetSelectiveVavoMode(true, false, count), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_TRUE(folder.IsSelective());
  EXPECT_EQ(done, 2);
  EXPECT_EQ(folder.SetSelectiveVavoMode(true, false, {}), VAVO_ERROR::SE_NO_ERROR) << "an empty done";
  EXPECT_EQ(folder.SetSelectiveVavoMode(false, false, count), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_FALSE(folder.IsSelective());
  EXPECT_EQ(done, 3);
  EXPECT_EQ(host_.selective_paths.size(), 2u) << "switching off is never refused";

  folder.SetArchive(true);
  EXPECT_EQ(folder.SetSelectiveVavoMode(true, false, count), VAVO_ERROR::SE_OPERATION_DENIED);
  EXPECT_EQ(LinesWith("]: Can't set selective sync mode for archive folder"), 1u);
  EXPECT_EQ(done, 3);
  // Each switch asked is reported, one the nesting check refuses too; the
  // mode in force and an archive folder's refusal are not.
  EXPECT_EQ(host_.selective_reports,
            (std::vector<std::pair<bool, bool>>{{true, true}, {true, false}, {false, false}}));
}

TEST_F(VavoFolderStateTest, FilesDownloadedIntoASelectiveFolderAreCounted) {
  const BencodedDict dict = ParseDict(NewFolderRecord(dir_.Path("downloads")));
  VavoFolder folder(creator_);
  ASSERT_TRUE(folder.LoadFolderState(dict, {}, nullptr));
  VavoFileEntry file;
  file.type = EntryType::kFile;
  VavoFileEntry directory;
  directory.type = EntryType::kFolder;

  folder.OnFileDownloaded(&file, true);
  EXPECT_EQ(host_.selective_downloads, 0) << "not selective";
  ASSERT_EQ(folder.SetSelectiveVavoMode(true, false, {}), VAVO_ERROR::SE_NO_ERROR);
  folder.OnFileDownloaded(&file, true);
  folder.OnFileDownloaded(&file, false);
  folder.OnFileDownloaded(&directory, true);
  folder.OnFileDownloaded(nullptr, true);
  EXPECT_EQ(host_.selective_downloads, 2) << "files only, complete or not";
}

// A folder whose files cannot all be deleted: the deletion of its tree
// fails.
class StuckFolder : public VavoFolder {
 public:
  using VavoFolder::VavoFolder;

 protected:
  bool DeleteFolderTree() override { return false; }
};

// Removal with the files, and what a removal that could not delete them all
// leaves for the next start.
class VavoFolderRemoveTest : public VavoFolderInitTest {
 protected:
  // A folder at path with a files controller (set up, not loaded) and a few
  // files.
  void MakeFolder(VavoFolder& folder, const std::string& name) {
    dir_.MakeDirs(name + "/sub");
    dir_.WriteFile(name + "/a.txt", "a");
    dir_.WriteFile(name + "/sub/b.txt", "b");
    ASSERT_TRUE(InitFolder(folder, dir_.Path(name), true, true));
    folder.RemoveListener(&recorder_);
    folder.SetFilesController(MakeTestFilesController(MakeTestFolderSettings(), folder.GetPath()));
  }
};

TEST_F(VavoFolderRemoveTest, DeleteFilesTakesTheTreeButNotWhatALinkPointsTo) {
  dir_.MakeDirs("outside");
  const std::string outside = dir_.WriteFile("outside/kept.txt", "kept");
  VavoFolder folder(creator_);
  MakeFolder(folder, "removed");
  ASSERT_EQ(symlink(dir_.Path("outside").c_str(), dir_.Path("removed/link").c_str()), 0);
  EXPECT_TRUE(folder.Remove(false, true));
  EXPECT_FALSE(EntryExists(dir_.Path("removed")));
  EXPECT_TRUE(EntryExists(outside));
  EXPECT_FALSE(folder.IsPendingDelete());

  // Without delete-files the files stay.
  VavoFolder kept(creator_);
  MakeFolder(kept, "stays");
  EXPECT_TRUE(kept.Remove(false, false));
  EXPECT_TRUE(EntryExists(dir_.Path("stays/a.txt")));
}

TEST_F(VavoFolderRemoveTest, AFailedDeletionLeavesTheFolderPendingDeletion) {
  StuckFolder folder(creator_);
  MakeFolder(folder, "stuck");
  EXPECT_FALSE(folder.Remove(false, true));
  EXPECT_TRUE(folder.IsPendingDelete());
  EXPECT_TRUE(folder.IgnoresGlobalPause());
  EXPECT_EQ(folder.GetFolderState()->GetErrorForScope(ErrorScope::kFolderSetup),
            VAVO_ERROR::SE_SM_VAVO_FOLDER_DELETE_PENDING);
  EXPECT_EQ(folder.GetFilesController(), nullptr) << "shut down";
  EXPECT_EQ(ParseDict(Saved(folder)).GetInt("delete_pending"), 1);
  EXPECT_TRUE(IsRegularFile(MutexFilePath(dir_.Path("stuck")).c_str())) << "the mutex file is made again";

  // Its directory is never checked again, whatever the rules said of it.
  RefusingHost refusing;
  const FolderLocation refused = FolderLocation::ForNewFolder(folder.GetPath(), false, refusing);
  ASSERT_FALSE(refused.Permits(FolderPathPurpose::kLocation));
  refusing.purposes.clear();
  EXPECT_TRUE(folder.EnsureFolderDirectory(refused));
  EXPECT_TRUE(refusing.purposes.empty());
}

// A record left pending deletion, as the failed removal saves it.
class PendingDeletionTest : public VavoFolderRemoveTest {
 protected:
  BencodedDict PendingRecord(const std::string& name, uint64_t mutex_folder_id) {
    VavoFolder folder(creator_);
    MakeFolder(folder, name);
    BencodedDict dict = ParseDict(Saved(folder));
    Replace(dict, "delete_pending", 1);
    // The mutex file as the folder (or another one) wrote it.
    VavoFolder owner(creator_);
    const std::vector<CoreListenerEntry> none;
    owner.SetId(mutex_folder_id);
    BencodedDict owner_record = dict;
    Replace(owner_record, "folder_id", static_cast<int64_t>(mutex_folder_id));
    Replace(owner_record, "delete_pending", 0);
    EXPECT_TRUE(owner.LoadFolderState(owner_record, none, nullptr));
    owner.RestoreMutexFile();
    EXPECT_TRUE(IsRegularFile(MutexFilePath(folder.GetPath()).c_str()));
    return dict;
  }
};

TEST_F(PendingDeletionTest, OwnMutexFileLetsTheDeletionComplete) {
  const BencodedDict dict = PendingRecord("own", kFolderId);
  VavoFolder restored(creator_);
  EXPECT_FALSE(restored.LoadFolderState(dict, {}, nullptr)) << "the removal completed: not kept";
  EXPECT_FALSE(EntryExists(dir_.Path("own")));
  EXPECT_EQ(restored.GetFolderState()->GetErrorForScope(ErrorScope::kFolderSetup),
            VAVO_ERROR::SE_SM_VAVO_FOLDER_DELETE_PENDING);
}

TEST_F(PendingDeletionTest, AForeignMutexFileKeepsTheFiles) {
  const BencodedDict dict = PendingRecord("foreign", kFolderId + 1);
  VavoFolder restored(creator_);
  EXPECT_FALSE(restored.LoadFolderState(dict, {}, nullptr));
  EXPECT_TRUE(EntryExists(dir_.Path("foreign/a.txt")));
  EXPECT_EQ(LinesWith("]: Won't delete shared folder \"" + CanonicalizePath(dir_.Path("foreign")) +
                      "\", mutex file check failed"),
            1u);
}

TEST_F(PendingDeletionTest, AFolderWhoseFilesStillCannotGoStaysPending) {
  const BencodedDict again = PendingRecord("again", kFolderId);
  StuckFolder restored(creator_);
  ASSERT_TRUE(restored.LoadFolderState(again, {}, nullptr));
  EXPECT_TRUE(restored.IsPendingDelete());
  EXPECT_EQ(restored.GetFilesController(), nullptr);
  EXPECT_EQ(restored.GetFolderState()->GetErrorForScope(ErrorScope::kFolderSetup),
            VAVO_ERROR::SE_SM_VAVO_FOLDER_DELETE_PENDING);
  EXPECT_EQ(ParseDict(Saved(restored)).GetInt("delete_pending"), 1);
  EXPECT_TRUE(IsRegularFile(MutexFilePath(dir_.Path("again")).c_str()));
}

}  // namespace

}  // namespace zuza
