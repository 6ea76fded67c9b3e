// User notifications: which core events become notices while they are
// switched on, with which category, title and text, and which are dropped
// (service folders and the agent's jobs, codes the user has nothing to do
// with); the component's life with the switch.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/localized_text_table.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_state.h"
#include "core/vavo_core_listener.h"
#include "core/vavo_notification.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "files/path_vector.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/peer_id.h"
#include "manager/vavo_manager.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "platform/vavo_error.h"
#include "settings/global_settings_test.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "transfer/test_transfer.h"
#include "webui/core_events_fixture.h"
#include "webui/vavo_ui_listener_controller.h"
#include "webui/vavo_user_notifications.h"

namespace zuza {

namespace {

struct Shown {
  std::string type;
  std::string title;
  std::string text;
  std::string argument;
  bool flag = false;
  // The action: "main" (the main window's page), "url" or "none".
  std::string action;
  friend bool operator==(const Shown&, const Shown&) = default;
};

void PrintTo(const Shown& shown, std::ostream* out) {
  *out << shown.action << " [" << shown.type << "] '" << shown.title << "' '" << shown.text << "' '"
       << shown.argument << "' " << shown.flag;
}

// An "Error" notice opening "MY_VAVO", as most events give.
Shown Error(const std::string& title, const std::string& text) {
  return {kNotificationTypeError, title, text, kMainWindowPageMyVavo, false, "main"};
}

class NoticeRecorder final : public VavoUIListener {
 public:
  void ShowNotification(const std::shared_ptr<VavoNotification>& notification) override {
    std::string action = "none";
    if (dynamic_cast<const VavoNotificationOpenMainWindow*>(notification.get())) action = "main";
    if (dynamic_cast<const VavoNotificationOpenUrl*>(notification.get())) action = "url";
    shown.push_back({notification->GetType(), notification->GetTitle(), notification->GetText(),
                     notification->GetArgument(), notification->GetFlag(), action});
  }
  std::vector<Shown> Take() { return std::exchange(shown, {}); }

  std::vector<Shown> shown;
};

PeerID NoticePeerId(uint8_t n) { return PeerID::FromBytes(std::vector<uint8_t>(PeerID::kSize, n)); }

class UserNotificationsTest : public CoreEventsTest {
 protected:
  void SetUp() override {
    CoreEventsTest::SetUp();
    controller_ = std::make_unique<VavoUIListenerController>();
    ASSERT_EQ(controller_->AddUIListener(UIListenerEntry(&recorder_, "recorder")), 1);
    controller_->SetUserNotificationsEnabled(true);
    ASSERT_NE(notices(), nullptr);
  }
  void TearDown() override {
    controller_.reset();
    UnregisterCoreListener(&recorder_);
    CoreEventsTest::TearDown();
  }

  VavoUserNotifications* notices() { return controller_->GetUserNotifications(); }

  std::shared_ptr<TestTransfer> Folder(const std::string& path, bool service = false) {
    auto folder = CoreEventsTest::Folder(1, path);
    folder->service_folder = service;
    return folder;
  }

  std::shared_ptr<VavoPeer> AddPeer(TestTransfer& folder, uint8_t n, const std::string& name, bool server) {
    auto peer = std::make_shared<VavoPeer>(folder.GetSettings(), NoticePeerId(n), 0, &folder,
                                           SettingsView(g_main_settings));
    peer->SetName(name);
    peer->SetServer(server);
    folder.AddPeer(peer);
    return peer;
  }

  static VavoFileEntry File(const std::string& name) {
    VavoFileEntry file;
    file.state = EntryState::kCreated;
    file.type = EntryType::kFile;
    file.GetOrCreateLocation().path = PathVector(name.c_str());
    return file;
  }

  NoticeRecorder recorder_;
  std::unique_ptr<VavoUIListenerController> controller_;
};

TEST_F(UserNotificationsTest, FolderErrorsByCode) {
  auto folder = Folder("/data/Photos");
  const struct {
    VAVO_ERROR code;
    std::vector<Shown> shown;
  } cases[] = {
      {VAVO_ERROR::SE_FS_NO_FOLDER, {Error("Cannot find 'Photos'", "Wrong location or folder was deleted.")}},
      {VAVO_ERROR::SE_FS_NO_PERMISSIONS,
       {Error("Can't access 'Photos'", "Not enough permissions to access 'Photos'.")}},
      {VAVO_ERROR::SE_VAVO_ID_ACCESS_DENIED,
       {Error("Can't access 'Photos'", "Not enough permissions to access 'Photos'.")}},
      {VAVO_ERROR::SE_FS_DATABASE_ERROR,
       {Error("Can't sync 'Photos'", GetVavoErrorText(VAVO_ERROR::SE_FS_DATABASE_ERROR))}},
      {VAVO_ERROR::SE_FS_CANNOT_WRITE_ACL,
       {Error("Can't sync 'Photos'", GetVavoErrorText(VAVO_ERROR::SE_FS_CANNOT_WRITE_ACL))}},
      {VAVO_ERROR::SE_VAVO_ID_DELETED,
       {Error("Can't sync 'Photos'", "Service files are not correct or missing.\nPlease re-add the folder.")}},
      {VAVO_ERROR::SE_VAVO_ID_CORRUPTED,
       {Error("Can't sync 'Photos'", "Service files are not correct or missing.\nPlease re-add the folder.")}},
      // Low disk space has an event of its own; the rest is not the user's.
      {VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE, {}},
      {static_cast<VAVO_ERROR>(22), {}},
      {VAVO_ERROR::SE_NO_ERROR, {}},
      {VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    notices()->OnTransferError(folder.get(), static_cast<int32_t>(c.code));
    EXPECT_EQ(recorder_.Take(), c.shown);
  }
  ASSERT_EQ(static_cast<int>(VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE), 102);

  // Neither a service folder nor a job of the agent, nor no transfer.
  auto service = Folder("/data/.VavoUser1", true);
  notices()->OnTransferError(service.get(), static_cast<int32_t>(VAVO_ERROR::SE_FS_NO_FOLDER));
  auto job = Folder("/data/job");
  job->SetTransferType(BaseTransfer::TransferType::kTransferJob);
  notices()->OnTransferError(job.get(), static_cast<int32_t>(VAVO_ERROR::SE_FS_NO_FOLDER));
  notices()->OnTransferError(nullptr, static_cast<int32_t>(VAVO_ERROR::SE_FS_NO_FOLDER));
  EXPECT_TRUE(recorder_.Take().empty());
}

TEST_F(UserNotificationsTest, LowDiskSpaceCountsTheFilesThatHoldData) {
  auto folder = Folder("/data/Music");
  // Without a files controller there is nothing to count.
  notices()->OnFolderDiskFull(folder.get());
  EXPECT_EQ(recorder_.Take(), (std::vector<Shown>{Error("Low disk space", "Not enough space to sync 0 files to 'Music'")}));

  std::shared_ptr<VavoFilesController> controller = MakeTestFilesController(folder->GetSettings(), "/data/Music");
  folder->SetFilesController(controller);
  VavoFileEntry song = File("a.mp3");
  song.size = 4096;
  controller->GetTree().AddEntry(song);
  // Neither an empty file, nor a directory, nor a deleted file holds data.
  VavoFileEntry empty = File("empty.txt");
  controller->GetTree().AddEntry(empty);
  VavoFileEntry directory = File("dir");
  directory.type = EntryType::kFolder;
  controller->GetTree().AddEntry(directory);
  VavoFileEntry deleted = File("gone.mp3");
  deleted.size = 10;
  deleted.state = EntryState::kDeleted;
  controller->GetTree().AddEntry(deleted);
  notices()->OnFolderDiskFull(folder.get());
  EXPECT_EQ(recorder_.Take(), (std::vector<Shown>{Error("Low disk space", "Not enough space to sync 1 file to 'Music'")}));

  VavoFileEntry second = File("b.mp3");
  second.size = 1;
  controller->GetTree().AddEntry(second);
  notices()->OnFolderDiskFull(folder.get());
  EXPECT_EQ(recorder_.Take(), (std::vector<Shown>{Error("Low disk space", "Not enough space to sync 2 files to 'Music'")}));
  uint64_t files = 0;
  uint64_t bytes = 0;
  controller->CountFiles(&files, &bytes);
  EXPECT_EQ(files, 2u);
  EXPECT_EQ(bytes, 4097u);

  folder->service_folder = true;
  notices()->OnFolderDiskFull(folder.get());
  EXPECT_TRUE(recorder_.Take().empty());
}

TEST_F(UserNotificationsTest, AFileErrorIsNamedByItsLowestProblem) {
  auto folder = Folder("/data/Docs");
  const struct {
    uint8_t flags;
    const char* text;  // null: no notice
  } cases[] = {
      {0, nullptr},
      {1, "File is locked by another application."},
      {2, "There is not enough permission to access the file."},
      {6, "There is not enough permission to access the file."},
      {4, "FS permissions can't be applied."},
      {8, "Can't read acl"},
      {16, "Can't set modification time"},
      {32, "Filename contains unsupported characters"},
      {64, "File has unresolved name conflict"},
      {192, "File has unresolved name conflict"},
      {128, ""},
      {255, "File is locked by another application."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    VavoFileEntry file = File("report.odt");
    file.fs_error_type = c.flags;
    notices()->OnFileVavoError(folder.get(), file, 0);
    if (!c.text) {
      EXPECT_TRUE(recorder_.Take().empty());
    } else {
      EXPECT_EQ(recorder_.Take(), (std::vector<Shown>{Error("Can't sync 'report.odt'", c.text)}));
    }
  }
}

TEST_F(UserNotificationsTest, UploadsFinishedNameTheFirstServerAndCountTheOthers) {
  auto folder = Folder("/data/Out");
  AddPeer(*folder, 1, "laptop", false);
  auto first = AddPeer(*folder, 2, "backup.example", true);
  AddPeer(*folder, 3, "mirror.example", true);
  const std::string title = "Folder \"/data/Out\"";
  const struct {
    size_t servers;
    std::string text;
  } cases[] = {
      {1, "Finished uploading files to \"backup.example\""},
      {2, "Finished uploading files to \"backup.example\" and 1 more server"},
      {3, "Finished uploading files to \"backup.example\" and 2 more servers"},
      {4, "Finished uploading files to \"backup.example\" and 3 more servers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.servers);
    std::vector<PeerID> servers;
    for (size_t i = 0; i < c.servers; ++i) servers.push_back(NoticePeerId(static_cast<uint8_t>(0x40 + i)));
    folder->SetServers(servers);
    notices()->OnUploadFinished(folder.get());
    EXPECT_EQ(recorder_.Take(), (std::vector<Shown>{{kNotificationTypeFilesUploaded, title, c.text,
                                                     kMainWindowPageMyVavo, false, "main"}}));
  }

  // No peer flagged as a server, or a job of the agent: nothing.
  for (const auto& peer : folder->GetPeers()) peer->SetServer(false);
  notices()->OnUploadFinished(folder.get());
  EXPECT_TRUE(recorder_.Take().empty());
  first->SetServer(true);
  folder->SetTransferType(BaseTransfer::TransferType::kTransferJob);
  notices()->OnUploadFinished(folder.get());
  EXPECT_TRUE(recorder_.Take().empty());
}

TEST_F(UserNotificationsTest, APeersTimeDifferenceNamesThePeerUntilTheCoreHasTheError) {
  g_main_settings.vavo_max_time_diff.store(600);
  auto folder = Folder("/data/Shared");
  auto peer = AddPeer(*folder, 1, "desk", false);
  auto service = Folder("/data/.VavoUser1", true);
  auto service_peer = AddPeer(*service, 2, "phone", false);

  // Another error of the peer, or none, is not this notice's.
  peer->SetLastError(VAVO_ERROR::SE_FS_NO_FOLDER);
  notices()->OnPeerVavoError(folder.get(), peer.get());
  EXPECT_TRUE(recorder_.Take().empty());

  peer->SetLastError(VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF, "ahead");
  service_peer->SetLastError(VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF, "ahead");
  notices()->OnPeerVavoError(folder.get(), peer.get());
  notices()->OnPeerVavoError(service.get(), service_peer.get());
  EXPECT_EQ(recorder_.Take(), (std::vector<Shown>{Error("Time difference exceeded", "Cannot sync with 'desk'.")}));

  // Registered with the core: the allowed difference, for every folder.
  manager_->GetCoreState().AddError(BaseError::ErrorType::kError, VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF, "", 0, 0);
  const Shown stated = Error("Invalid time",
                             "Time difference with other devices is more than 10 minutes. Please correct your time "
                             "settings and restart Zuza.");
  notices()->OnPeerVavoError(folder.get(), peer.get());
  notices()->OnPeerVavoError(service.get(), service_peer.get());
  EXPECT_EQ(recorder_.Take(), (std::vector<Shown>{stated, stated}));
  // Minutes rounded towards zero.
  g_main_settings.vavo_max_time_diff.store(659);
  notices()->OnPeerVavoError(folder.get(), peer.get());
  ASSERT_EQ(recorder_.shown.size(), 1u);
  EXPECT_NE(recorder_.Take()[0].text.find("more than 10 minutes"), std::string::npos);
}

TEST_F(UserNotificationsTest, FileNoticesAndTheDeniedRequest) {
  auto folder = Folder("/data/Work");
  VavoFileEntry file = File("plan.txt");
  notices()->OnFileTooBig(folder.get(), file);
  notices()->OnFileInvalidModificationTime(file, folder.get());
  notices()->OnFileEditConflict(file, folder.get());
  notices()->OnRequestRejected(folder.get());
  // Characters replaced one for one keep the name's length; a conflict
  // copy's longer name on disk is no such rename.
  VavoFileEntry replaced = File("a:b.txt");
  replaced.GetOrCreateLocation().disk_path = PathVector("a_b.txt");
  notices()->OnFileNameAdjusted(replaced, folder.get());
  VavoFileEntry conflict = File("c.txt");
  conflict.GetOrCreateLocation().disk_path = PathVector("c (conflict).txt");
  notices()->OnFileNameAdjusted(conflict, folder.get());
  // A directory's time is no file's.
  VavoFileEntry directory = File("dir");
  directory.type = EntryType::kFolder;
  notices()->OnFileInvalidModificationTime(directory, folder.get());
  notices()->OnFileInvalidModificationTime(file, nullptr);

  EXPECT_EQ(recorder_.Take(),
            (std::vector<Shown>{
                Error("'plan.txt' is not synced", "File size is too large to be written on disk."),
                Error("Invalid modification time", "plan.txt can cause other files to be rewritten."),
                Error("File edit conflict",
                      "The file you edited 'plan.txt' has been updated by another user, old copy moved to archive."),
                {kNotificationTypeAccessDenied, "Access request denied", "Your access request for Work was denied",
                 kMainWindowPageMyVavo, false, "main"},
                Error("Illegal characters replaced", "'a:b.txt' was renamed using supported symbols."),
            }));
}

TEST_F(UserNotificationsTest, AServiceFolderShowsOnlyTheEditConflict) {
  auto service = Folder("/data/.VavoUser1", true);
  auto peer = AddPeer(*service, 1, "desk", true);
  peer->SetLastError(VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF);
  service->SetServers({peer->GetPeerID()});
  VavoFileEntry file = File("info.dat");
  file.fs_error_type = 2;
  notices()->OnTransferError(service.get(), static_cast<int32_t>(VAVO_ERROR::SE_FS_NO_FOLDER));
  notices()->OnFolderDiskFull(service.get());
  notices()->OnPeerVavoError(service.get(), peer.get());
  notices()->OnFileVavoError(service.get(), file, 0);
  notices()->OnFileNameAdjusted(file, service.get());
  notices()->OnFileTooBig(service.get(), file);
  notices()->OnFileInvalidModificationTime(file, service.get());
  notices()->OnRequestRejected(service.get());
  EXPECT_TRUE(recorder_.Take().empty());

  notices()->OnFileEditConflict(file, service.get());
  ASSERT_EQ(recorder_.shown.size(), 1u);
  EXPECT_EQ(recorder_.shown[0].title, "File edit conflict");
}

TEST_F(UserNotificationsTest, OffersOpenTheirAddressWhenTheyHaveOne) {
  notices()->ShowOffer("New", "Try it", "https://example.com/offer");
  notices()->ShowOffer("Plain", "Nothing to open", "");
  EXPECT_EQ(recorder_.Take(),
            (std::vector<Shown>{{kNotificationTypeOffer, "New", "Try it", "https://example.com/offer", true, "url"},
                                {kNotificationTypeOffer, "Plain", "Nothing to open", "", true, "none"}}));
}

// The switch: on makes one component, registered as a core listener too,
// which hears the core's events; off deletes it and the events give nothing.
TEST_F(UserNotificationsTest, TheSwitchMakesAndDeletesTheComponent) {
  auto folder = Folder("/data/Photos");
  const auto raise = [&] {
    GetCoreListenerList().Notify(&VavoCoreListener::OnTransferError, static_cast<BaseTransfer*>(folder.get()),
                                 static_cast<int32_t>(VAVO_ERROR::SE_FS_NO_FOLDER));
  };
  const size_t listeners = controller_->GetUIListenerCount();
  ASSERT_EQ(listeners, 2u) << "the recorder and the component";
  raise();
  EXPECT_EQ(recorder_.Take().size(), 1u);

  VavoUserNotifications* const first = notices();
  controller_->SetUserNotificationsEnabled(true);
  EXPECT_EQ(notices(), first);
  EXPECT_EQ(controller_->GetUIListenerCount(), listeners);

  controller_->SetUserNotificationsEnabled(false);
  EXPECT_FALSE(controller_->AreUserNotificationsEnabled());
  EXPECT_EQ(controller_->GetUIListenerCount(), listeners - 1);
  raise();
  controller_->ShowNotification(std::make_shared<VavoNotificationDoNothing>(kNotificationTypeInfo, "T", "X", false));
  EXPECT_TRUE(recorder_.Take().empty());
  controller_->SetUserNotificationsEnabled(false);

  controller_->SetUserNotificationsEnabled(true);
  ASSERT_NE(notices(), nullptr);
  raise();
  EXPECT_EQ(recorder_.Take().size(), 1u) << "registered with the core once more";
}

}  // namespace

}  // namespace zuza
