// Web-selective folders on a real folder, with real databases, on the real
// core thread: what the peers' entries are selected as when they arrive,
// what the user's selection brings onto the disk, what switching the
// selective mode on keeps and gives up, and removals that stay on this
// device.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "entries/entry_signature.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/create_file_entry_job.h"
#include "file_jobs/file_location.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "file_jobs/scan_options.h"
#include "files/path_vector.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/settings_view.h"
#include "support/capture_log.h"
#include "support/file_checks.h"

namespace zuza {

namespace {

class WebSelectiveStrategyTest : public FilesControllerDbTest {
 protected:
  void SetUp() override {
    RefreshClockCache();
    FilesControllerDbTest::SetUp();
    root_ = dir_.MakeDirs("folder");
  }

  void TearDown() override {
    // The listener is the fixture's: the controller stops using it first.
    if (folder_) OnCore([&] { folder_->SetListener(nullptr); });
    folder_.reset();
    FilesControllerDbTest::TearDown();
  }

  // The selective folder, initialised, with this device's key (granting
  // writing or only reading).
  VavoFilesController& OpenSelectiveFolder(bool writable = true) {
    folder_ = NewController([](TransferSettings& settings) {
      // The periodic fix runs only when a test runs it.
      settings.SetByIndex(kVavoFixFsErrorsInterval, 1000000000);
    });
    std::shared_ptr<FolderKey> key =
        UnmanagedFolderKey::Create(writable ? secret_ : other_->GetSecret()->GetReadOnlyText());
    key->SetPeerId(PeerID());
    OnCore([&] { folder_->InitNew(root_, key, 0, false, true, &listener_, disk_io_, handler_, {}); });
    WaitUntilControllerIdle(*folder_);
    return *folder_;
  }

  static int64_t Later() { return CachedWallClockSeconds.load() + 10; }

  std::string Abs(const std::string& relative) const { return root_ + "/" + relative; }

  static bool IsDirectory(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  // Versions made on the other device, signed with its key.
  VavoFileEntry SignedByOther(VavoFileEntry entry, int64_t time) {
    entry.mtime = time;
    entry.SetTime(time);
    SignableFileEntry signable(entry, [] { return int64_t{1}; });
    EXPECT_TRUE(other_->SignEntry(signable, false));
    return entry;
  }
  VavoFileEntry OtherFolder(const std::string& path, int64_t time = Later()) {
    return SignedByOther(VavoFileEntry::ConstructForPath(*other_, PathVector(path), root_, EntryType::kFolder),
                         time);
  }
  // Content of 100 bytes in one piece; fill tells versions apart.
  VavoFileEntry OtherContent(const std::string& path, EntryType type, uint8_t fill, int64_t time = Later()) {
    std::array<uint8_t, 20> hash{};
    hash.fill(fill);
    return SignedByOther(
        VavoFileEntry::ConstructForPathWithContent(*other_, PathVector(path), root_, hash, 1, 100, type), time);
  }

  // The version as received from the other device, applied.
  void Receive(VavoFileEntry version) {
    OnCore([&] { folder_->QueueJobNormal(CreateFileEntryJob(*folder_, &version, sender_, nullptr)); });
    WaitUntilControllerIdle(*folder_);
  }

  // The user selects the entry; true when the strategy took the request.
  bool Select(const std::string& relative) {
    bool taken = false;
    OnCore([&] { taken = folder_->GetStrategy()->SelectForDownload(folder_->FindEntry(relative)); });
    WaitUntilControllerIdle(*folder_);
    return taken;
  }

  VavoFileEntry Entry(const std::string& relative) { return TreeEntryCopy(*folder_, relative); }

  // What the listener heard since the last call.
  std::vector<std::string> TakeCalls() {
    std::vector<std::string> calls;
    OnCore([&] { calls.swap(listener_.calls); });
    return calls;
  }
  static bool Heard(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }

  bool FailureReported() {
    const auto calls = handler_->Calls();
    return std::any_of(calls.begin(), calls.end(), [](const std::string& call) {
      return call.find("file operation failed") != std::string::npos;
    });
  }

  const std::string secret_ = VavoSecret::GenerateReadWrite().value();
  const std::shared_ptr<FolderKey> other_ = [this] {
    std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(secret_);
    key->SetPeerId(PeerOf(7));
    return key;
  }();
  const std::shared_ptr<const VavoPeer> sender_ =
      std::make_shared<VavoPeer>(nullptr, PeerOf(7), 0, nullptr, SettingsView(g_main_settings));
  RecordingFilesControllerListener listener_;
  std::string root_;
  std::shared_ptr<VavoFilesController> folder_;
};

TEST_F(WebSelectiveStrategyTest, ASelectiveFolderGetsTheWebSelectiveStrategyOfItsKey) {
  struct Case {
    bool writable;
    int32_t mode;
  };
  for (const Case c : {Case{true, 2}, Case{false, 3}}) {
    SCOPED_TRACE(c.writable ? "writable" : "read-only");
    root_ = dir_.MakeDirs(c.writable ? "writable" : "read-only");
    OpenSelectiveFolder(c.writable);
    const FilesControllerStrategy& strategy = *folder_->GetStrategy();
    EXPECT_TRUE(strategy.IsSelective());
    EXPECT_FALSE(strategy.CreatesUnselectedEntries()) << "nothing unselected is made on disk";
    EXPECT_FALSE(strategy.UsesPlaceholders());
    EXPECT_EQ(strategy.GetMode(), c.mode);
    EXPECT_TRUE(folder_->GetIgnoreList().Matches("photo.jpg.zelv"));
    EXPECT_FALSE(Select("no such entry")) << "nothing to select";
    OnCore([&] { folder_->SetListener(nullptr); });
    Release(folder_);
  }
}

TEST_F(WebSelectiveStrategyTest, APeersEntryIsSelectedByWhereItArrivesAndWhatItReplaces) {
  // Streams of this name are synchronised.
  OpenSelectiveFolder();
  dir_.WriteFile("folder/.vavo/StreamsList", "meta\n");
  OnCore([&] { folder_->GetStreamWhiteList().Reload(true); });
  for (const char* name : {"chosen", "plain", "hidden"}) Receive(OtherFolder(name));
  EXPECT_FALSE(IsDirectory(Abs("plain"))) << "an unselected folder is not made";
  ASSERT_TRUE(Select("chosen"));
  ASSERT_TRUE(IsDirectory(Abs("chosen")));
  ASSERT_TRUE(Entry("chosen").HasFlag(VavoFileEntry::kSelectChildrenForDl));
  Receive(OtherContent("plain/picked.txt", EntryType::kFile, 1));
  Receive(OtherContent("plain/skipped.txt", EntryType::kFile, 2));
  ASSERT_TRUE(Select("plain/picked.txt"));
  ASSERT_TRUE(IsDirectory(Abs("plain")));
  ASSERT_FALSE(Entry("plain").HasFlag(VavoFileEntry::kSelectChildrenForDl)) << "a file was selected";
  TakeCalls();

  struct Case {
    const char* what;
    VavoFileEntry version;
    bool selected;
    const char* logged;  // null: no selection line
  };
  const Case cases[] = {
      {"a new file below a folder that selects its children", OtherContent("chosen/new.txt", EntryType::kFile, 3),
       true, "as selected for dl - parent has select_children_for_dl flag"},
      {"a new folder below a folder that selects its children", OtherFolder("chosen/sub"), true,
       "as selected for dl - parent has select_children_for_dl flag"},
      {"a new file deeper below it", OtherContent("chosen/sub/deep.txt", EntryType::kFile, 4), true,
       "as selected for dl - parent has select_children_for_dl flag"},
      {"a new file below a folder selected for a file", OtherContent("plain/new.txt", EntryType::kFile, 5), false,
       nullptr},
      {"a new folder below it", OtherFolder("plain/sub"), false, nullptr},
      {"a new file below an unselected folder", OtherContent("hidden/new.txt", EntryType::kFile, 6), false,
       nullptr},
      {"a new file at the top", OtherContent("top.txt", EntryType::kFile, 7), false, nullptr},
      {"a stream of a selected file", OtherContent("plain/picked.txt/meta", EntryType::kStream, 8), true,
       "as selected for dl - it's a stream and parent is selected for dl"},
      {"a stream of an unselected file", OtherContent("plain/skipped.txt/meta", EntryType::kStream, 9), false,
       nullptr},
      {"a new version of a selected file", OtherContent("plain/picked.txt", EntryType::kFile, 10, Later() + 5), true, nullptr},
      {"a new version of an unselected file", OtherContent("plain/skipped.txt", EntryType::kFile, 11, Later() + 5), false,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.version.GetPath();
    CaptureLog log;
    Receive(c.version);
    const VavoFileEntry applied = Entry(path);
    ASSERT_EQ(applied.state, EntryState::kCreated);
    EXPECT_EQ(applied.HasFlag(VavoFileEntry::kSelectedForDl), c.selected);
    EXPECT_FALSE(applied.HasFlag(VavoFileEntry::kPendingDiskOperation));
    EXPECT_EQ(log.Contains("as selected for dl"), c.logged != nullptr);
    if (c.logged) {
      EXPECT_TRUE(log.Contains(c.logged));
    }
    const std::vector<std::string> calls = TakeCalls();
    if (applied.type == EntryType::kFolder) {
      EXPECT_EQ(IsDirectory(Abs(path)), c.selected);
    } else {
      // The content itself is the transfer's; nothing is written here.
      EXPECT_FALSE(EntryExists(Abs(path)));
      if (applied.type == EntryType::kFile) {
        EXPECT_EQ(Heard(calls, "OnFileWantsDownload " + path), c.selected);
      }
    }
  }
  EXPECT_FALSE(FailureReported());
}

TEST_F(WebSelectiveStrategyTest, SelectingADeepFileMakesItsFoldersOnceAndAFolderSelectsWhatComesLater) {
  OpenSelectiveFolder();
  Receive(OtherFolder("a"));
  Receive(OtherFolder("a/b"));
  Receive(OtherContent("a/b/c.txt", EntryType::kFile, 1));
  Receive(OtherContent("a/b/d.txt", EntryType::kFile, 2));
  ASSERT_FALSE(EntryExists(Abs("a")));
  TakeCalls();

  {
    CaptureLog log;
    ASSERT_TRUE(Select("a/b/c.txt"));
    EXPECT_TRUE(log.Contains("Select for download path: \"a/b/c.txt\" type: file, state: 1"));
    for (const char* path : {"a", "a/b", "a/b/c.txt"}) {
      SCOPED_TRACE(path);
      EXPECT_TRUE(log.Contains(std::string("Entry \"") + path + "\" is now selected for download"));
      const VavoFileEntry selected = Entry(path);
      EXPECT_TRUE(selected.IsSelectedForDownload());
      EXPECT_FALSE(selected.HasFlag(VavoFileEntry::kPendingDiskOperation));
      EXPECT_FALSE(selected.HasFlag(VavoFileEntry::kSelectChildrenForDl));
    }
    EXPECT_TRUE(IsDirectory(Abs("a/b")));
    EXPECT_FALSE(Entry("a/b/d.txt").IsSelectedForDownload()) << "a sibling stays as it was";
    const std::vector<std::string> calls = TakeCalls();
    EXPECT_TRUE(Heard(calls, "OnFileWantsDownload a/b/c.txt"));
    EXPECT_FALSE(Heard(calls, "OnFileWantsDownload a/b/d.txt"));
  }
  {
    CaptureLog log;
    ASSERT_TRUE(Select("a/b/c.txt"));
    EXPECT_TRUE(log.Contains("Select for download path: \"a/b/c.txt\""));
    EXPECT_FALSE(log.Contains("is now selected for download")) << "selected already";
    EXPECT_FALSE(log.Contains("file entry job for entry"));
  }
  {
    // A folder selected already is walked again: what arrived unselected
    // below it is selected now, and so is what arrives later.
    ASSERT_TRUE(Select("a"));
    EXPECT_TRUE(Entry("a").HasFlag(VavoFileEntry::kSelectChildrenForDl));
    EXPECT_TRUE(Entry("a/b/d.txt").IsSelectedForDownload());
    EXPECT_TRUE(Heard(TakeCalls(), "OnFileWantsDownload a/b/d.txt"));
    Receive(OtherContent("a/b/e.txt", EntryType::kFile, 3));
    EXPECT_TRUE(Entry("a/b/e.txt").IsSelectedForDownload());
  }
  EXPECT_FALSE(FailureReported());
}

TEST_F(WebSelectiveStrategyTest, SwitchingSelectiveOnKeepsPresentFilesAndGivesUpUnfinishedDownloads) {
  OpenSelectiveFolder();
  dir_.WriteFile("folder/kept.txt", "kept contents");
  IndexItem(*folder_, Abs("kept.txt"), EntryType::kFile);
  Receive(OtherFolder("chosen"));
  Receive(OtherFolder("hidden"));
  ASSERT_TRUE(Select("chosen"));
  Receive(OtherContent("chosen/partial.bin", EntryType::kFile, 1));
  ASSERT_TRUE(Entry("chosen/partial.bin").IsSelectedForDownload());
  std::string temp_file;
  OnCore([&] {
    temp_file = folder_->FindEntry("chosen/partial.bin")->GetTempPath(folder_->GetPrefsFolderName(), "") +
                VavoFileEntry::kTempDownloadSuffix;
  });
  ASSERT_TRUE(temp_file.starts_with(dir_.path() + "/"));
  dir_.WriteFile(temp_file.substr(dir_.path().size() + 1), "half of it");
  ASSERT_TRUE(Entry("kept.txt").IsPresentLocally(false));

  CaptureLog log;
  OnCore([&] { folder_->GetStrategy()->OnSelectiveVavoModeChanged(); });
  WaitUntilControllerIdle(*folder_);

  for (const char* path : {"kept.txt", "chosen"}) {
    SCOPED_TRACE(path);
    const VavoFileEntry present = Entry(path);
    EXPECT_TRUE(present.IsSelectedForDownload());
    EXPECT_FALSE(present.HasFlag(VavoFileEntry::kPendingDiskOperation));
  }
  EXPECT_EQ(ContentsOf(Abs("kept.txt")), "kept contents");
  EXPECT_TRUE(IsDirectory(Abs("chosen")));
  for (const char* path : {"chosen/partial.bin", "hidden"}) {
    SCOPED_TRACE(path);
    const VavoFileEntry given_up = Entry(path);
    EXPECT_EQ(given_up.state, EntryState::kCreated);
    EXPECT_FALSE(given_up.IsSelectedForDownload());
    EXPECT_FALSE(given_up.HasFlag(VavoFileEntry::kPendingDiskOperation));
  }
  EXPECT_FALSE(EntryExists(temp_file)) << "the unfinished download is discarded";
  EXPECT_FALSE(EntryExists(Abs("hidden")));
  EXPECT_FALSE(log.Contains("file entry job for entry \"kept.txt\""));
  EXPECT_FALSE(FailureReported());
}

TEST_F(WebSelectiveStrategyTest, AFileGoneFromDiskIsDeselectedNotDeletedForTheOthers) {
  OpenSelectiveFolder();
  dir_.WriteFile("folder/gone.txt", "contents");
  IndexItem(*folder_, Abs("gone.txt"), EntryType::kFile);
  const VavoFileEntry indexed = Entry("gone.txt");
  ASSERT_TRUE(indexed.IsSelectedForDownload());
  TakeCalls();

  ASSERT_EQ(unlink(Abs("gone.txt").c_str()), 0);
  OnCore([&] { EXPECT_TRUE(folder_->QueueFsCheck(FileLocation(Abs("gone.txt"), *folder_), PathCheckRequest())); });
  WaitUntilOnCore([&] { return !folder_->FindEntry("gone.txt")->IsSelectedForDownload(); });
  WaitUntilControllerIdle(*folder_);

  const VavoFileEntry kept = Entry("gone.txt");
  EXPECT_EQ(kept.state, EntryState::kCreated);
  EXPECT_EQ(kept.time, indexed.time) << "no new version for the other devices";
  EXPECT_FALSE(kept.HasFlag(VavoFileEntry::kPendingDiskOperation));
  EXPECT_FALSE(Heard(TakeCalls(), "OnLocalFileRemoved gone.txt"));
  EXPECT_FALSE(EntryExists(Abs("gone.txt"))) << "nothing is brought back";
}

TEST_F(WebSelectiveStrategyTest, RemovingAFolderFromThisDeviceWorksWhateverTheKeyGrants) {
  for (const bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "writable" : "read-only");
    root_ = dir_.MakeDirs(writable ? "writable" : "read-only");
    OpenSelectiveFolder(writable);
    Receive(OtherFolder("dir"));
    Receive(OtherFolder("dir/inner"));
    ASSERT_TRUE(Select("dir/inner"));
    ASSERT_TRUE(IsDirectory(Abs("dir/inner")));

    OnCore([&] { folder_->GetStrategy()->RemoveVavoFile(folder_->FindEntry("dir"), false); });
    WaitUntilControllerIdle(*folder_);
    EXPECT_FALSE(EntryExists(Abs("dir")));
    for (const char* path : {"dir", "dir/inner"}) {
      SCOPED_TRACE(path);
      const VavoFileEntry removed = Entry(path);
      EXPECT_EQ(removed.state, EntryState::kCreated) << "still the folder's";
      EXPECT_FALSE(removed.IsSelectedForDownload());
    }
    EXPECT_FALSE(FailureReported());
    OnCore([&] { folder_->SetListener(nullptr); });
    Release(folder_);
  }
}

}  // namespace

}  // namespace zuza
