// The desktop actions and their notices, driven as a desktop integration
// drives them, on a manager that is made but not started: folders whose
// files controllers the test fills, the manager's state loaded by hand,
// its seconds tick raised by the test, the monotonic clock moved by hand,
// and a notification sink and a desktop interface that record what reaches
// them.

#include "manager/vavo_desktop_logic.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/localized_text_table.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/desktop_ui_sink.h"
#include "core/vavo_notification.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/path_vector.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/managed_key_double.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "manager/test_secret.h"
#include "manager/vavo_manager.h"
#include "peers/vavo_peer.h"
#include "settings/global_settings_test.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/storage_path.h"
#include "statistics/recorded_usage_events.h"
#include "statistics/stat.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "transfer/folder_state.h"
#include "transfer/test_transfer.h"
#include "transfer_jobs/transfer_job.h"

namespace zuza {
namespace desktop_logic_test {

class RecordingSink final : public VavoNotificationSink {
 public:
  void PostNotification(std::shared_ptr<VavoNotification> notification) override {
    notices.push_back(std::move(notification));
  }
  std::vector<std::shared_ptr<VavoNotification>> notices;
};

class RecordingDesktopUI final : public DesktopUISink {
 public:
  bool ShowErrorWindow(int32_t code, std::string_view folder, std::string_view path) override {
    calls.push_back("error " + std::to_string(code) + " [" + std::string(folder) + "] [" + std::string(path) +
                    "]");
    return false;
  }
  bool SendTextToMainWindow(std::string_view path) override {
    calls.push_back("offer path " + std::string(path));
    return false;
  }
  bool SendLinkToMainWindow(std::string_view url) override {
    calls.push_back("offer url " + std::string(url));
    return false;
  }
  bool ShowShareWindow(uint64_t folder_id) override {
    calls.push_back("share view " + std::to_string(folder_id));
    return false;
  }
  void ApplyTheme(uint32_t /*theme*/) override {}
  std::vector<std::string> calls;
};

// What an item of a test tree is: a file (a placeholder unless present) or
// a folder.
struct Item {
  std::string path;
  EntryType type = EntryType::kFile;
  bool present = false;
};

class DesktopLogicTest : public GlobalSettingsTest {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    locale_ = setlocale(LC_ALL, nullptr);
    SetStoragePath(dir_.path());
    MarkSettingsLoaded();
    LocalizedTextTable::BuildDefaultStrings();
    CreateVavoManager();
    manager_ = GetVavoManager();
    manager_->SetNotificationSink(&sink_);
    manager_->SetDesktopUI(&ui_);
    g_main_settings.is_firstrun_window_shown.store(1);
  }
  void TearDown() override {
    DestroyVavoManager();
    // As the main loop's tear-down: the next test's file actions are not
    // held back by this one's.
    GetStat().Reset();
    SetStoragePath("");
    SetLocalPeerId(PeerID());
    g_main_settings.peer_id.Set(ByteVector());
    setlocale(LC_ALL, locale_.c_str());
  }

  VavoDesktopLogic& Logic() { return manager_->GetDesktopLogic(); }
  // What the core message thread's first act does.
  void LoadState() { manager_->LoadState(); }
  void Tick() { GetCoreListenerList().Notify(&VavoCoreListener::OnSecondsTick, int64_t{0}); }

  // A registered sync folder at dir_/name with an initialised files
  // controller holding the items, in order (parents first).
  std::shared_ptr<TestTransfer> AddFolder(uint64_t id, const std::string& name,
                                          const std::vector<Item>& items, bool selective) {
    auto folder =
        std::make_shared<TestTransfer>(*manager_->GetRunContext(), UnmanagedFolderKey::Create(kSecretA));
    folder->SetId(id);
    folder->SetPath(dir_.MakeDirs(name));
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(folder->GetSettings());
    auto files = VavoFilesController::Create(MakeRunContext(context), 0);
    files->SetUpNew(folder->GetPath(), SecretKey(), selective, nullptr, nullptr, {});
    for (const Item& item : items) {
      VavoFileEntry entry;
      entry.type = item.type;
      entry.mtime = 100;
      if (item.type == EntryType::kFile) {
        entry.size = 10;
        entry.total_pieces = 1;
        entry.have_pieces = item.present ? 1 : 0;
      }
      entry.GetOrCreateLocation().path = PathVector(item.path);
      EXPECT_NE(files->GetTree().AddEntry(entry), nullptr) << item.path;
    }
    files->SetInitialized();
    folder->SetFilesController(files);
    manager_->RegisterVavoFolder(folder);
    return folder;
  }
  static VavoFileEntry* File(BaseTransfer& folder, const std::string& path) {
    return folder.GetFilesController()->GetEntryByPath(path);
  }
  // A known peer of the folder that holds the whole file.
  static std::shared_ptr<VavoPeer> AddPeerHolding(TestTransfer& folder, VavoFileEntry& file) {
    std::array<uint8_t, PeerID::kSize> bytes;
    bytes.fill(0x5A);
    auto peer = std::make_shared<VavoPeer>(folder.GetSettings(), PeerID::FromBytes(bytes), 0, &folder,
                                           SettingsView(g_main_settings));
    peer->SetSlotIndex(0);
    folder.AddPeer(peer);
    folder.UpdatePeerFileInfo(*peer, file, static_cast<int32_t>(file.total_pieces), std::nullopt);
    return peer;
  }
  void Downloaded(BaseTransfer& folder, const std::string& path) {
    GetCoreListenerList().Notify(&VavoCoreListener::OnFileDownloadCompleted, *File(folder, path), &folder,
                                 true);
  }

  std::vector<std::string> FileActions() {
    std::vector<std::string> actions;
    for (const Stat::StatEvent& event : usage_events_.Events())
      if (event.action == "fileAction") actions.push_back(RecordedUsageEvents::Field(event, "fa"));
    return actions;
  }

  RecordedUsageEvents usage_events_;

  TempDir dir_;
  FakeClock clock_;
  CaptureLog log_;
  RecordingSink sink_;
  RecordingDesktopUI ui_;
  std::string locale_;
  VavoManager* manager_ = nullptr;
};

TEST_F(DesktopLogicTest, CancelDownloadingBeforeTheLoadWaitsForTheFirstTickAfterTheTermsAreAgreed) {
  g_main_settings.is_firstrun_window_shown.store(0);
  const std::string path = dir_.Path("music") + "/song.mp3";
  EXPECT_EQ(Logic().StopDownloadingFile(path), VAVO_ERROR::SE_SD_OPERATION_DELAYED);
  EXPECT_TRUE(log_.Contains("Stop \"" + path + "\""));
  EXPECT_EQ(Logic().CountDelayedTasks(), 1u);

  LoadState();
  auto folder = AddFolder(1, "music", {{.path = "song.mp3"}}, true);
  Tick();
  EXPECT_EQ(Logic().CountDelayedTasks(), 1u) << "the user has not agreed to the terms yet";
  EXPECT_TRUE(FileActions().empty());

  g_main_settings.is_firstrun_window_shown.store(1);
  Tick();
  EXPECT_EQ(Logic().CountDelayedTasks(), 0u);
  EXPECT_EQ(FileActions(), (std::vector<std::string>{"cancel"}));
  EXPECT_FALSE(log_.Contains("assert failed"));

  // Once loaded, the action runs at once.
  clock_.AdvanceSeconds(Stat::kFileActionInterval);
  EXPECT_EQ(Logic().StopDownloadingFile(path), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(Logic().StopDownloadingFile(dir_.Path("music") + "/absent"),
            VAVO_ERROR::SE_SD_VAVO_PATH_NOT_FOUND);
  EXPECT_TRUE(log_.Contains("StopDownloadingFile: Unable to find entry for path"));
  EXPECT_EQ(FileActions(), (std::vector<std::string>{"cancel", "cancel"}));
}

TEST_F(DesktopLogicTest, EveryKindOfActionWaitsForTheLoadAndRunsOnceInArrivalOrder) {
  const std::string file = dir_.Path("a") + "/x";
  EXPECT_EQ(Logic().RemoveVavoFile(file, true), VAVO_ERROR::SE_SD_OPERATION_DELAYED);
  EXPECT_EQ(Logic().SelectiveVavoPath(file, true, ""), VAVO_ERROR::SE_SD_OPERATION_DELAYED);
  EXPECT_EQ(Logic().ShareFolder(dir_.Path("a"), false, false), VAVO_ERROR::SE_SD_OPERATION_DELAYED);
  EXPECT_EQ(Logic().OpenUrl("https://example.net/x"), VAVO_ERROR::SE_SD_OPERATION_DELAYED);
  EXPECT_TRUE(log_.Contains("OpenURL delayed"));
  EXPECT_EQ(Logic().CountDelayedTasks(), 4u);
  EXPECT_TRUE(ui_.calls.empty());

  LoadState();
  auto folder = AddFolder(1, "a", {{.path = "x"}}, true);
  log_.Clear();
  Tick();
  EXPECT_EQ(Logic().CountDelayedTasks(), 0u);
  EXPECT_TRUE(log_.Contains("Remove \"" + file + "\""));
  EXPECT_TRUE(log_.Contains("Set selective sync path \"" + file + "\""));
  EXPECT_EQ(Logic().CountDownloadedFileTasks(), 1u);
  // In arrival order: the selection (no peer holds the file), the folder's
  // share view, the link that is no share-files link.
  ASSERT_EQ(ui_.calls.size(), 3u);
  EXPECT_EQ(ui_.calls[0].rfind("error 406 [] [" + file, 0), 0u) << ui_.calls[0];
  EXPECT_EQ(ui_.calls[1], "share view 1");
  EXPECT_EQ(ui_.calls[2], "offer url https://example.net/x");
  EXPECT_EQ(FileActions(), (std::vector<std::string>{"remove all"}));
  EXPECT_FALSE(log_.Contains("assert failed manager/"));
  Tick();
  EXPECT_EQ(ui_.calls.size(), 3u) << "each kept action runs once";
}

TEST_F(DesktopLogicTest, APlaceholderPathFindsTheEntryOfThePathWithoutItsSuffix) {
  LoadState();
  auto folder =
      AddFolder(1, "docs", {{.path = "sub", .type = EntryType::kFolder}, {.path = "sub/report.pdf"}}, true);
  const struct {
    std::string path;
    VAVO_ERROR code;
    const char* entry;
  } cases[] = {
      {dir_.Path("docs") + "/sub/report.pdf", VAVO_ERROR::SE_NO_ERROR, "sub/report.pdf"},
      {dir_.Path("docs") + "/sub/report.pdf.zelv", VAVO_ERROR::SE_NO_ERROR, "sub/report.pdf"},
      {dir_.Path("docs") + "/sub/../sub/report.pdf.zelv", VAVO_ERROR::SE_NO_ERROR, "sub/report.pdf"},
      {dir_.Path("docs") + "/sub/other.pdf.zelv", VAVO_ERROR::SE_SD_VAVO_PATH_NOT_FOUND, nullptr},
      {dir_.Path("elsewhere") + "/report.pdf", VAVO_ERROR::SE_SD_VAVO_FOLDER_NOT_FOUND, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    BaseTransfer* transfer = nullptr;
    VavoFileEntry* entry = nullptr;
    EXPECT_EQ(Logic().FindEntryForPath(c.path, &transfer, &entry), c.code);
    EXPECT_EQ(entry, c.entry ? File(*folder, c.entry) : nullptr);
    EXPECT_EQ(transfer, c.code == VAVO_ERROR::SE_SD_VAVO_FOLDER_NOT_FOUND ? nullptr : folder.get());
  }
}

TEST_F(DesktopLogicTest, SelectingAPlaceholderAnswersWhatStandsInTheWay) {
  LoadState();
  auto selective = AddFolder(1, "sel", {{.path = "held"}, {.path = "paused"}, {.path = "lonely"}}, true);
  auto syncing = AddFolder(2, "full", {{.path = "f"}}, false);
  const std::shared_ptr<VavoPeer> peer = AddPeerHolding(*selective, *File(*selective, "held"));
  VavoFileEntry& paused = *File(*selective, "paused");
  selective->UpdatePeerFileInfo(*peer, paused, static_cast<int32_t>(paused.total_pieces), std::nullopt);
  const std::string sel = dir_.Path("sel");
  struct Case {
    const char* what;
    std::string path;
    bool paused;
    VAVO_ERROR code;
    // Downloaded-file tasks afterwards: one per selected entry.
    size_t tasks;
    std::string ui_call;
  };
  const std::string paused_on_disk = paused.GetPathOnDisk();
  const std::string lonely_on_disk = File(*selective, "lonely")->GetPathOnDisk();
  const std::string full_on_disk = File(*syncing, "f")->GetPathOnDisk();
  const Case cases[] = {
      {"selected", sel + "/held", false, VAVO_ERROR::SE_NO_ERROR, 1, ""},
      {"paused, still selected", sel + "/paused", true, VAVO_ERROR::SE_SD_SS_FOLDER_IS_PAUSED, 2,
       "error 408 [" + sel + "] [" + paused_on_disk + "]"},
      {"no peer holds it", sel + "/lonely", false, VAVO_ERROR::SE_SD_FILE_DOESNT_HAVE_ONLINE_COPIES, 3,
       "error 406 [] [" + lonely_on_disk + "]"},
      {"not selective", dir_.Path("full") + "/f", false, VAVO_ERROR::SE_SD_SS_FOLDER_IS_SYNCING, 3,
       "error 409 [" + dir_.Path("full") + "] [" + full_on_disk + "]"},
      {"in no folder", dir_.Path("none") + "/f", false, VAVO_ERROR::SE_SD_SS_UNKNOWN_PLACEHOLDER, 3,
       "error 410 [] [" + dir_.Path("none") + "/f]"},
      {"no such entry", sel + "/absent", false, VAVO_ERROR::SE_SD_SS_UNKNOWN_PLACEHOLDER, 3,
       "error 410 [] [" + sel + "/absent]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui_.calls.clear();
    if (c.paused) selective->GetFolderState()->AddPauseReasons(1);
    EXPECT_EQ(Logic().SelectiveVavoPath(c.path, false, ""), c.code);
    selective->GetFolderState()->RemovePauseReasons(1);
    EXPECT_EQ(ui_.calls,
              c.ui_call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.ui_call});
    EXPECT_EQ(Logic().CountDownloadedFileTasks(), c.tasks);
  }
  EXPECT_EQ(FileActions(), (std::vector<std::string>{"select"})) << "one report in five minutes";
  // The selection made while paused stands: its arrival is announced.
  Downloaded(*selective, "paused");
  ASSERT_EQ(sink_.notices.size(), 1u);
  EXPECT_EQ(sink_.notices[0]->GetArgument(), paused_on_disk);
}

TEST_F(DesktopLogicTest, ADownloadedFileIsOpenedWithinAMinuteElseAnnounced) {
  LoadState();
  auto folder = AddFolder(1, "in", {{.path = "late.txt"}, {.path = "soon.txt"}, {.path = "quiet.txt"}}, true);
  const std::string in = dir_.Path("in");
  // The second selection replaces the first: its open flag and its time.
  EXPECT_EQ(Logic().SelectiveVavoPath(in + "/soon.txt", false, ""),
            VAVO_ERROR::SE_SD_FILE_DOESNT_HAVE_ONLINE_COPIES);
  EXPECT_EQ(Logic().SelectiveVavoPath(in + "/late.txt", true, ""),
            VAVO_ERROR::SE_SD_FILE_DOESNT_HAVE_ONLINE_COPIES);
  clock_.AdvanceSeconds(1);
  EXPECT_EQ(Logic().SelectiveVavoPath(in + "/soon.txt", true, ""),
            VAVO_ERROR::SE_SD_FILE_DOESNT_HAVE_ONLINE_COPIES);
  EXPECT_EQ(Logic().SelectiveVavoPath(in + "/quiet.txt", true, "event"),
            VAVO_ERROR::SE_SD_FILE_DOESNT_HAVE_ONLINE_COPIES);
  EXPECT_EQ(Logic().CountDownloadedFileTasks(), 3u);

  // 60 s after its (second) selection: opened, no notice.
  clock_.AdvanceSeconds(60);
  Downloaded(*folder, "soon.txt");
  EXPECT_TRUE(sink_.notices.empty());
  // 61 s after its own.
  Downloaded(*folder, "late.txt");
  ASSERT_EQ(sink_.notices.size(), 1u);
  const VavoNotification& notice = *sink_.notices[0];
  EXPECT_EQ(notice.GetType(), "File received");
  EXPECT_EQ(notice.GetTitle(), "File received");
  EXPECT_EQ(notice.GetText(), "late.txt is now available on your device.");
  EXPECT_EQ(notice.GetArgument(), File(*folder, "late.txt")->GetPathOnDisk());
  EXPECT_EQ(notice.GetArgument().rfind(in + "/late.txt", 0), 0u);
  EXPECT_TRUE(notice.GetItems().empty());
  EXPECT_FALSE(notice.GetFlag());
  EXPECT_NE(dynamic_cast<const VavoNotificationOpenPath*>(&notice), nullptr);

  // An event task does nothing; each task runs once.
  Downloaded(*folder, "quiet.txt");
  Downloaded(*folder, "late.txt");
  EXPECT_EQ(sink_.notices.size(), 1u);
  EXPECT_EQ(Logic().CountDownloadedFileTasks(), 0u);
}

TEST_F(DesktopLogicTest, AFolderIsSharedByItsKeyOrItsShareViewAndRefusedWithTheReason) {
  LoadState();
  auto plain = AddFolder(7, "plain", {}, false);
  auto pending = AddFolder(8, "pending", {}, false);
  pending->SetKey(UnmanagedFolderKey::Create(*VavoSecret::GenerateWithPrefixC()));
  auto managed = AddFolder(9, "managed", {}, false);
  managed->SetKey(std::make_shared<ManagedKeyDouble>(ByteVector{1, 2, 3}));
  // Joined by a key that cannot write, and by one that stores data only.
  const std::shared_ptr<VavoSecret> writable = VavoSecret::Create(*VavoSecret::GenerateWithPrefixD());
  auto joined = AddFolder(10, "joined", {}, false);
  joined->SetKey(UnmanagedFolderKey::Create(writable->GetReadOnlyText()));
  auto stored = AddFolder(11, "stored", {}, false);
  stored->SetKey(UnmanagedFolderKey::Create(writable->GetEncryptionText()));
  dir_.MakeDirs("unshared");
  struct Case {
    const char* what;
    std::string path;
    bool copy_key;
    bool read_only;
    VAVO_ERROR code;
    std::string ui_call;
    const char* notice_text;
  };
  const Case cases[] = {
      {"missing", dir_.Path("missing"), true, false, VAVO_ERROR::SE_SD_DIRECTORY_NOT_EXISTS,
       "error 401 [" + dir_.Path("missing") + "] []", nullptr},
      {"no folder", dir_.Path("unshared"), true, false, VAVO_ERROR::SE_NO_ERROR,
       "offer path " + dir_.Path("unshared"), nullptr},
      {"pending key", dir_.Path("pending"), true, false, VAVO_ERROR::SE_SD_CANT_SHARE_PENDING_FOLDER,
       "error 403 [" + dir_.Path("pending") + "] []", nullptr},
      {"managed, not the owner", dir_.Path("managed"), false, false, VAVO_ERROR::SE_NO_OWNER_PERMISSIONS,
       "error 5 [" + dir_.Path("managed") + "] []", nullptr},
      {"share view", dir_.Path("plain"), false, false, VAVO_ERROR::SE_NO_ERROR, "share view 7", nullptr},
      {"read-write key", dir_.Path("plain"), true, false, VAVO_ERROR::SE_NO_ERROR, "", "\" - Read & Write"},
      {"read-only key", dir_.Path("plain"), true, true, VAVO_ERROR::SE_NO_ERROR, "", "\" - Read-Only"},
      {"read-write key of a read-only folder", dir_.Path("joined"), true, false, VAVO_ERROR::SE_NO_ERROR, "",
       "\" - Read-Only"},
      {"read-only key of a read-only folder", dir_.Path("joined"), true, true, VAVO_ERROR::SE_NO_ERROR, "",
       "\" - Read-Only"},
      {"a key of neither kind", dir_.Path("stored"), true, true, VAVO_ERROR::SE_NO_ERROR, "share view 11",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui_.calls.clear();
    sink_.notices.clear();
    EXPECT_EQ(Logic().ShareFolder(c.path, c.copy_key, c.read_only), c.code);
    EXPECT_EQ(ui_.calls,
              c.ui_call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.ui_call});
    ASSERT_EQ(sink_.notices.size(), c.notice_text ? 1u : 0u);
    if (!c.notice_text) continue;
    const VavoNotification& notice = *sink_.notices[0];
    EXPECT_EQ(notice.GetType(), "Offer");
    EXPECT_EQ(notice.GetTitle(), "Key copied to clipboard");
    EXPECT_EQ(notice.GetText(), "\"" + c.path + c.notice_text);
    EXPECT_TRUE(notice.GetFlag());
    EXPECT_EQ(notice.GetArgument(), "");
  }
  EXPECT_FALSE(log_.Contains("assert failed identity/")) << "no read-only text asked of a key without one";
}

// A receiving share-files job announces its start while the web UI does
// not show its own dialog and the state has loaded, and its arrival in
// SEEDING.
TEST_F(DesktopLogicTest, AReceivingShareAnnouncesItsStartAndItsCompletion) {
  const std::string destination = dir_.MakeDirs("received");
  const struct {
    bool dialog;
    bool loaded;
  } cases[] = {{false, false}, {true, true}, {false, true}};
  for (const auto& c : cases) {
    // A job restored while the state loads is no new download.
    const bool silent = c.dialog || !c.loaded;
    SCOPED_TRACE(c.dialog);
    SCOPED_TRACE(c.loaded);
    if (c.loaded && !manager_->IsStateLoaded()) LoadState();
    g_main_settings.show_share_file_dialog.store(c.dialog ? 1 : 0);
    sink_.notices.clear();
    CoreLock lock;
    // The global listeners, as the manager hands them to the jobs it makes.
    std::vector<CoreListenerEntry> listeners;
    GetCoreListenerList().NotifyEach(
        [&listeners](const CoreListenerEntry& entry) { listeners.push_back(entry); });
    std::shared_ptr<TransferJob> job =
        TransferJob::Create(*manager_->GetRunContext(), TransferJobType::kSlaveShareFiles,
                            UnmanagedFolderKey::Create(kSecretA), nullptr, destination, nullptr, listeners);
    ASSERT_TRUE(job);
    ASSERT_TRUE(manager_->RegisterTransferJob(job));
    ASSERT_EQ(sink_.notices.size(), silent ? 0u : 1u);
    if (!silent) {
      const VavoNotification& started = *sink_.notices[0];
      EXPECT_EQ(started.GetType(), "Download started");
      EXPECT_EQ(started.GetTitle(), "Download started");
      EXPECT_EQ(started.GetText(), "Tap for more details");
      EXPECT_EQ(started.GetCallbackNumber(), 48);
      EXPECT_EQ(started.GetArgument(), R"({"value":{"id":")" + std::to_string(job->GetId()) + R"("}})");
    }
    sink_.notices.clear();
    job->SetState(TransferJobState::kWorking);
    EXPECT_TRUE(sink_.notices.empty());
    job->SetState(TransferJobState::kSeeding);
    ASSERT_EQ(sink_.notices.size(), 1u);
    const VavoNotification& done = *sink_.notices[0];
    EXPECT_EQ(done.GetType(), "File received");
    EXPECT_EQ(done.GetTitle(), "Download completed");
    EXPECT_EQ(done.GetText(), "Click to view downloaded files");
    EXPECT_EQ(done.GetArgument(), job->GetTopLevelPaths().local_path);
    EXPECT_EQ(done.GetItems(), job->GetTopLevelPaths().paths);
    manager_->EraseFolder(job.get(), false, false);
  }
}

TEST_F(DesktopLogicTest, WithoutASinkOrADesktopInterfaceNothingReachesAnyone) {
  manager_->SetNotificationSink(nullptr);
  manager_->SetDesktopUI(nullptr);
  LoadState();
  auto folder = AddFolder(1, "in", {{.path = "f"}}, true);
  EXPECT_EQ(Logic().SelectiveVavoPath(dir_.Path("in") + "/f", false, ""),
            VAVO_ERROR::SE_SD_FILE_DOESNT_HAVE_ONLINE_COPIES);
  EXPECT_EQ(Logic().OpenUrl("https://example.net/x"), VAVO_ERROR::SE_NO_ERROR);
  Downloaded(*folder, "f");
  EXPECT_TRUE(sink_.notices.empty());
  EXPECT_TRUE(ui_.calls.empty());
}

}  // namespace desktop_logic_test
}  // namespace zuza
