// Selective folders that keep placeholders, on real files with the real
// core thread, job queue, disk workers and SQLite databases: versions from
// another device (same secret, other peer id) arrive through the entry
// jobs, local changes through the controller's file-system events.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/trash_folder_fixture.h"
#include "archive/vavo_trash_folder.h"
#include "core/usage_counters.h"
#include "entries/entry_signature.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/create_file_entry_job.h"
#include "file_jobs/file_location.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "file_strategies/selective_read_only_strategy.h"
#include "file_strategies/selective_read_write_strategy.h"
#include "files/vavo_file_info.h"
#include "files_controller/files_controller_db_fixture.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "support/capture_log.h"
#include "support/file_checks.h"

namespace zuza {

namespace {

class SelectiveStrategyTest : public FilesControllerDbTest {
 protected:
  static int64_t Now() { return CachedWallClockSeconds.load(); }
  // A version time after anything this device made during the test.
  static int64_t Later() { return Now() + 10; }

  void SetUp() override {
    RefreshClockCache();
    FilesControllerDbTest::SetUp();
    root_ = dir_.MakeDirs("folder");
  }

  void TearDown() override {
    if (folder_) OnCore([&] { folder_->SetListener(nullptr); });
    FilesControllerDbTest::TearDown();
  }

  // The selective folder of this device, its archive in use; recreate sets
  // recreate_placeholders_on_removal; read_only keys it without writing.
  void MakeFolder(bool recreate = false, bool read_only = false) {
    folder_ = NewController([recreate](TransferSettings& settings) {
      // The fix task runs only when a test runs it.
      settings.SetByIndex(kVavoFixFsErrorsInterval, 1000000000);
      settings.SetByIndex(kRecreatePlaceholdersOnRemoval, recreate);
    });
    OnCore([&] {
      std::shared_ptr<FolderKey> key =
          read_only ? UnmanagedFolderKey::Create(VavoSecret::Create(secret_)->GetReadOnlyText()) : KeyOf(PeerID());
      folder_->InitNew(root_, key, 0, false, true, &listener_, disk_io_, handler_, {});
    });
    WaitUntilControllerIdle(*folder_);
    OnCore([&] { folder_->SetArchiveEnabled(true); });
  }

  std::shared_ptr<FolderKey> KeyOf(const PeerID& peer_id) const {
    std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(secret_);
    key->SetPeerId(peer_id);
    return key;
  }

  std::string Abs(const std::string& relative) const { return root_ + "/" + relative; }

  void Sign(VavoFileEntry& entry) {
    SignableFileEntry signable(entry, [] { return int64_t{1}; });
    EXPECT_TRUE(other_->SignEntry(signable, false));
  }

  // Signed versions as the other device makes them.
  VavoFileEntry FolderVersion(const std::string& path) {
    VavoFileEntry entry = VavoFileEntry::ConstructForPath(*other_, PathVector(path), root_, EntryType::kFolder);
    entry.mtime = Now() - 3600;
    entry.SetTime(Later());
    Sign(entry);
    return entry;
  }
  VavoFileEntry FileVersion(const std::string& path, uint8_t fill = 0x5a, int64_t time = 0) {
    std::array<uint8_t, 20> content{};
    content.fill(fill);
    VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(*other_, PathVector(path), root_, content, 1,
                                                                     100, EntryType::kFile);
    entry.mtime = Now() - 7200;
    entry.SetTime(time != 0 ? time : Later());
    Sign(entry);
    return entry;
  }

  void ApplyReceived(VavoFileEntry version) {
    OnCore([&] { folder_->QueueJobNormal(CreateFileEntryJob(*folder_, &version, sender_, nullptr)); });
    WaitUntilControllerIdle(*folder_);
  }

  // An event of the folder scanner for the path, handled to the end.
  void Event(const std::string& relative) {
    OnCore([&] { folder_->ProcessFsEvent(Abs(relative), 1); });
    WaitUntilControllerIdle(*folder_);
  }

  // The controller's handling of a rename on disk that the watcher saw as
  // one: from is gone, to holds what it held.
  void RenameEvent(const std::string& from, const std::string& to) {
    OnCore([&] {
      FileLocation source(Abs(from), *folder_);
      source.LoadFileInfo(1);
      folder_->OnFsEvent(source, GetVavoFileInfo(Abs(to), 1), true, ScanOptions());
    });
    WaitUntilControllerIdle(*folder_);
  }

  VavoFileEntry Tree(const std::string& relative) { return TreeEntryCopy(*folder_, relative); }

  bool Heard(const std::string& call) {
    bool heard = false;
    OnCore([&] { heard = std::find(listener_.calls.begin(), listener_.calls.end(), call) != listener_.calls.end(); });
    return heard;
  }

  static bool IsDirectory(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  std::string ArchivePath(const std::string& relative) {
    std::string trash;
    OnCore([&] { trash = folder_->GetArchive()->GetTrashPath(); });
    return trash + "/" + relative;
  }

  // A placeholder entry for a received file, its placeholder on disk.
  void ReceivePlaceholder(const std::string& relative) {
    ApplyReceived(FileVersion(relative));
    ASSERT_TRUE(EntryExists(Abs(relative + ".zelv")));
    ASSERT_TRUE(Tree(relative).IsPlaceholder(false));
  }

  ScopedMainSetting<SettingByte, uint8_t> placeholders_{g_main_settings.enable_placeholders, 1};
  const std::string secret_ = VavoSecret::GenerateReadWrite().value();
  const std::shared_ptr<FolderKey> other_ = KeyOf(PeerOf(7));
  const std::shared_ptr<const VavoPeer> sender_ =
      std::make_shared<VavoPeer>(nullptr, PeerOf(7), 0, nullptr, SettingsView(g_main_settings));
  RecordingFilesControllerListener listener_;
  std::string root_;
  std::shared_ptr<VavoFilesController> folder_;
};

// A writable selective folder gets the placeholder strategy while the
// global setting is on; its placeholder files are not ignored.
TEST_F(SelectiveStrategyTest, AWritableSelectiveFolderKeepsPlaceholders) {
  MakeFolder();
  OnCore([&] {
    auto* strategy = dynamic_cast<SelectiveReadWriteStrategy*>(folder_->GetStrategy().get());
    ASSERT_NE(strategy, nullptr);
    EXPECT_TRUE(strategy->IsSelective());
    EXPECT_TRUE(strategy->UsesPlaceholders());
    EXPECT_EQ(strategy->GetMode(), 2);
    EXPECT_FALSE(folder_->GetIgnoreList().Matches(PathVector("a.txt.zelv")));
  });
}

// A read-only selective folder gets its placeholder strategy, which keeps
// the folder in overwrite mode for good.
TEST_F(SelectiveStrategyTest, AReadOnlySelectiveFolderKeepsPlaceholdersAndOverwrites) {
  MakeFolder(false, true);
  OnCore([&] {
    auto* strategy = dynamic_cast<SelectiveReadOnlyStrategy*>(folder_->GetStrategy().get());
    ASSERT_NE(strategy, nullptr);
    EXPECT_TRUE(strategy->IsSelective());
    EXPECT_TRUE(strategy->UsesPlaceholders());
    EXPECT_FALSE(strategy->CanChangeOverwriteMode());
    EXPECT_EQ(strategy->GetMode(), 3);
    EXPECT_TRUE(folder_->settings()->Get<bool>(kOverwriteChanges));
    EXPECT_FALSE(folder_->GetIgnoreList().Matches(PathVector("a.txt.zelv")));
  });
  // Through the entry jobs, a file from a peer arrives as its placeholder.
  ReceivePlaceholder("a.bin");
  EXPECT_FALSE(EntryExists(Abs("a.bin")));
}

// A new file from a peer arrives as its placeholder; a new folder as a real
// folder, the files in it again as placeholders.
TEST_F(SelectiveStrategyTest, RemoteFilesArriveAsPlaceholdersAndFoldersAsFolders) {
  MakeFolder();
  CaptureLog log;
  ApplyReceived(FileVersion("new.bin"));
  ApplyReceived(FolderVersion("docs"));
  ApplyReceived(FileVersion("docs/in.bin"));

  for (const char* name : {"new.bin", "docs/in.bin"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(EntryExists(Abs(name)));
    EXPECT_TRUE(EntryExists(Abs(std::string(name) + ".zelv")));
    const VavoFileEntry entry = Tree(name);
    EXPECT_TRUE(entry.IsPlaceholder(false));
    EXPECT_FALSE(entry.IsSelectedForDownload());
    EXPECT_FALSE(entry.HasFlag(VavoFileEntry::kPendingDiskOperation));
    EXPECT_TRUE(log.Contains(std::string("as not selected for dl - new or recreated file")));
  }
  EXPECT_TRUE(IsDirectory(Abs("docs")));
  EXPECT_FALSE(EntryExists(Abs("docs.zelv")));
  EXPECT_TRUE(Tree("docs").IsSelectedForDownload());
  EXPECT_TRUE(log.Contains("as selected for dl - new or recreated non-downloadable entry"));
}

// A newer version of a file whose copy here is a placeholder stays a
// placeholder with the same placeholder file.
TEST_F(SelectiveStrategyTest, AnUpdateOfAPlaceholderKeepsThePlaceholder) {
  MakeFolder();
  ReceivePlaceholder("a.bin");
  CaptureLog log;
  ApplyReceived(FileVersion("a.bin", 0x33, Later() + 5));
  EXPECT_TRUE(log.Contains("Keep placeholder flag for remote entry"));
  const VavoFileEntry entry = Tree("a.bin");
  EXPECT_TRUE(entry.IsPlaceholder(false));
  EXPECT_FALSE(entry.IsSelectedForDownload());
  EXPECT_TRUE(EntryExists(Abs("a.bin.zelv")));
  EXPECT_FALSE(EntryExists(Abs("a.bin")));
}

// Selecting a placeholder file asks for its download; cancelling an
// unfinished download writes the placeholder back. Each counts in the usage
// counters ("ssfs", "ssfc").
TEST_F(SelectiveStrategyTest, SelectingAndCancellingAPlaceholderFile) {
  MakeFolder();
  ReceivePlaceholder("a.bin");
  const UsageCounters& counters = GetUsageCounters();
  const uint64_t selected = counters.Get(UsageCounters::Counter::kSelectedForDownload);
  const uint64_t cancelled = counters.Get(UsageCounters::Counter::kDownloadsCancelled);
  OnCore([&] {
    listener_.calls.clear();
    EXPECT_TRUE(folder_->SelectFileForDownload(folder_->FindEntry("a.bin"), std::string()));
  });
  EXPECT_EQ(counters.Get(UsageCounters::Counter::kSelectedForDownload), selected + 1);
  WaitUntilControllerIdle(*folder_);
  EXPECT_TRUE(Heard("OnFileWantsDownload a.bin"));
  VavoFileEntry entry = Tree("a.bin");
  EXPECT_TRUE(entry.IsSelectedForDownload());
  EXPECT_FALSE(entry.IsPlaceholder(false));

  OnCore([&] { folder_->GetStrategy()->StopDownloadingFile(folder_->FindEntry("a.bin")); });
  EXPECT_EQ(counters.Get(UsageCounters::Counter::kDownloadsCancelled), cancelled + 1);
  WaitUntilControllerIdle(*folder_);
  entry = Tree("a.bin");
  EXPECT_FALSE(entry.IsSelectedForDownload());
  EXPECT_TRUE(entry.IsPlaceholder(false));
  EXPECT_FALSE(entry.HasFlag(VavoFileEntry::kPendingDiskOperation));
  EXPECT_TRUE(EntryExists(Abs("a.bin.zelv")));
}

// A placeholder renamed to a real name is moved back; one renamed to
// another placeholder name moves its entry, unless the folder puts deleted
// placeholders back, where every placeholder rename is moved back.
TEST_F(SelectiveStrategyTest, RenamingAPlaceholder) {
  struct Case {
    const char* what;
    bool read_only;
    bool recreate;
    const char* to;
    bool rolled_back;
    const char* line;
  };
  const Case cases[] = {
      {"to a real name", false, false, "renamed.bin", true,
       "Detected placeholder to real file rename, restore placeholder"},
      {"to a placeholder name", false, false, "renamed.bin.zelv", false,
       "Detected placeholder to placeholder rename, rename real file"},
      {"put back", false, true, "renamed.bin.zelv", true, "]: Detected placeholder rename, rollback rename"},
      {"read-only, to a real name", true, false, "renamed.bin", true,
       "] (R/O): Detected placeholder rename, rollback rename"},
      {"read-only, to a placeholder name", true, false, "renamed.bin.zelv", true,
       "] (R/O): Detected placeholder rename, rollback rename"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir fresh;
    root_ = fresh.MakeDirs("folder");
    MakeFolder(c.recreate, c.read_only);
    ReceivePlaceholder("a.bin");
    ASSERT_EQ(std::rename(Abs("a.bin.zelv").c_str(), Abs(c.to).c_str()), 0);
    CaptureLog log;
    RenameEvent("a.bin.zelv", c.to);
    EXPECT_TRUE(log.Contains(c.line));
    EXPECT_EQ(EntryExists(Abs("a.bin.zelv")), c.rolled_back);
    EXPECT_EQ(EntryExists(Abs(c.to)), !c.rolled_back);
    EXPECT_EQ(Tree("a.bin").state, c.rolled_back ? EntryState::kCreated : EntryState::kDeleted);
    if (!c.rolled_back) {
      EXPECT_EQ(Tree("renamed.bin").state, EntryState::kCreated);
      EXPECT_TRUE(Tree("renamed.bin").IsPlaceholder(false));
    }
    OnCore([&] { folder_->SetListener(nullptr); });
    Release(folder_);
    folder_.reset();
  }
}

// A placeholder file that stands for no entry goes: archived when someone
// wrote data into it, else deleted.
TEST_F(SelectiveStrategyTest, AStrayPlaceholderGoesToTheArchiveOnlyWithData) {
  MakeFolder();
  const std::string empty = dir_.WriteFile("folder/x.zelv", "");
  const std::string full = dir_.WriteFile("folder/y.zelv", "not a placeholder");
  CaptureLog log;
  Event("x.zelv");
  Event("y.zelv");
  EXPECT_TRUE(log.Contains("Detected incorrect placeholder for missing file: " + empty + ", removing"));
  EXPECT_FALSE(EntryExists(empty));
  EXPECT_FALSE(EntryExists(full));
  EXPECT_FALSE(EntryExists(ArchivePath("x.zelv")));
  EXPECT_EQ(ContentsOf(ArchivePath("y.zelv")), "not a placeholder");
  // Nothing was taken into the tree for them.
  EXPECT_EQ(Tree("x").state, EntryState::kInvalid);
  EXPECT_EQ(Tree("y").state, EntryState::kInvalid);
}

// Deleting the copy of a file this device holds turns the file back into
// a placeholder; the file stays in the folder for every other device.
TEST_F(SelectiveStrategyTest, DeletingAHeldFileLeavesItsPlaceholder) {
  MakeFolder();
  dir_.WriteFile("folder/held.txt", "held contents");
  Event("held.txt");
  ASSERT_TRUE(Tree("held.txt").IsPresentLocally(true));
  ASSERT_EQ(unlink(Abs("held.txt").c_str()), 0);
  CaptureLog log;
  Event("held.txt");
  EXPECT_TRUE(log.Contains("Will create placeholder for removed entry"));
  EXPECT_TRUE(Heard("OnSelectedFileRemoved held.txt"));
  const VavoFileEntry entry = Tree("held.txt");
  EXPECT_EQ(entry.state, EntryState::kCreated);
  EXPECT_TRUE(entry.IsPlaceholder(false));
  EXPECT_FALSE(entry.IsSelectedForDownload());
  EXPECT_TRUE(EntryExists(Abs("held.txt.zelv")));
}

// A deleted placeholder deletes the file for every device, unless the
// folder is set to put deleted placeholders back or is read-only.
TEST_F(SelectiveStrategyTest, DeletingAPlaceholder) {
  struct Case {
    const char* what;
    bool read_only;
    bool recreate;
  };
  const Case cases[] = {{"read-write", false, false}, {"put back", false, true}, {"read-only", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool recreate = c.recreate || c.read_only;
    TempDir fresh;
    root_ = fresh.MakeDirs("folder");
    MakeFolder(c.recreate, c.read_only);
    ReceivePlaceholder("a.bin");
    ASSERT_EQ(unlink(Abs("a.bin.zelv").c_str()), 0);
    Event("a.bin.zelv");
    const VavoFileEntry entry = Tree("a.bin");
    EXPECT_EQ(entry.state, recreate ? EntryState::kCreated : EntryState::kDeleted);
    EXPECT_EQ(entry.IsPlaceholder(false), recreate);
    EXPECT_EQ(EntryExists(Abs("a.bin.zelv")), recreate);
    EXPECT_FALSE(EntryExists(Abs("a.bin")));
    OnCore([&] { folder_->SetListener(nullptr); });
    Release(folder_);
    folder_.reset();
  }
}

}  // namespace

}  // namespace zuza
