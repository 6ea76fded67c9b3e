// Applying versions of entries to a real folder on the real core thread:
// versions another device made (same secret, other peer id) taken into the
// tree and onto the disk, local deletions, and the periodic fix of entries
// whose disk operation failed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/strfmt.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "core/scheduled_task.h"
#include "database/synced_files_db.h"
#include "entries/entry_signature.h"
#include "entries/entry_test_keys.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/create_file_entry_job.h"
#include "file_jobs/file_entry_job.h"
#include "file_jobs/file_location.h"
#include "file_jobs/passing_failure.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "file_jobs/recording_torrent_controller.h"
#include "file_jobs/scheduled_job.h"
#include "file_jobs/vavo_mutex_file.h"
#include "file_strategies/read_write_strategy.h"
#include "files/folder_handle.h"
#include "files/open_vavo_handle.h"
#include "files/vavo_file_info.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/storage_traits_bridge.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "support/background_program.h"
#include "support/capture_log.h"
#include "support/heap_in_use.h"

namespace zuza {

namespace {

// A selective strategy with placeholders, which leaves every remote entry
// unselected and counts how often it was asked.
class SelectiveTestStrategy : public ReadWriteStrategy {
 public:
  using ReadWriteStrategy::ReadWriteStrategy;
  bool IsSelective() const override { return true; }
  bool UsesPlaceholders() const override { return true; }
  void UpdateRemoteEntrySelection(VavoFileEntry* /*previous*/, VavoFileEntry* incoming) override {
    ++asked;
    incoming->SetSelectedForDownload(false);
  }

  int32_t asked = 0;
};

// A read/write strategy that, asked before a new item is placed, holds the
// disk step until the test says it may go on (or, bounded, until it gives
// up waiting).
class GatedReplacementStrategy : public ReadWriteStrategy {
 public:
  using ReadWriteStrategy::ReadWriteStrategy;
  bool PrepareLocalFileReplacement(VavoFileEntry* entry) override {
    asked_with_core_lock = IsCoreLockedByCurrentThread();
    asked = true;
    WaitUntil([this] { return release.load(); }, std::chrono::seconds(10));
    return ReadWriteStrategy::PrepareLocalFileReplacement(entry);
  }

  std::atomic<bool> asked{false};
  std::atomic<bool> asked_with_core_lock{false};
  std::atomic<bool> release{false};
};

class FileEntryJobTest : public FilesControllerDbTest {
 protected:
  static int64_t Now() { return CachedWallClockSeconds.load(); }
  // A version time after anything this device made during the test.
  static int64_t Later() { return Now() + 10; }

  static bool IsDirectory(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  static bool IsFifo(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  }

  static bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
  }

  static int64_t MTimeOf(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return -1;
    return st.st_mtime;
  }

  // Names of the regular files below a directory, at any depth.
  static std::vector<std::string> FilesBelow(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(directory, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_regular_file()) names.push_back(it->path().filename().string());
    }
    return names;
  }

  static bool HasFileNamed(const std::string& directory, const std::string& prefix) {
    const std::vector<std::string> names = FilesBelow(directory);
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return name.starts_with(prefix); });
  }

  void SetUp() override {
    RefreshClockCache();
    FilesControllerDbTest::SetUp();
    root_ = dir_.MakeDirs("folder");
  }

  std::shared_ptr<VavoFilesController> NewFolder(
      const std::function<void(TransferSettings&)>& configure = nullptr) {
    auto controller = NewController([&configure](TransferSettings& settings) {
      // The fix task runs only when a test runs it.
      settings.SetByIndex(kVavoFixFsErrorsInterval, 1000000000);
      if (configure) configure(settings);
    });
    InitNewFolder(*controller, root_, KeyOf(PeerID()));
    WaitUntilControllerIdle(*controller);
    OnCore([&] { controller->SetArchiveEnabled(true); });
    return controller;
  }

  // The folder's read/write key as the device of that peer id holds it.
  std::shared_ptr<FolderKey> KeyOf(const PeerID& peer_id) const {
    std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(secret_);
    key->SetPeerId(peer_id);
    return key;
  }

  std::shared_ptr<SelectiveTestStrategy> InstallSelective(VavoFilesController& controller) {
    auto strategy = std::make_shared<SelectiveTestStrategy>(controller);
    OnCore([&] { controller.InstallStrategy(strategy); });
    return strategy;
  }

  std::string Abs(const std::string& relative) const { return root_ + "/" + relative; }

  void Sign(VavoFileEntry& entry) {
    SignableFileEntry signable(entry, [] { return int64_t{1}; });
    EXPECT_TRUE(other_->SignEntry(signable, false));
  }

  // A signed version of the item as the other device makes it.
  VavoFileEntry Version(const std::string& path, EntryType type, int64_t time) {
    VavoFileEntry entry = VavoFileEntry::ConstructForPath(*other_, PathVector(path), root_, type);
    entry.mtime = time;
    entry.SetTime(time);
    Sign(entry);
    return entry;
  }

  // A signed version of a file with content.
  VavoFileEntry FileVersion(const std::string& path, const EntryHash& hash, int64_t size, uint32_t pieces,
                            int64_t mtime, int64_t time) {
    const ByteVector bytes = hash.ToBytes();
    VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(*other_, PathVector(path), root_, bytes,
                                                                     pieces, size, EntryType::kFile);
    entry.mtime = mtime;
    entry.SetTime(time);
    Sign(entry);
    return entry;
  }

  // The other device deletes the item: its version of the deletion.
  VavoFileEntry Deletion(const VavoFileEntry& known, int64_t time) {
    VavoFileEntry entry = known;
    entry.MarkDeleted(*other_);
    entry.SetTime(time);
    Sign(entry);
    return entry;
  }

  // The version handed over as received from the other device, applied.
  void ApplyReceived(VavoFilesController& controller, VavoFileEntry version) {
    OnCore([&] { controller.QueueJobNormal(CreateFileEntryJob(controller, &version, sender_, nullptr)); });
    WaitUntilControllerIdle(controller);
  }

  // One pass of the periodic fix, as the task runs it.
  void RunFixPass(VavoFilesController& controller) {
    OnCore([&] {
      controller.ScheduleFixFSErrors("pass");
      EXPECT_TRUE(controller.GetFixFSErrorsTask()->OnInvoke());
    });
    WaitUntilControllerIdle(controller);
  }

  bool FailureReported(const std::string& relative) {
    const std::string text = "file operation failed for entry \"" + Abs(relative) + "\"";
    const auto calls = handler_->Calls();
    return std::any_of(calls.begin(), calls.end(),
                       [&](const std::string& call) { return call.find(text) != std::string::npos; });
  }

  const std::string secret_ = VavoSecret::GenerateReadWrite().value();
  const std::shared_ptr<FolderKey> other_ = KeyOf(PeerOf(7));
  const std::shared_ptr<const VavoPeer> sender_ =
      std::make_shared<VavoPeer>(nullptr, PeerOf(7), 0, nullptr, SettingsView(g_main_settings));
  std::string root_;
};

TEST_F(FileEntryJobTest, ALocalDeletionIsAppliedOnceAndLeavesNothingForTheFix) {
  auto controller = NewFolder();
  dir_.WriteFile("folder/gone.txt", "contents");
  IndexItem(*controller, Abs("gone.txt"), EntryType::kFile);
  ASSERT_EQ(TreeEntryCopy(*controller, "gone.txt").state, EntryState::kCreated);

  ASSERT_EQ(unlink(Abs("gone.txt").c_str()), 0);
  CaptureLog log;
  OnCore([&] {
    EXPECT_TRUE(controller->QueueFsCheck(FileLocation(Abs("gone.txt"), *controller), PathCheckRequest()));
  });
  WaitUntilOnCore([&] { return controller->FindEntry("gone.txt")->state == EntryState::kDeleted; });
  WaitUntilControllerIdle(*controller);

  const VavoFileEntry removed = TreeEntryCopy(*controller, "gone.txt");
  EXPECT_EQ(removed.state, EntryState::kDeleted);
  EXPECT_FALSE(removed.HasFlag(VavoFileEntry::kPendingDiskOperation));
  EXPECT_FALSE(FailureReported("gone.txt"));
  EXPECT_TRUE(log.Contains("FileEntryJob"));

  log.Clear();
  RunFixPass(*controller);
  EXPECT_FALSE(log.Contains("FixFSErrorJob")) << "no entry is left pending";
}

// A job that brings the disk in line with the tree's own entry stops the
// transfer of the entry's data first.
TEST_F(FileEntryJobTest, ALocalEntryJobStopsTheTransferOfItsEntryFirst) {
  auto controller = NewFolder();
  const auto torrents = std::make_shared<RecordingTorrentController>();
  dir_.WriteFile("folder/held.bin", "held contents");
  IndexItem(*controller, Abs("held.bin"), EntryType::kFile);
  OnCore([&] {
    controller->GetRunContext()->set_torrent_controller(torrents);
    controller->QueueFileEntryJob(controller->FindEntry("held.bin"));
  });
  WaitUntilControllerIdle(*controller);
  std::vector<RecordingTorrentController::Removal> removals;
  OnCore([&] {
    removals = torrents->removals;
    controller->GetRunContext()->set_torrent_controller(nullptr);
  });
  EXPECT_EQ(removals, (std::vector<RecordingTorrentController::Removal>{{"held.bin", "FileEntryJob"}}));
}

TEST_F(FileEntryJobTest, AFolderBlockedByAPipeStaysPendingUntilTheFixMakesIt) {
  auto controller = NewFolder();
  ASSERT_EQ(mkfifo(Abs("pipe").c_str(), 0600), 0);
  CaptureLog log;
  ApplyReceived(*controller, Version("pipe", EntryType::kFolder, Later()));

  EXPECT_TRUE(IsFifo(Abs("pipe"))) << "the pipe is left alone";
  VavoFileEntry pending = TreeEntryCopy(*controller, "pipe");
  EXPECT_EQ(pending.state, EntryState::kCreated);
  EXPECT_TRUE(pending.HasFlag(VavoFileEntry::kPendingDiskOperation));
  EXPECT_TRUE(FailureReported("pipe"));
  EXPECT_TRUE(log.Contains("remote entry job complete for entry (result = 0)"));
  // The entry's own error: it does not stop the folder, and stays while the
  // entry waits for its disk operation.
  const std::string text = "file operation failed for entry \"" + Abs("pipe") + "\"";
  std::shared_ptr<BaseTransferError> error;
  for (const std::shared_ptr<BaseTransferError>& reported : handler_->Errors()) {
    const std::shared_ptr<TransferError> as_error = AsError(*reported);
    if (as_error && as_error->GetText() == text) error = reported;
  }
  ASSERT_NE(error, nullptr);
  EXPECT_FALSE(error->IsCritical());
  const auto calls = handler_->Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set 7 32799 plain " + text), calls.end());
  OnCore([&] { EXPECT_EQ(error->Revalidate(nullptr), Revalidation::kUnchanged); });
  // A pass of the fix while the pipe is still there fails again.
  RunFixPass(*controller);
  OnCore([&] { EXPECT_EQ(error->Revalidate(nullptr), Revalidation::kUnchanged); });

  ASSERT_EQ(unlink(Abs("pipe").c_str()), 0);
  log.Clear();
  RunFixPass(*controller);
  EXPECT_TRUE(log.Contains("FixFSErrorJob"));
  EXPECT_TRUE(IsDirectory(Abs("pipe")));
  EXPECT_FALSE(TreeEntryCopy(*controller, "pipe").HasFlag(VavoFileEntry::kPendingDiskOperation));
  OnCore([&] { EXPECT_EQ(error->Revalidate(nullptr), Revalidation::kGone); });

  log.Clear();
  RunFixPass(*controller);
  EXPECT_FALSE(log.Contains("FixFSErrorJob"));
}

// What the ID file's check records when its open fails with EMFILE: a
// folder arriving meanwhile is made within seconds once descriptors are
// free again, and no entry is reported in error for the shortage.
TEST_F(FileEntryJobTest, AFolderArrivingWhileNoDescriptorIsFreeIsMadeWithinSecondsWithoutAnError) {
  // The periodic fix and the ID file's check run only when a test asks:
  // whatever repairs the folder here is the passing failure's own retry.
  auto controller = NewFolder([](TransferSettings& settings) {
    settings.SetByIndex(kMutexFileCheckInterval, 1000000000);
  });
  OnCore([&] { controller->GetMutexFile().SetError(VAVO_ERROR::SE_TOO_MANY_OPEN_FILES, std::string()); });
  CaptureLog log;
  ApplyReceived(*controller, Version("arrived", EntryType::kFolder, Later()));
  ApplyReceived(*controller, Version("arrived/inner", EntryType::kFolder, Later()));

  EXPECT_FALSE(Exists(Abs("arrived")));
  EXPECT_TRUE(TreeEntryCopy(*controller, "arrived").HasFlag(VavoFileEntry::kPendingDiskOperation));
  EXPECT_TRUE(TreeEntryCopy(*controller, "arrived/inner").HasFlag(VavoFileEntry::kPendingDiskOperation));
  EXPECT_TRUE(log.Contains("disk operation for entry \"arrived\" failed for now, error: 24"));
  EXPECT_FALSE(FailureReported("arrived"));
  EXPECT_FALSE(FailureReported("arrived/inner")) << "the parent's failure is the cause";
  int64_t due = 0;
  OnCore([&] { due = controller->GetFixFSErrorsTask()->task()->GetDue(); });
  EXPECT_GT(due, 0);
  EXPECT_LE(due, CachedNowSeconds.load() + kPassingFailureRetrySeconds);

  // While the shortage lasts the retry only waits on; once it is over both
  // are made, parent first. The seconds clock is the test's: nothing else
  // here moves it.
  CachedNowSeconds += kPassingFailureRetrySeconds;
  WaitUntilOnCore([&] { return controller->GetFixFSErrorsTask()->task()->GetDue() > due; });
  EXPECT_FALSE(Exists(Abs("arrived")));
  OnCore([&] { controller->GetMutexFile().SetError(VAVO_ERROR::SE_NO_ERROR, std::string()); });
  CachedNowSeconds += kPassingFailureRetrySeconds;
  WaitUntilOnCore([&] {
    const VavoFileEntry* inner = controller->FindEntry("arrived/inner");
    return inner && !inner->HasFlag(VavoFileEntry::kPendingDiskOperation);
  });
  WaitUntilControllerIdle(*controller);
  EXPECT_TRUE(IsDirectory(Abs("arrived/inner")));
  EXPECT_FALSE(TreeEntryCopy(*controller, "arrived").HasFlag(VavoFileEntry::kPendingDiskOperation));
  EXPECT_TRUE(log.Contains("FixFSErrorJob"));
  EXPECT_FALSE(FailureReported("arrived"));
  EXPECT_FALSE(FailureReported("arrived/inner"));
}

TEST_F(FileEntryJobTest, ARemoteFolderOverAnIndexedFileArchivesTheFileFirst) {
  auto controller = NewFolder();
  dir_.WriteFile("folder/spot", "old contents");
  IndexItem(*controller, Abs("spot"), EntryType::kFile);
  ASSERT_EQ(TreeEntryCopy(*controller, "spot").type, EntryType::kFile);

  ApplyReceived(*controller, Version("spot", EntryType::kFolder, Later()));
  EXPECT_TRUE(IsDirectory(Abs("spot")));
  EXPECT_TRUE(HasFileNamed(Abs(".vavo"), "spot")) << "the file went to the archive";
  const VavoFileEntry applied = TreeEntryCopy(*controller, "spot");
  EXPECT_EQ(applied.type, EntryType::kFolder);
  EXPECT_FALSE(applied.HasFlag(VavoFileEntry::kPendingDiskOperation));
}

TEST_F(FileEntryJobTest, AFileWithThePreviousContentGetsOnlyItsAttributes) {
  auto controller = NewFolder();
  dir_.WriteFile("folder/same.txt", "unchanged contents");
  IndexItem(*controller, Abs("same.txt"), EntryType::kFile);
  const VavoFileEntry indexed = TreeEntryCopy(*controller, "same.txt");
  ASSERT_FALSE(indexed.file_hash.IsEmpty());
  const int64_t new_mtime = MTimeOf(Abs("same.txt")) - 3600;

  CaptureLog log;
  ApplyReceived(*controller, FileVersion("same.txt", indexed.file_hash, indexed.size, indexed.total_pieces,
                                         new_mtime, Later()));
  EXPECT_TRUE(log.Contains("writing new attributes to file"));
  EXPECT_EQ(MTimeOf(Abs("same.txt")), new_mtime);
  const VavoFileEntry applied = TreeEntryCopy(*controller, "same.txt");
  EXPECT_EQ(applied.mtime, new_mtime);
  EXPECT_EQ(applied.have_pieces, applied.total_pieces) << "counted as downloaded";
  EXPECT_FALSE(applied.HasFlag(VavoFileEntry::kPendingDiskOperation));
}

// Another device's chmod: the same content and times, only the execute
// bits differ, and they reach the file here.
TEST_F(FileEntryJobTest, AVersionDifferingOnlyInExecuteBitsChangesTheFileMode) {
  struct Case {
    const char* what;
    mode_t before;
    uint32_t perm;
    bool executable;
  };
  const Case cases[] = {
      {"made executable", 0644, 0755, true},
      {"made plain", 0755, 0644, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto controller = NewFolder();
    const std::string name = "mode-" + std::to_string(&c - cases) + ".sh";
    const std::string file = dir_.WriteFile("folder/" + name, "#!/bin/sh\n");
    ASSERT_EQ(chmod(file.c_str(), c.before), 0);
    IndexItem(*controller, file, EntryType::kFile);
    const VavoFileEntry indexed = TreeEntryCopy(*controller, name);
    ASSERT_FALSE(indexed.file_hash.IsEmpty());
    ASSERT_NE((indexed.perm & 0100) != 0, c.executable);

    VavoFileEntry version =
        FileVersion(name, indexed.file_hash, indexed.size, indexed.total_pieces, indexed.mtime, Later());
    version.perm = c.perm;
    Sign(version);
    CaptureLog log;
    ApplyReceived(*controller, version);
    EXPECT_FALSE(log.Contains("has desired state on disk"));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ((st.st_mode & 0100) != 0, c.executable);
    EXPECT_EQ(MTimeOf(file), indexed.mtime);
    const VavoFileEntry applied = TreeEntryCopy(*controller, name);
    EXPECT_EQ(applied.perm, c.perm);
    EXPECT_EQ(applied.have_pieces, applied.total_pieces);
    EXPECT_FALSE(applied.HasFlag(VavoFileEntry::kPendingDiskOperation));
  }
}

TEST_F(FileEntryJobTest, AVersionEqualToTheLocalOneIsNotTakenAgain) {
  auto controller = NewFolder();
  const VavoFileEntry version = Version("twice", EntryType::kFolder, Later());
  ApplyReceived(*controller, version);
  ASSERT_TRUE(IsDirectory(Abs("twice")));
  CaptureLog log;
  ApplyReceived(*controller, version);
  EXPECT_TRUE(log.Contains("won't insert entry"));
  EXPECT_TRUE(log.Contains("equal to local one"));
  EXPECT_FALSE(log.Contains("file entry job for entry"));
}

TEST_F(FileEntryJobTest, ANameTheStorageWouldChangeIsRecordedAsANameError) {
  auto controller =
      NewFolder([](TransferSettings& settings) { settings.SetByIndex(kFixConflictingPaths, false); });
  const std::string name(250, 'n');
  ApplyReceived(*controller, Version(name, EntryType::kFolder, Later()));
  EXPECT_FALSE(Exists(Abs(name)));
  const VavoFileEntry refused = TreeEntryCopy(*controller, name);
  EXPECT_EQ(refused.fs_error_type & 32, 32);
  EXPECT_TRUE(refused.HasFlag(VavoFileEntry::kPendingDiskOperation));
}

TEST_F(FileEntryJobTest, NothingIsMadeThroughALinkThatReplacedAFolder) {
  auto controller = NewFolder();
  dir_.MakeDirs("folder/inner");
  IndexItem(*controller, Abs("inner"), EntryType::kFolder);
  const std::string outside = dir_.MakeDirs("outside");
  ASSERT_EQ(rmdir(Abs("inner").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), Abs("inner").c_str()), 0);

  CaptureLog log;
  ApplyReceived(*controller, Version("inner/made", EntryType::kFolder, Later()));
  EXPECT_TRUE(log.Contains("a folder on its path is not a directory"));
  EXPECT_FALSE(Exists(outside + "/made"));
  EXPECT_TRUE(TreeEntryCopy(*controller, "inner/made").HasFlag(VavoFileEntry::kPendingDiskOperation));
  EXPECT_TRUE(FailureReported("inner/made"));
}

// The disk step remembers the folders it found real only within one batch of
// its thread: jobs that ran through a folder before it became a link do not
// let a later job through it, and siblings taken in together are all made.
TEST_F(FileEntryJobTest, AFolderFoundRealForEarlierJobsIsCheckedAgainOnceALinkReplacedIt) {
  auto controller = NewFolder();
  dir_.MakeDirs("folder/inner");
  IndexItem(*controller, Abs("inner"), EntryType::kFolder);
  std::vector<VavoFileEntry> siblings;
  for (const char* name : {"inner/a", "inner/b", "inner/c"})
    siblings.push_back(Version(name, EntryType::kFolder, Later()));
  OnCore([&] {
    for (VavoFileEntry& version : siblings)
      controller->QueueJobNormal(CreateFileEntryJob(*controller, &version, sender_, nullptr));
  });
  WaitUntilControllerIdle(*controller);
  for (const char* name : {"inner/a", "inner/b", "inner/c"}) EXPECT_TRUE(IsDirectory(Abs(name))) << name;

  const std::string outside = dir_.MakeDirs("outside");
  ASSERT_EQ(rename(Abs("inner").c_str(), dir_.Path("moved").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), Abs("inner").c_str()), 0);
  CaptureLog log;
  ApplyReceived(*controller, Version("inner/late", EntryType::kFolder, Later()));
  EXPECT_TRUE(log.Contains("a folder on its path is not a directory"));
  EXPECT_FALSE(Exists(outside + "/late"));
}

// A folder handle that makes nothing on disk.
class UntouchedFolder final : public FolderHandle {
 public:
  using FolderHandle::FolderHandle;
  bool Create(bool /*executable*/) override { return true; }
};

// Cloud storage has no links nor local directories on the way to open: the
// storage's folder handle makes the folder where a local folder would be
// refused.
TEST_F(FileEntryJobTest, CloudStorageIsNotWalkedForLinksOnTheWay) {
  const ScopedStorageTraits cloud(StorageTraits{.cloud = true});
  auto controller = NewFolder();
  dir_.MakeDirs("folder/inner");
  IndexItem(*controller, Abs("inner"), EntryType::kFolder);
  ASSERT_EQ(rmdir(Abs("inner").c_str()), 0);
  ASSERT_EQ(symlink(dir_.MakeDirs("outside").c_str(), Abs("inner").c_str()), 0);
  std::vector<std::string> folders_made;
  SetVavoHandleFactory([&](const std::string& path, VavoHandleKind kind) -> std::shared_ptr<VavoHandle> {
    if (kind != VavoHandleKind::kFolder) return nullptr;
    folders_made.push_back(path);
    return std::make_shared<UntouchedFolder>(path);
  });
  CaptureLog log;
  ApplyReceived(*controller, Version("inner/made", EntryType::kFolder, Later()));
  SetVavoHandleFactory(nullptr);
  EXPECT_FALSE(log.Contains("a folder on its path is not a directory"));
  EXPECT_NE(std::find(folders_made.begin(), folders_made.end(), Abs("inner/made")), folders_made.end());
}

TEST_F(FileEntryJobTest, ARemoteFolderDeletionArchivesWhatIsUnchangedThenTheFolder) {
  auto controller = NewFolder();
  dir_.MakeDirs("folder/tree/sub");
  dir_.WriteFile("folder/tree/a.txt", "first");
  dir_.WriteFile("folder/tree/sub/b.txt", "second");
  dir_.WriteFile("folder/tree/c.txt", "third");
  for (const char* path : {"tree", "tree/sub"}) IndexItem(*controller, Abs(path), EntryType::kFolder);
  for (const char* path : {"tree/a.txt", "tree/sub/b.txt", "tree/c.txt"})
    IndexItem(*controller, Abs(path), EntryType::kFile);
  VavoFileEntry known = TreeEntryCopy(*controller, "tree");
  ASSERT_EQ(known.state, EntryState::kCreated);
  // Changed here after it was indexed, unknown to the tree.
  std::ofstream(Abs("tree/c.txt"), std::ios::app) << " and more";

  CaptureLog log;
  ApplyReceived(*controller, Deletion(known, Later()));
  EXPECT_TRUE(log.Contains("moving file \"" + Abs("tree/a.txt") + "\""));
  EXPECT_TRUE(log.Contains("moving file \"" + Abs("tree/sub/b.txt") + "\""));
  EXPECT_TRUE(log.Contains("won't move file \"" + Abs("tree/c.txt") +
                           "\" to trash, current info differs from expected"));
  EXPECT_FALSE(Exists(Abs("tree")));
  for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(HasFileNamed(Abs(".vavo"), name)) << name;
  EXPECT_FALSE(TreeEntryCopy(*controller, "tree").HasFlag(VavoFileEntry::kPendingDiskOperation));
  for (const char* path : {"tree/a.txt", "tree/sub", "tree/sub/b.txt", "tree/c.txt"}) {
    SCOPED_TRACE(path);
    const VavoFileEntry below = TreeEntryCopy(*controller, path);
    EXPECT_FALSE(below.HasFlag(VavoFileEntry::kExistsOnDisk));
    EXPECT_FALSE(below.HasFlag(VavoFileEntry::kPlaceholder));
    EXPECT_FALSE(below.file_id.IsSet());
  }
}

TEST_F(FileEntryJobTest, ADeviceThatDidNotReadTheDiskKeepsTheFileIdentity) {
  auto controller = NewFolder();
  dir_.WriteFile("folder/kept.txt", "kept contents");
  IndexItem(*controller, Abs("kept.txt"), EntryType::kFile);
  const VavoFileEntry indexed = TreeEntryCopy(*controller, "kept.txt");
  ASSERT_TRUE(indexed.file_id.IsSet());

  CaptureLog log;
  ApplyReceived(*controller, FileVersion("kept.txt", indexed.file_hash, indexed.size, indexed.total_pieces,
                                         indexed.mtime, Later()));
  EXPECT_TRUE(log.Contains("has desired state on disk"));
  const VavoFileEntry applied = TreeEntryCopy(*controller, "kept.txt");
  EXPECT_EQ(applied.file_id, indexed.file_id);
  OnCore([&] {
    const auto& index = controller->GetFileIdIndex();
    const auto found = index.find(indexed.file_id);
    ASSERT_NE(found, index.end());
    EXPECT_EQ(found->second, controller->FindEntry("kept.txt"));
  });
}

TEST_F(FileEntryJobTest, UnsignedVersionsOfAFolderWhoseKeyCannotSignAreOrderedByTheMerge) {
  auto controller = NewController(
      [](TransferSettings& settings) { settings.SetByIndex(kVavoFixFsErrorsInterval, 1000000000); });
  InitNewFolder(*controller, root_, SecretKey());
  WaitUntilControllerIdle(*controller);
  const std::shared_ptr<FolderKey> other = SecretKey(PeerOf(7));
  VavoFileEntry made =
      VavoFileEntry::ConstructForPath(*other, PathVector("plain"), root_, EntryType::kFolder);
  made.SetTime(Later());
  ApplyReceived(*controller, made);
  ASSERT_TRUE(IsDirectory(Abs("plain")));

  CaptureLog log;
  VavoFileEntry removed = made;
  removed.MarkDeleted(*other);
  removed.SetTime(Later() + 5);
  ApplyReceived(*controller, removed);
  EXPECT_FALSE(log.Contains("equal to local one"));
  EXPECT_FALSE(Exists(Abs("plain")));
  EXPECT_EQ(TreeEntryCopy(*controller, "plain").state, EntryState::kDeleted);

  // The older version loses the merge.
  ApplyReceived(*controller, made);
  EXPECT_TRUE(log.Contains("local one became newer than remote"));
  EXPECT_FALSE(Exists(Abs("plain")));
}

TEST_F(FileEntryJobTest, ASelectiveFolderKeepsUnselectedRemoteFilesAsPlaceholders) {
  auto controller = NewFolder();
  auto strategy = InstallSelective(*controller);
  const int64_t mtime = Now() - 7200;
  EntryHash hash;
  std::array<uint8_t, 20> content{};
  content.fill(0x5a);
  hash.Assign(content);
  // A placeholder file left from before is taken as it is.
  dir_.WriteFile("folder/old.bin.zelv", "");

  for (const char* name : {"new.bin", "old.bin"}) {
    SCOPED_TRACE(name);
    ApplyReceived(*controller, FileVersion(name, hash, 100, 1, mtime, Later()));
    EXPECT_FALSE(Exists(Abs(name)));
    EXPECT_EQ(MTimeOf(Abs(std::string(name) + ".zelv")), mtime);
    const VavoFileEntry applied = TreeEntryCopy(*controller, name);
    EXPECT_TRUE(applied.HasFlag(VavoFileEntry::kPlaceholder));
    EXPECT_FALSE(applied.IsSelectedForDownload());
    EXPECT_FALSE(applied.HasFlag(VavoFileEntry::kPendingDiskOperation));
  }
  ApplyReceived(*controller, Version("plain folder", EntryType::kFolder, Later()));
  EXPECT_EQ(strategy->asked, 3) << "asked for every remote entry";
  OnCore([&] { controller->InstallStrategy(nullptr); });
}

TEST_F(FileEntryJobTest, ARealFileWhereAPlaceholderIsWantedGoesToTheArchiveFirst) {
  auto controller = NewFolder();
  dir_.WriteFile("folder/real.bin", "real contents");
  IndexItem(*controller, Abs("real.bin"), EntryType::kFile);
  const int64_t mtime = MTimeOf(Abs("real.bin"));
  InstallSelective(*controller);
  OnCore([&] {
    VavoFileEntry* entry = controller->FindEntry("real.bin");
    // What the disk holds is what the entry expects there.
    entry->SetPVInfo(VavoFileEntry::PVInfo::Build(*entry, *controller->GetFolderKey(), true));
    entry->SetSelectedForDownload(false);
    controller->QueueFileEntryJob(entry);
  });
  WaitUntilControllerIdle(*controller);

  EXPECT_FALSE(Exists(Abs("real.bin")));
  EXPECT_TRUE(HasFileNamed(Abs(".vavo"), "real"));
  EXPECT_EQ(MTimeOf(Abs("real.bin.zelv")), mtime);
  const VavoFileEntry applied = TreeEntryCopy(*controller, "real.bin");
  EXPECT_TRUE(applied.HasFlag(VavoFileEntry::kPlaceholder));
  EXPECT_FALSE(applied.HasFlag(VavoFileEntry::kPendingDiskOperation));
  OnCore([&] { controller->InstallStrategy(nullptr); });
}

TEST_F(FileEntryJobTest, ADeletedStreamGoesOnlyWhileItHasTheSizeItWasKnownBy) {
  struct Case {
    const char* what;
    const char* on_disk;  // the attribute's value; null: none
    bool removed;
    bool failed;
  };
  const Case cases[] = {
      {"as known", "abc", true, false},
      {"resized", "abcde", false, true},
      {"gone already", nullptr, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto controller = NewFolder();
    const std::string file = dir_.WriteFile("folder/s.txt", "file");
    if (c.on_disk && setxattr(file.c_str(), "user.zuza", c.on_disk, strlen(c.on_disk), 0) != 0)
      GTEST_SKIP() << "user extended attributes refused here";
    IndexItem(*controller, file, EntryType::kFile);
    const int64_t file_mtime = Now() - 600;
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(),
                        std::array<timespec, 2>{{{file_mtime, 0}, {file_mtime, 0}}}.data(), 0),
              0);
    VavoFileEntry known;
    OnCore([&] {
      VavoFileEntry stream = VavoFileEntry::ConstructForPath(
          *controller->GetFolderKey(), PathVector("s.txt/user.zuza"), root_, EntryType::kStream);
      stream.state = EntryState::kCreated;
      stream.size = 3;
      stream.SetPVInfo(VavoFileEntry::PVInfo(EntryType::kStream, 3, -1));
      VavoFileEntry* inserted = controller->InsertEntry(stream);
      ASSERT_NE(inserted, nullptr);
      known = *inserted;
    });

    CaptureLog log;
    ApplyReceived(*controller, Deletion(known, Later()));
    char value[16];
    const bool present = getxattr(file.c_str(), "user.zuza", value, sizeof(value)) >= 0;
    EXPECT_EQ(present, !c.removed && c.on_disk);
    EXPECT_EQ(TreeEntryCopy(*controller, "s.txt/user.zuza").HasFlag(VavoFileEntry::kPendingDiskOperation),
              c.failed);
    if (c.failed) {
      EXPECT_TRUE(log.Contains("it was resized on disk, 5 != 3"));
    }
    if (!c.on_disk) {
      EXPECT_TRUE(log.Contains("was not found in entry"));
    }
    EXPECT_EQ(MTimeOf(file), file_mtime) << "the file keeps its time";
    Release(controller);
    std::filesystem::remove_all(root_);
    root_ = dir_.MakeDirs("folder");
  }
}

// A state sync queues up to a hundred thousand of these jobs at a time: a
// queued job holds its copy of the entry and its path beside its own size,
// and no text of its disk path, which it is described by only once it
// starts.
TEST_F(FileEntryJobTest, AQueuedRemoteJobHoldsItsEntryAndPathAndNoDiskPathText) {
  auto controller = NewFolder();
  // Names too long to be held inside their strings, so each copy shows.
  VavoFileEntry version = Version(std::string(120, 'd') + "/" + std::string(120, 'f'), EntryType::kFile, Later());
  OnCore([&] {
    const size_t before = HeapBytesInUse();
    const VavoFileEntry copy(version);
    const PathVector path = version.GetPathVector();
    const size_t entry_and_path = HeapBytesInUse() - before;

    // A block of the job's size as the allocator counts it: a sanitizer's
    // allocator counts the size class it rounds the block up to.
    const size_t before_block = HeapBytesInUse();
    const size_t job_block = [&] {
      const auto block = std::make_unique<std::byte[]>(sizeof(FileEntryJob));
      return HeapBytesInUse() - before_block;
    }();

    const size_t before_job = HeapBytesInUse();
    FilesControllerAccess::EntryJobPtr job = CreateFileEntryJob(*controller, &version, sender_, nullptr);
    const size_t held = HeapBytesInUse() - before_job;
    ASSERT_NE(job, nullptr);
    // The slack is far below one copy of the 250-byte disk path.
    EXPECT_LE(held, entry_and_path + job_block + 64);
    EXPECT_EQ(job->GetDescription(), "");
  });
}

TEST_F(FileEntryJobTest, ARemoteItemIsMadeOnDiskAsItsType) {
  struct Case {
    const char* name;
    EntryType type;
    const char* link_target;
  };
  const Case cases[] = {
      {"made folder", EntryType::kFolder, nullptr},
      {"made link", EntryType::kSymlink, "somewhere/else"},
      {"made empty", EntryType::kEmpty, nullptr},
  };
  auto controller = NewFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VavoFileEntry version = VavoFileEntry::ConstructForPath(*other_, PathVector(c.name), root_, c.type);
    if (c.link_target) version.SetLinkContent(c.link_target);
    version.mtime = Now() - 60;
    version.SetTime(Later());
    Sign(version);
    ApplyReceived(*controller, version);

    struct stat st {};
    ASSERT_EQ(lstat(Abs(c.name).c_str(), &st), 0);
    switch (c.type) {
      case EntryType::kFolder:
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        break;
      case EntryType::kSymlink: {
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        char target[64] = {};
        ASSERT_GT(readlink(Abs(c.name).c_str(), target, sizeof(target) - 1), 0);
        EXPECT_STREQ(target, c.link_target);
        break;
      }
      default:
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
        break;
    }
    const VavoFileEntry applied = TreeEntryCopy(*controller, c.name);
    EXPECT_FALSE(applied.HasFlag(VavoFileEntry::kPendingDiskOperation));
    EXPECT_EQ(applied.file_id.low, static_cast<uint64_t>(st.st_ino));
  }
}

// The disk step of a new item needs nothing the core thread guards: it runs
// on while the core lock is held elsewhere, so a busy core thread does not
// hold every disk step up for a whole pass.
TEST_F(FileEntryJobTest, ANewRemoteItemIsMadeOnDiskWhileTheCoreLockIsHeldElsewhere) {
  struct Case {
    const char* name;
    EntryType type;
  };
  const Case cases[] = {
      {"gated folder", EntryType::kFolder},
      {"gated empty", EntryType::kEmpty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto controller = NewFolder();
    auto strategy = std::make_shared<GatedReplacementStrategy>(*controller);
    OnCore([&] { controller->InstallStrategy(strategy); });
    VavoFileEntry version = VavoFileEntry::ConstructForPath(*other_, PathVector(c.name), root_, c.type);
    version.mtime = Now() - 60;
    version.SetTime(Later());
    Sign(version);
    OnCore([&] { controller->QueueJobNormal(CreateFileEntryJob(*controller, &version, sender_, nullptr)); });
    ASSERT_TRUE(WaitUntil([&] { return strategy->asked.load(); }));

    bool made_while_held = false;
    {
      CoreLock lock;
      strategy->release = true;
      made_while_held = WaitUntil([&] { return Exists(Abs(c.name)); }, std::chrono::seconds(10));
    }
    WaitUntilControllerIdle(*controller);
    EXPECT_FALSE(strategy->asked_with_core_lock.load());
    EXPECT_TRUE(made_while_held) << "the disk step waited for the core lock";
    EXPECT_TRUE(Exists(Abs(c.name)));
    EXPECT_FALSE(TreeEntryCopy(*controller, c.name).HasFlag(VavoFileEntry::kPendingDiskOperation));
  }
}

TEST_F(FileEntryJobTest, ARemoteDeletionRemovesTheItemAndArchivesAFileWithData) {
  auto controller = NewFolder();
  dir_.WriteFile("folder/data.txt", "some data");
  dir_.WriteFile("folder/empty.txt", "");
  ASSERT_EQ(symlink("target", Abs("link").c_str()), 0);
  const struct {
    const char* name;
    EntryType type;
    bool archived;
  } cases[] = {
      {"data.txt", EntryType::kFile, true},
      {"empty.txt", EntryType::kEmpty, false},
      {"link", EntryType::kSymlink, false},
  };
  for (const auto& c : cases) IndexItem(*controller, Abs(c.name), c.type);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const VavoFileEntry known = TreeEntryCopy(*controller, c.name);
    ASSERT_EQ(known.state, EntryState::kCreated);
    ApplyReceived(*controller, Deletion(known, Later()));
    EXPECT_FALSE(Exists(Abs(c.name)));
    EXPECT_EQ(HasFileNamed(Abs(".vavo"), c.name), c.archived);
    const VavoFileEntry applied = TreeEntryCopy(*controller, c.name);
    EXPECT_EQ(applied.state, EntryState::kDeleted);
    EXPECT_FALSE(applied.HasFlag(VavoFileEntry::kPendingDiskOperation));
    EXPECT_FALSE(applied.file_id.IsSet());
  }
}

TEST_F(FileEntryJobTest, WhatTheStorageCannotHoldIsTakenIntoTheTreeButNotOntoTheDisk) {
  struct Case {
    const char* what;
    size_t setting;
    EntryType type;
    const char* logged;
  };
  const Case cases[] = {
      {"read-only storage", kFsReadOnly, EntryType::kFolder, "due to R/O FS"},
      {"no links", kFsSymlinksSupported, EntryType::kSymlink, "won't perform job for symlink"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto controller = NewFolder();
    // Set once the folder runs, unheard by its controller: a folder on
    // read-only storage gets a strategy of its own, and the job's own check
    // is what this asks.
    OnCore([&] {
      controller->settings()->RemoveListener(controller.get());
      controller->settings()->SetByIndex(c.setting, c.setting == kFsReadOnly);
    });
    VavoFileEntry version = VavoFileEntry::ConstructForPath(*other_, PathVector("held"), root_, c.type);
    if (c.type == EntryType::kSymlink) version.SetLinkContent("target");
    version.SetTime(Later());
    Sign(version);
    CaptureLog log;
    ApplyReceived(*controller, version);
    EXPECT_TRUE(log.Contains(c.logged));
    EXPECT_FALSE(Exists(Abs("held")));
    const VavoFileEntry taken = TreeEntryCopy(*controller, "held");
    EXPECT_EQ(taken.state, EntryState::kCreated);
    EXPECT_EQ(taken.time, version.time);
    Release(controller);
  }
}

// An iterative transfer remembers what it synced, also after the files left
// the folder: a new remote version it recorded before is not fetched again.
TEST_F(FileEntryJobTest, ANewFileTheIterativeTransferSyncedBeforeIsNotFetchedAgain) {
  struct Case {
    const char* what;
    bool iterative;
    bool recorded;
    uint32_t recorded_type;
    int64_t recorded_mtime_offset;
    bool taken_as_synced;
  };
  const Case cases[] = {
      {"recorded as this version", true, true, 1, 0, true},
      {"recorded as an older version", true, true, 1, -100, false},
      {"recorded with a type no entry has", true, true, 9, 0, false},
      {"not recorded", true, false, 1, 0, false},
      {"recorded, transfer not iterative", false, true, 1, 0, false},
  };
  // Folders made now start with their first periodic pass to come, which
  // nothing here runs.
  struct RescanInterval {
    RescanInterval() { g_main_settings.folder_rescan_interval.store(600); }
    ~RescanInterval() { g_main_settings.folder_rescan_interval.store(saved); }
    const int32_t saved = g_main_settings.folder_rescan_interval.load();
  } rescan;
  const int64_t mtime = Now() - 3600;
  const int64_t size = 1000;
  EntryHash hash;
  std::array<uint8_t, 20> content{};
  content.fill(0x3c);
  hash.Assign(content);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto controller =
        NewFolder([](TransferSettings& settings) { settings.SetByIndex(kTransferJobFilesLimit, 1000); });
    OnCore([&] {
      controller->SetFilesLimitExempt(!c.iterative);
      // Past the first periodic pass a new file meets the empty-destination
      // rule before its disk step.
      ASSERT_TRUE(controller->IsInitialPeriodic());
      ASSERT_EQ(controller->IsIterativeFileTransfer(), c.iterative);
      if (!c.recorded) return;
      SyncedFileRecord record = controller->MakeSyncedFileRecord(GetVavoFileInfo(Abs("known.bin"), 0));
      record.type = c.recorded_type;
      record.size = size;
      record.mtime = mtime + c.recorded_mtime_offset;
      ASSERT_TRUE(controller->GetSyncedFilesDb()->Add(std::move(record)));
    });

    // The folder still holds the file as it synced it.
    const std::string file = dir_.WriteFile("folder/known.bin", std::string(size, 'k'));
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), std::array<timespec, 2>{{{mtime, 0}, {mtime, 0}}}.data(), 0),
              0);

    CaptureLog log;
    ApplyReceived(*controller, FileVersion("known.bin", hash, size, 1, mtime, Later()));
    EXPECT_TRUE(log.Contains("file entry job for entry"));
    // Every way ends with the file found as wanted; taken from the record,
    // the answer comes before the disk is read.
    EXPECT_TRUE(log.Contains("has desired state on disk pvi[type:1 s:1000 mt:"));
    EXPECT_EQ(log.Contains("has desired state on disk pvi[type:1 s:1000 mt:" + FormatString("%t", mtime) +
                           "], won't perform job"),
              c.taken_as_synced);
    const VavoFileEntry applied = TreeEntryCopy(*controller, "known.bin");
    EXPECT_EQ(applied.state, EntryState::kCreated);
    EXPECT_FALSE(applied.HasFlag(VavoFileEntry::kPendingDiskOperation));
    EXPECT_TRUE(applied.IsPresentLocally(true));
    EXPECT_EQ(MTimeOf(file), mtime);
    EXPECT_FALSE(FailureReported("known.bin"));
    Release(controller);
    std::filesystem::remove_all(root_);
    root_ = dir_.MakeDirs("folder");
  }
}

// The owner that also notes, as it is told of a peer's version entering the
// tree, what the availability table then says the sender holds of it and
// how much of it is here.
class VersionWatcher final : public RecordingFilesControllerListener {
 public:
  VersionWatcher(VavoFilesController& controller, const VavoPeer& sender)
      : controller_(controller), sender_(sender) {}

  void OnRemoteVersionInserted(VavoFileEntry* entry) override {
    RecordingFilesControllerListener::OnRemoteVersionInserted(entry);
    sender_pieces = controller_.GetPeerAvailability().GetPeerFileInfo(sender_, *entry, false);
    have_then = entry->have_pieces;
  }

  uint32_t sender_pieces = 0;
  uint32_t have_then = UINT32_MAX;

 private:
  VavoFilesController& controller_;
  const VavoPeer& sender_;
};

// A peer's version of a file with content is told to the owner as the tree
// takes it, before the job's disk step, with the pieces the sender holds
// recorded and none held here; the job's end then asks for its download.
TEST_F(FileEntryJobTest, TheOwnerHearsOfAPeersFileVersionAsTheTreeTakesIt) {
  auto controller = NewFolder();
  auto sender = std::make_shared<VavoPeer>(nullptr, PeerOf(7), 0, nullptr, SettingsView(g_main_settings));
  sender->SetSlotIndex(0);
  VersionWatcher watcher(*controller, *sender);
  OnCore([&] { controller->SetListener(&watcher); });
  EntryHash hash;
  std::array<uint8_t, 20> content{};
  content.fill(0x5a);
  hash.Assign(content);
  VavoFileEntry version = FileVersion("new.bin", hash, 4 * 32768, 4, Now() - 60, Later());
  version.have_pieces = 4;
  OnCore([&] {
    controller->QueueJobNormal(CreateFileEntryJob(*controller, &version, std::move(sender), nullptr));
  });
  WaitUntilControllerIdle(*controller);
  std::vector<std::string> calls;
  OnCore([&] {
    calls = watcher.calls;
    controller->SetListener(nullptr);
  });
  const auto inserted = std::find(calls.begin(), calls.end(), "OnRemoteVersionInserted new.bin");
  const auto wanted = std::find(calls.begin(), calls.end(), "OnFileWantsDownload new.bin");
  ASSERT_NE(inserted, calls.end());
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "OnRemoteVersionInserted new.bin"), 1);
  EXPECT_LT(inserted, wanted) << "told before the job's end";
  EXPECT_EQ(watcher.sender_pieces, 4u);
  EXPECT_EQ(watcher.have_then, 0u);
}

}  // namespace

}  // namespace zuza
