// A started manager meeting a storage folder of another version: the backup
// at the start of loading, then the migration and its two saves once the
// state has loaded, and the steps over a restored job's entries once its
// tree has loaded; and a state file older than a folder's database.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/bencoded_file.h"
#include "files/file_ops.h"
#include "files/path_lookup.h"
#include "files/path_vector.h"
#include "files/safe_save.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "manager/manager_fixture.h"
#include "manager/test_secret.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/setting_ops.h"
#include "settings/transfer_settings.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_create_params.h"
#include "transfer_jobs/share_files_transfer_jobs.h"
#include "transfer_jobs/transfer_job.h"

namespace zuza {

namespace {

std::vector<std::string> BackupFolders(const std::string& storage) {
  std::vector<std::string> names;
  ListDirectory(&names, storage.c_str(), true);
  std::erase_if(names, [](const std::string& name) { return !name.ends_with(".backup"); });
  std::sort(names.begin(), names.end());
  return names;
}

std::string SavedVersion(const std::string& path) {
  BencEntity saved;
  if (LoadBencodedFile(path.c_str(), &saved) != kLoadOk || !saved.AsDict()) return "<unreadable>";
  return saved.AsDict()->GetString("version");
}

TEST_F(VavoManagerTest, AnOlderStateIsBackedUpThenMigratedAndSavedAtOnce) {
  const struct {
    const char* version;
    bool backup;
    bool saved_at_load;  // the migration ran and saved
  } cases[] = {
      {"3.1.2", false, false},
      {"3.1.2.7", true, false},  // backed up; no step lies above it
      {"2.5.2", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    ScopedLogMask mask(kLogFiles | kLogCore);
    for (const std::string& name : BackupFolders(dir_.path())) RemoveDirectoryTree(dir_.Path(name).c_str());
    dir_.WriteFile("vavo.dat", StateFile(c.version));
    ASSERT_TRUE(SetSettingFromText(FindSettingId("net.enable_utp2"), "false"));
    const int64_t wall_now = 1700000000 + (&c - cases);
    FakeClock clock(1000000000000ull, wall_now);
    RefreshClockCache();
    RecordingListener listener;
    CreateVavoManager();
    RegisterCoreListener(CoreListenerEntry(&listener, "RecordingListener"));
    GetVavoManager()->Start(nullptr);
    listener.loaded.get_future().wait();

    const std::vector<std::string> backups = BackupFolders(dir_.path());
    if (c.backup) {
      const std::string name =
          "vavo-v" + std::string(c.version).substr(0, 5) + "-" + std::to_string(wall_now) + ".backup";
      EXPECT_EQ(backups, std::vector<std::string>{name});
      EXPECT_TRUE(IsRegularFile(dir_.Path(name + "/vavo.dat").c_str()));
    } else {
      EXPECT_TRUE(backups.empty());
    }
    // Without a step to run, vavo.dat waits for the periodic save.
    if (c.saved_at_load) {
      EXPECT_EQ(SavedVersion(dir_.Path("vavo.dat")), VavoManager::kStateVersion);
    }
    EXPECT_EQ(GetSettingValueText(FindSettingId("net.enable_utp2")).value_or(""),
              c.saved_at_load ? "true" : "false");
    DestroyVavoManager();
  }
}

// A manager started for the length of a scope, in the test's storage folder.
class StartedManager {
 public:
  StartedManager() {
    CreateVavoManager();
    RegisterCoreListener(CoreListenerEntry(&listener_, "RecordingListener"));
    GetVavoManager()->Start(nullptr);
    listener_.loaded.get_future().wait();
  }
  ~StartedManager() {
    UnregisterCoreListener(&listener_);
    DestroyVavoManager();
  }
  StartedManager(const StartedManager&) = delete;
  StartedManager& operator=(const StartedManager&) = delete;

  VavoManager& manager() const { return *GetVavoManager(); }

 private:
  RecordingListener listener_;
};

// What the last run saved in vavo.dat; empty when it does not read.
BencodedDict SavedState(const std::string& path) {
  BencEntity saved;
  if (LoadBencodedFile(path.c_str(), &saved) != kLoadOk || !saved.AsDict()) return BencodedDict();
  return *saved.AsDict();
}

// The saved state as a run of the version would have written it.
std::string StateOfVersion(BencodedDict state, const char* version) {
  state.Remove("version");
  state.SetTextCStr("version", version);
  const ByteVector bytes = state.Encode();
  return std::string(bytes.begin(), bytes.end());
}

// The manager's one receiving share-files job, once its tree has loaded.
SlaveShareFilesJob* LoadedReceivingJob(const VavoManager& manager) {
  SlaveShareFilesJob* job = nullptr;
  EXPECT_TRUE(WaitUnderLock([&] {
    const std::vector<BaseTransfer*>& jobs = manager.GetTransferJobs();
    job = jobs.size() == 1 ? dynamic_cast<SlaveShareFilesJob*>(jobs[0]) : nullptr;
    return job && job->GetFilesController() && job->GetFilesController()->IsInitialized();
  }));
  return job;
}

// The manager's one sync folder, once its tree has loaded.
BaseTransfer* LoadedFolder(const VavoManager& manager) {
  BaseTransfer* folder = nullptr;
  EXPECT_TRUE(WaitUnderLock([&] {
    folder = manager.GetSyncFolders().size() == 1 ? manager.GetSyncFolders()[0] : nullptr;
    return folder && folder->GetFilesController() && folder->GetFilesController()->IsInitialized();
  }));
  return folder;
}

// A folder of the test secret at the path, added to the manager; null when
// it was refused.
BaseTransfer* AddTestFolder(VavoManager& manager, const std::string& path) {
  CoreLock lock;
  FolderCreateParams params;
  params.path = path;
  params.secret = kSecretA;
  VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
  BaseTransfer* folder = manager.AddFolder(std::move(params), &error);
  EXPECT_EQ(error, VAVO_ERROR::SE_NO_ERROR);
  return folder;
}

// The same, once its tree has loaded.
BaseTransfer* AddLoadedTestFolder(VavoManager& manager, const std::string& path) {
  return AddTestFolder(manager, path) ? LoadedFolder(manager) : nullptr;
}

// A file entry of the folder at the path below its root.
VavoFileEntry FileEntryOf(const BaseTransfer& folder, const char* path) {
  return VavoFileEntry::ConstructForPath(*folder.GetKey(), PathVector(path),
                                         folder.GetFilesController()->GetRootPath(), EntryType::kFile);
}

// The tree's entry of the path below the folder root, wherever it lies on
// disk.
const VavoFileEntry* EntryOfPath(const VavoFileEntryTree& tree, const std::string& path) {
  for (VavoFileEntryTree::Iterator it = tree.Begin(); it != tree.End(); it.Next()) {
    const VavoFileEntry* entry = it.Get()->GetData();
    if (entry && entry->GetPath() == path) return entry;
  }
  return nullptr;
}

// A receiving share-files job of a version before 2.6.0 whose database holds
// its entries at the folder root, restored by a real start: its tree loads
// in the background, after the migration has run, and still each entry but
// the commit goes below the destination. From 2.6.0 on nothing moves.
TEST_F(VavoManagerTest, AnOldReceivingSharePlacesItsLoadedEntriesBelowItsDestination) {
  const std::string destination = CanonicalizePath(dir_.MakeDirs("received"));
  const std::pair<const char*, EntryType> items[] = {
      {"photos", EntryType::kFolder},
      {"photos/a.jpg", EntryType::kFile},
      {TransferJob::kCommitEntryName, EntryType::kFile},
  };
  {
    StartedManager started;
    VavoManager& manager = started.manager();
    {
      CoreLock lock;
      VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
      ASSERT_NE(manager.CreateTransferJob(5, UnmanagedFolderKey::Create(kSecretA), destination, &error),
                nullptr);
      ASSERT_EQ(error, VAVO_ERROR::SE_NO_ERROR);
    }
    SlaveShareFilesJob* job = LoadedReceivingJob(manager);
    ASSERT_NE(job, nullptr);
    CoreLock lock;
    VavoFilesController& files = *job->GetFilesController();
    for (const auto& [path, type] : items) {
      const VavoFileEntry* entry = files.InsertEntry(
          VavoFileEntry::ConstructForPath(*job->GetKey(), PathVector(path), files.GetRootPath(), type));
      ASSERT_NE(entry, nullptr) << path;
      ASSERT_FALSE(entry->HasAbsoluteDiskPath()) << path;
    }
    files.SaveFiles(true, false);
    ASSERT_TRUE(manager.SaveState());
  }
  const BencodedDict saved_state = SavedState(StatePath());
  ASSERT_NE(saved_state.Size(), 0u);

  const struct {
    const char* version;
    bool placed;
  } cases[] = {{"2.6.0", false}, {"2.5.9", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    dir_.WriteFile("vavo.dat", StateOfVersion(saved_state, c.version));
    log_.Clear();
    StartedManager started;
    SlaveShareFilesJob* job = LoadedReceivingJob(started.manager());
    ASSERT_NE(job, nullptr);
    CoreLock lock;
    const VavoFileEntryTree& tree = job->GetFilesController()->GetTree();
    for (const auto& [path, type] : items) {
      SCOPED_TRACE(path);
      const VavoFileEntry* entry = EntryOfPath(tree, path);
      ASSERT_NE(entry, nullptr);
      const bool commit = path == std::string_view(TransferJob::kCommitEntryName);
      EXPECT_EQ(entry->HasAbsoluteDiskPath(), c.placed && !commit);
      EXPECT_EQ(entry->GetDiskPath(), c.placed && !commit ? destination + "/" + path : std::string(path));
    }
    EXPECT_FALSE(log_.Contains("would lead outside"));
  }
}

// A folder of a version before 2.5.3 that never counted as connected, whose
// database holds an entry of another device, restored by a real start: once
// its tree has loaded in the background the folder counts as connected.
// From 2.5.3 on it stays as saved.
TEST_F(VavoManagerTest, AnOldFolderHoldingAnotherDevicesEntryCountsAsConnectedOnceItsTreeHasLoaded) {
  const std::string path = dir_.MakeDirs("folder");
  {
    StartedManager started;
    VavoManager& manager = started.manager();
    BaseTransfer* folder = AddLoadedTestFolder(manager, path);
    ASSERT_NE(folder, nullptr);
    CoreLock lock;
    VavoFilesController& files = *folder->GetFilesController();
    // Another device's removal of a file this one never had.
    VavoFileEntry removed = FileEntryOf(*folder, "gone.txt");
    removed.state = EntryState::kDeleted;
    removed.owner = PeerID::FromBytes(ByteVector(PeerID::kSize, 0x5A));
    ASSERT_NE(files.InsertEntry(removed), nullptr);
    files.SaveFiles(true, false);
    ASSERT_FALSE(folder->GetCounters().ever_connected);
    ASSERT_TRUE(manager.SaveState());
  }
  const BencodedDict saved_state = SavedState(StatePath());
  ASSERT_NE(saved_state.Size(), 0u);

  const struct {
    const char* version;
    bool connected;
  } cases[] = {{"2.5.3", false}, {"2.5.2", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    dir_.WriteFile("vavo.dat", StateOfVersion(saved_state, c.version));
    StartedManager started;
    BaseTransfer* folder = LoadedFolder(started.manager());
    ASSERT_NE(folder, nullptr);
    CoreLock lock;
    ASSERT_NE(EntryOfPath(folder->GetFilesController()->GetTree(), "gone.txt"), nullptr);
    EXPECT_EQ(folder->GetCounters().ever_connected, c.connected);
  }
}

// A folder record of the oldest form, its secret at the top level and no
// settings record, restored by a real start: the folder reads it migrated,
// its key made from the secret and its settings from the old keys.
TEST_F(VavoManagerTest, AnOldFolderRecordIsMigratedBeforeTheFolderReadsIt) {
  const std::string path = dir_.MakeDirs("folder");
  ByteVector key_id;
  {
    StartedManager started;
    BaseTransfer* folder = AddTestFolder(started.manager(), path);
    ASSERT_NE(folder, nullptr);
    CoreLock lock;
    key_id = folder->GetKey()->GetKeyId();
    ASSERT_TRUE(started.manager().SaveState());
  }
  BencodedDict saved_state = SavedState(StatePath());
  BencodedList* folders = saved_state.GetList("folders");
  ASSERT_TRUE(folders && folders->Size() == 1);
  BencodedDict* record = folders->GetDict(0);
  ASSERT_NE(record->GetDictConst("key"), nullptr);
  record->Remove("key");
  record->Remove("sett");
  record->SetTextCStr("secret", kSecretA);
  record->SetBool("use_tracker", false);
  dir_.WriteFile("vavo.dat", StateOfVersion(saved_state, VavoManager::kStateVersion));

  StartedManager started;
  CoreLock lock;
  const std::vector<BaseTransfer*>& loaded = started.manager().GetSyncFolders();
  ASSERT_EQ(loaded.size(), 1u) << "a record without its key dictionary did not load";
  ASSERT_NE(loaded[0]->GetKey(), nullptr);
  EXPECT_EQ(loaded[0]->GetKey()->GetKeyId(), key_id);
  EXPECT_FALSE(loaded[0]->GetSettings()->Get<bool>(kFolderDefaultsUseTracker));
}

// A vavo.dat whose event counter lags behind the stamps this device gave a
// folder's entries (a state file older than the folder's database): once the
// folder's tree has loaded the counter stands past them, so no stamp is
// handed out twice.
TEST_F(VavoManagerTest, TheEventCounterRisesPastTheStampsOfALoadedFolder) {
  const std::string path = dir_.MakeDirs("folder");
  constexpr int64_t kStamp = 900000;
  {
    StartedManager started;
    VavoManager& manager = started.manager();
    BaseTransfer* folder = AddLoadedTestFolder(manager, path);
    ASSERT_NE(folder, nullptr);
    CoreLock lock;
    VavoFileEntry own = FileEntryOf(*folder, "own.txt");
    own.otime = kStamp;
    ASSERT_TRUE(own.IsOwner(*folder->GetKey()));
    ASSERT_NE(folder->GetFilesController()->InsertEntry(own), nullptr);
    folder->GetFilesController()->SaveFiles(true, false);
    ASSERT_LT(manager.GetEventCounter(), static_cast<uint64_t>(kStamp));
    ASSERT_TRUE(manager.SaveState());
  }
  BencodedDict saved_state = SavedState(StatePath());
  saved_state.Remove("next_event_id");
  saved_state.SetInt64("next_event_id", 3);
  dir_.WriteFile("vavo.dat", StateOfVersion(saved_state, VavoManager::kStateVersion));

  StartedManager started;
  ASSERT_NE(LoadedFolder(started.manager()), nullptr);
  EXPECT_TRUE(WaitUnderLock([&] { return started.manager().GetEventCounter() >= static_cast<uint64_t>(kStamp); }))
      << started.manager().GetEventCounter();
}

}  // namespace

}  // namespace zuza
