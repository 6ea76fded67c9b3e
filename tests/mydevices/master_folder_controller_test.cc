// The my-devices folder's controller and the folder's lifecycle, in
// process: the checks of making or joining a folder in their order, the new
// folder with its identity file, the connect-device links, the join watch
// and the deletion of a left folder on a fake clock, and the folder's
// change detection, countdown, guard and leaving.

#include "mydevices/master_folder_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "entries/vavo_file_entry.h"
#include "files/file_ops.h"
#include "files/path_creation.h"
#include "files/path_vector.h"
#include "identity/peer_id.h"
#include "identity/user_identity.h"
#include "mydevices/fake_master_folder_host.h"
#include "mydevices/md_device_info.h"
#include "mydevices/md_record_files.h"
#include "mydevices/scoped_test_device.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "platform/thread_record.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/file_checks.h"
#include "support/scoped_env.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "transfer/folder_size_stats.h"
#include "transfer/folder_state.h"

namespace zuza {
namespace master_folder_controller_test {

// Counts the my-devices notifications every core listener hears.
class MasterFolderEvents : public VavoCoreListener {
 public:
  MasterFolderEvents() { RegisterCoreListener(CoreListenerEntry(this, "test")); }
  ~MasterFolderEvents() { UnregisterCoreListener(this); }
  void OnMasterFolderCreated(BaseTransfer* folder) override { created.push_back(folder); }
  void OnMasterFolderDisconnected() override { ++disconnected; }
  void OnMasterFolderJoinNoPeers() override { ++no_peers; }
  void OnMasterFolderJoinStalled() override { ++stalled; }
  void OnMasterFolderInitialized(BaseTransfer* /*folder*/) override { ++initialized; }

  std::vector<BaseTransfer*> created;
  int disconnected = 0;
  int no_peers = 0;
  int stalled = 0;
  int initialized = 0;
};

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class MasterFolderControllerTest : public ::testing::Test {
 protected:
  MasterFolderControllerTest() { host_.storage_path = dir_.path(); }
  ~MasterFolderControllerTest() override {
    controller_.ShutdownFolders();
    host_.folders.clear();
  }

  static PeerID OwnPeer() { return PeerID::FromBytes(std::vector<uint8_t>(20, 0x11)); }
  static PeerID OtherPeer() { return PeerID::FromBytes(std::vector<uint8_t>(20, 0x22)); }
  static std::string DeviceDir(TestMasterFolder* folder, const PeerID& peer) {
    return folder->GetRootPath() + "/devices/" + peer.ToBase32();
  }

  void Tick(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock_.AdvanceSeconds(1);
      RefreshClockCache();
      controller_.SecondsTick();
    }
  }
  TestMasterFolder* Master() const {
    VavoMasterFolder* folder = controller_.GetMasterFolder();
    return folder ? host_.Folder(folder->GetId()) : nullptr;
  }
  // A folder joined from another device's secret, still waiting for the
  // owner's identity.
  TestMasterFolder* Join() {
    const std::string secret = *VavoSecret::GenerateWithPrefixM();
    EXPECT_EQ(controller_.SetSecret(secret, 60, 60), VAVO_ERROR::SE_NO_ERROR);
    return Master();
  }
  // The fake host has no network, so its folders start stopped; a joined
  // folder on a device that is online runs.
  static void RunAsOnline(TestMasterFolder* folder) { folder->GetFolderState()->ClearStopped(); }
  TestMasterFolder* Make() {
    host_.identity = owner_;
    EXPECT_EQ(controller_.SetSecret("", 60, 60), VAVO_ERROR::SE_NO_ERROR);
    return Master();
  }

  CoreLock lock_;
  FakeClock clock_;
  ScopedLogMask mask_{kLogMyDevices};
  CaptureLog log_;
  TempDir dir_;
  ScopedTestDevice device_{dir_.path(), OwnPeer()};
  FakeMasterFolderHost host_;
  MasterFolderEvents events_;
  MasterFolderController controller_{&host_};
  const std::shared_ptr<UserIdentity> owner_ = UserIdentity::Generate("owner");
};

TEST_F(MasterFolderControllerTest, MakingOrJoiningChecksStateThenFolderThenIdentity) {
  const std::string secret = *VavoSecret::GenerateWithPrefixM();
  struct Case {
    const char* name;
    bool loaded;
    bool with_folder;
    std::string secret;
    VAVO_ERROR code;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"not loaded, nothing else either", false, false, "", VAVO_ERROR::SE_SM_NOT_INITIALIZED,
       "Master Folder Controller: Zuza Manager is not initialized"},
      {"not loaded, a folder held", false, true, "", VAVO_ERROR::SE_SM_NOT_INITIALIZED,
       "Master Folder Controller: Zuza Manager is not initialized"},
      {"a folder held, no identity", true, true, "", VAVO_ERROR::SE_MF_ALREADY_EXISTS,
       "Master Folder Controller: master folder exists"},
      {"a folder held, joining", true, true, secret, VAVO_ERROR::SE_MF_ALREADY_EXISTS,
       "Master Folder Controller: master folder exists"},
      {"new without identity", true, false, "", VAVO_ERROR::SE_SM_NO_IDENTITY,
       "Master Folder Controller: no identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.state_loaded = true;
    if (c.with_folder && !controller_.GetMasterFolder()) Join();
    if (!c.with_folder && controller_.GetMasterFolder()) {
      ASSERT_EQ(controller_.DisconnectMasterFolder(true, false), VAVO_ERROR::SE_NO_ERROR);
    }
    host_.identity = nullptr;
    host_.state_loaded = c.loaded;
    const size_t folders = host_.folders.size();
    log_.Clear();
    EXPECT_EQ(controller_.SetSecret(c.secret, 60, 60), c.code);
    EXPECT_TRUE(log_.Contains(c.line));
    EXPECT_EQ(host_.folders.size(), folders);
  }
}

// An earlier folder's directory of the same second (left, not yet
// deleted) holds its own identity: a new folder never moves into it.
TEST_F(MasterFolderControllerTest, ANewFolderTakesTheNextFreeSecondsDirectory) {
  clock_.SetWallClockSeconds(1700000123);
  RefreshClockCache();
  dir_.MakeDirs(".VavoUser1700000123");
  dir_.WriteFile(".VavoUser1700000123/identity.dat", "earlier");
  dir_.MakeDirs(".VavoUser1700000124");
  TestMasterFolder* folder = Make();
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->GetRootPath(), dir_.Path(".VavoUser1700000125"));
  EXPECT_EQ(ContentsOf(dir_.Path(".VavoUser1700000123/identity.dat")), "earlier");
  BencodedDict saved;
  ASSERT_TRUE(LoadBencodeFile(folder->GetRootPath() + "/identity.dat", &saved));
  EXPECT_EQ(saved.GetString("name"), "owner");
}

TEST_F(MasterFolderControllerTest, ANewFolderHoldsTheIdentityAndIsAnnounced) {
  clock_.SetWallClockSeconds(1700000123);
  RefreshClockCache();
  TestMasterFolder* folder = Make();
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->GetRootPath(), dir_.Path(".VavoUser1700000123"));
  EXPECT_TRUE(IsDirectory(folder->GetRootPath()));
  ASSERT_EQ(host_.added_secrets.size(), 1u);
  const std::string& secret = host_.added_secrets[0];
  EXPECT_EQ(secret.size(), 33u);
  EXPECT_EQ(secret[0], 'M');
  EXPECT_TRUE(VavoSecret::Create(secret)->IsMasterSecret());
  EXPECT_EQ(folder->GetFolderType(), VavoMasterFolder::kFolderType);

  BencodedDict saved;
  ASSERT_TRUE(LoadBencodeFile(folder->GetRootPath() + "/identity.dat", &saved));
  EXPECT_EQ(saved.GetString("name"), "owner");
  EXPECT_NE(saved.GetDict("public_keys"), nullptr);
  EXPECT_NE(saved.GetDict("private_keys"), nullptr);
  const std::shared_ptr<UserIdentity> read = UserIdentity::FromDict(saved);
  ASSERT_TRUE(read && read->IsValid());
  EXPECT_EQ(read->GetId(), owner_->GetId());

  EXPECT_FALSE(folder->IsWaitingIdentity());
  EXPECT_EQ(folder->GetConnectState(), VavoMasterFolder::kIdentityPresent);
  EXPECT_TRUE(folder->IsInitialised());
  ASSERT_EQ(events_.created.size(), 1u);
  EXPECT_EQ(events_.created[0], static_cast<BaseTransfer*>(folder));
  EXPECT_GE(events_.initialized, 1);
  // The secret itself never reaches a log line.
  for (const std::string& line : log_.Lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(MasterFolderControllerTest, AFailedAddIsReportedWithItsCode) {
  host_.identity = owner_;
  host_.add_error = VAVO_ERROR::SE_FS_NO_PERMISSIONS;
  EXPECT_EQ(controller_.SetSecret("", 60, 60), VAVO_ERROR::SE_FS_NO_PERMISSIONS);
  EXPECT_TRUE(log_.Contains("Master Folder Controller: cannot create master folder (error: " +
                            std::to_string(static_cast<int>(VAVO_ERROR::SE_FS_NO_PERMISSIONS)) + ")"));
  EXPECT_EQ(controller_.GetMasterFolder(), nullptr);
  EXPECT_TRUE(events_.created.empty());
}

TEST_F(MasterFolderControllerTest, LinksNameTheFolderOrAHandOverSecret) {
  const std::string first = controller_.GetConnectDeviceLink();
  ASSERT_NE(controller_.GetTransferSecret(), nullptr);
  const std::string held = controller_.GetTransferSecret()->GetSecretText();
  EXPECT_EQ(first, "zorvex://" + held + "/?t=mf&st=if&dn=My%20Laptop");
  const std::string second = controller_.GetConnectDeviceLink();
  EXPECT_NE(second, first);
  EXPECT_EQ(second,
            "zorvex://" + controller_.GetTransferSecret()->GetSecretText() + "/?t=mf&st=if&dn=My%20Laptop");

  TestMasterFolder* folder = Make();
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(controller_.GetConnectDeviceLink(),
            "zorvex://" + host_.added_secrets[0] + "/?t=mf&st=mf&dn=My%20Laptop");
}

TEST_F(MasterFolderControllerTest, ALinkThatIsNoConnectLinkIsRefused) {
  const std::string secret = *VavoSecret::GenerateWithPrefixM();
  const struct {
    std::string link;
    int result;
    const char* line;
  } cases[] = {
      {"zorvex://" + secret + "/?t=xx&st=mf", 1, "Master Folder Controller: invalid link"},
      {"zorvex://" + secret + "/?st=mf", 1, "Master Folder Controller: invalid link"},
      {"zorvex://" + secret + "/?t=mf", 1, "Master Folder Controller: invalid link"},
      {"zorvex://NOTASECRET/?t=mf&st=mf", 1, "Master Folder Controller: invalid secret"},
      {"zorvex://" + secret + "/?t=mf&st=zz", 1, "Master Folder Controller: invalid parameter"},
      {"not a link", 1, "Master Folder Controller: cannot parse link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    log_.Clear();
    EXPECT_EQ(controller_.ApplyLink(c.link), c.result);
    EXPECT_TRUE(log_.Contains(c.line));
    EXPECT_EQ(controller_.GetMasterFolder(), nullptr);
  }
  Make();
  log_.Clear();
  EXPECT_EQ(controller_.ApplyLink("zorvex://" + secret + "/?t=mf&st=mf"),
            static_cast<int>(VAVO_ERROR::SE_MF_ALREADY_EXISTS));
  EXPECT_TRUE(log_.Contains("Master Folder Controller: master folder exists"));
}

TEST_F(MasterFolderControllerTest, AnMfLinkJoinsItsFolder) {
  const std::string secret = *VavoSecret::GenerateWithPrefixM();
  EXPECT_EQ(controller_.ApplyLink("zorvex://" + secret + "/?t=mf&st=mf&dn=Other"), 0);
  TestMasterFolder* folder = Master();
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(host_.added_secrets, std::vector<std::string>{secret});
  EXPECT_TRUE(folder->IsWaitingIdentity());
  EXPECT_EQ(folder->GetConnectState(), VavoMasterFolder::kWaitingForPeer);
}

TEST_F(MasterFolderControllerTest, AJoinWithoutPeersGivesUpAfterItsPeriod) {
  TestMasterFolder* folder = Join();
  ASSERT_NE(folder, nullptr);
  ASSERT_TRUE(folder->IsWaitingIdentity());
  RunAsOnline(folder);
  Tick(59);
  EXPECT_EQ(folder->GetConnectState(), VavoMasterFolder::kWaitingForPeer);
  EXPECT_EQ(events_.no_peers, 0);
  EXPECT_FALSE(folder->GetFolderState()->IsStopped());
  Tick(1);
  EXPECT_EQ(folder->GetConnectState(), VavoMasterFolder::kNoPeers);
  EXPECT_EQ(events_.no_peers, 1);
  EXPECT_TRUE(folder->GetFolderState()->IsStopped());
  Tick(120);
  EXPECT_EQ(folder->GetConnectState(), VavoMasterFolder::kNoPeers);
  EXPECT_EQ(events_.no_peers, 1);
  EXPECT_EQ(events_.stalled, 0);
}

// Once a peer turns up within the wait for one, the join counts as
// receiving, and the watch then follows the bytes on disk of both size
// records: any change restarts the wait, and a full stall limit without
// one gives the join up for good.
TEST_F(MasterFolderControllerTest, AJoinWithAPeerGivesUpWhenItsDownloadStalls) {
  TestMasterFolder* folder = Join();
  ASSERT_NE(folder, nullptr);
  RunAsOnline(folder);
  Tick(30);
  ASSERT_EQ(folder->GetConnectState(), VavoMasterFolder::kWaitingForPeer);
  folder->AddPeer(std::make_shared<VavoPeer>(folder->GetSettings(), OtherPeer(), 0, nullptr,
                                             SettingsView(g_main_settings)));
  Tick(1);
  EXPECT_EQ(folder->GetConnectState(), VavoMasterFolder::kReceiving);
  // Past the wait for a first peer, which no longer applies.
  Tick(40);
  EXPECT_EQ(folder->GetConnectState(), VavoMasterFolder::kReceiving);
  EXPECT_EQ(events_.no_peers, 0);

  // Progress in either record restarts the stall wait: each change is seen
  // by the first of the 60 ticks, so the last of them is one short of the
  // limit.
  folder->GetSizeStats().SetRoundTotals(4096, 1);
  Tick(60);
  EXPECT_EQ(folder->GetConnectState(), VavoMasterFolder::kReceiving);
  FolderSizeStats earlier;
  earlier.SetRoundTotals(512, 1);
  folder->GetAccumulatedSizeStats().AddRound(earlier);
  Tick(60);
  EXPECT_EQ(folder->GetConnectState(), VavoMasterFolder::kReceiving);
  EXPECT_EQ(events_.stalled, 0);
  EXPECT_FALSE(folder->GetFolderState()->IsStopped());

  Tick(1);
  EXPECT_EQ(folder->GetConnectState(), VavoMasterFolder::kStalled);
  EXPECT_EQ(events_.stalled, 1);
  EXPECT_TRUE(folder->GetFolderState()->IsStopped());
  // Given up: neither new bytes nor more time change it.
  folder->GetSizeStats().SetRoundTotals(8192, 2);
  Tick(120);
  EXPECT_EQ(folder->GetConnectState(), VavoMasterFolder::kStalled);
  EXPECT_EQ(events_.stalled, 1);
  EXPECT_EQ(events_.no_peers, 0);
  EXPECT_TRUE(folder->IsWaitingIdentity());
}

// A peer that turns up only once the wait for one is over comes too late.
TEST_F(MasterFolderControllerTest, APeerAfterTheWaitForOneDoesNotReviveTheJoin) {
  TestMasterFolder* folder = Join();
  ASSERT_NE(folder, nullptr);
  Tick(60);
  ASSERT_EQ(folder->GetConnectState(), VavoMasterFolder::kNoPeers);
  folder->AddPeer(std::make_shared<VavoPeer>(folder->GetSettings(), OtherPeer(), 0, nullptr,
                                             SettingsView(g_main_settings)));
  Tick(120);
  EXPECT_EQ(folder->GetConnectState(), VavoMasterFolder::kNoPeers);
  EXPECT_EQ(events_.no_peers, 1);
  EXPECT_EQ(events_.stalled, 0);
}

TEST_F(MasterFolderControllerTest, ALeftFolderIsDeletedOnceMoreThan30SecondsPassed) {
  TestMasterFolder* folder = Make();
  ASSERT_NE(folder, nullptr);
  const uint64_t id = folder->GetId();
  const std::string root = folder->GetRootPath();
  EXPECT_EQ(controller_.DisconnectMasterFolder(false, false), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(controller_.GetMasterFolder(), nullptr);
  EXPECT_EQ(controller_.GetDisconnectedFolder(), folder);
  EXPECT_TRUE(folder->IsDisconnected());
  EXPECT_EQ(host_.GetUserIdentity(), nullptr);
  EXPECT_EQ(events_.disconnected, 1);
  Tick(30);
  EXPECT_NE(host_.Folder(id), nullptr);
  Tick(1);
  EXPECT_EQ(host_.Folder(id), nullptr);
  EXPECT_EQ(controller_.GetDisconnectedFolder(), nullptr);
  EXPECT_FALSE(IsDirectory(root));
  EXPECT_TRUE(log_.Contains("Master Folder Controller: delete disconnected folder"));
  EXPECT_EQ(controller_.DisconnectMasterFolder(false, false), VAVO_ERROR::SE_FS_NO_FOLDER);
  EXPECT_TRUE(log_.Contains("Master Folder Controller: no master folder"));
}

TEST_F(MasterFolderControllerTest, KeepingTheIdentityLeavesTheFolderConnected) {
  TestMasterFolder* folder = Make();
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(controller_.DisconnectMasterFolder(false, true), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_FALSE(folder->IsDisconnected());
  EXPECT_EQ(host_.GetUserIdentity(), owner_);
  EXPECT_EQ(events_.disconnected, 0);
}

TEST_F(MasterFolderControllerTest, AHalfJoinedFolderGoesAtOnceAndAtShutdown) {
  TestMasterFolder* folder = Join();
  ASSERT_NE(folder, nullptr);
  const uint64_t id = folder->GetId();
  controller_.PrepareShutdown();
  EXPECT_EQ(controller_.GetMasterFolder(), nullptr);
  EXPECT_EQ(host_.Folder(id), nullptr);
  EXPECT_EQ(events_.disconnected, 1);
}

TEST_F(MasterFolderControllerTest, ADownloadedFileMarksTheKindItsFirstComponentNames) {
  TestMasterFolder* folder = Make();
  ASSERT_NE(folder, nullptr);
  const struct {
    const char* path;
    std::optional<MdRecordKind> kind;
  } cases[] = {
      {"devices/x", MdRecordKind::kDevices},
      {"folders/12/info.dat", MdRecordKind::kFolders},
      {"identities/untrusted/A", MdRecordKind::kIdentities},
      {"localstorage/k", MdRecordKind::kLocalStorage},
      {"devicesX/a", std::nullopt},
      {"folders2/a", std::nullopt},
      {"misc/a", std::nullopt},
      {"identity.dat", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    folder->GetKindState() = MdKindState();
    folder->MasterSecondsTick();  // countdown 0: the folder saves
    ASSERT_EQ(folder->GetTickCountdown(), 0);
    folder->OnFileDownloadCompleted(c.path);
    EXPECT_EQ(folder->GetTickCountdown(), 1);
    for (MdRecordKind kind :
         {MdRecordKind::kDevices, MdRecordKind::kFolders, MdRecordKind::kIdentities,
          MdRecordKind::kNotifications, MdRecordKind::kLocalStorage, MdRecordKind::kCommands}) {
      EXPECT_EQ(folder->GetKindState()[kind].changed, c.kind == kind) << static_cast<int>(kind);
    }
  }
}

// The engine's own events reach the change detection with the entry's
// path: a downloaded file marks its kind and restarts the countdown (a
// directory does neither), a file removed for a peer only marks its kind
// until the end of the remote pass restarts the countdown.
TEST_F(MasterFolderControllerTest, TheEnginesFileEventsReachTheChangeDetection) {
  TestMasterFolder* folder = Make();
  ASSERT_NE(folder, nullptr);
  // As the files controller reaches it.
  ServiceFolder& engine = *folder;
  const auto entry = [&](const char* path, EntryType type) {
    return VavoFileEntry::ConstructForPath(*folder->GetKey(), PathVector(path), folder->GetRootPath(), type);
  };
  const auto settle = [&] {
    folder->GetKindState() = MdKindState();
    folder->MasterSecondsTick();
    ASSERT_EQ(folder->GetTickCountdown(), 0);
  };

  settle();
  VavoFileEntry directory = entry("devices/d", EntryType::kFolder);
  engine.OnFileDownloaded(&directory, true);
  EXPECT_EQ(folder->GetTickCountdown(), 0);
  EXPECT_FALSE(folder->GetKindState()[MdRecordKind::kDevices].changed);

  VavoFileEntry device = entry("devices/x", EntryType::kFile);
  engine.OnFileDownloaded(&device, true);
  EXPECT_EQ(folder->GetTickCountdown(), 1);
  EXPECT_TRUE(folder->GetKindState()[MdRecordKind::kDevices].changed);

  settle();
  VavoFileEntry listed = entry("folders/12/info.dat", EntryType::kFile);
  engine.OnRemoteFileRemoved(&listed);
  EXPECT_TRUE(folder->GetKindState()[MdRecordKind::kFolders].changed);
  EXPECT_EQ(folder->GetTickCountdown(), 0);
  engine.OnRemoteIndexingFinished();
  EXPECT_EQ(folder->GetTickCountdown(), 1);
  // The removal was answered: the next pass without one leaves the
  // countdown alone.
  settle();
  engine.OnRemoteIndexingFinished();
  EXPECT_EQ(folder->GetTickCountdown(), 0);
}

// A record of a kind, marked as its setters mark it.
class KindRecord : public MdSerializable {
 public:
  explicit KindRecord(MdRecordKind kind) : kind_(kind) {}
  int Load(const BencodedDict& /*dict*/) override { return 0; }
  int Save(BencodedDict* /*dict*/) const override { return 0; }
  MdRecordKind GetKind() const override { return kind_; }

 private:
  const MdRecordKind kind_;
};

// A record marked dirty makes the held folder save its whole kind, and
// only that kind; without a held folder (none yet, or left) only the
// record's flag is set.
TEST_F(MasterFolderControllerTest, AMarkedRecordMakesTheHeldFolderSaveItsKind) {
  KindRecord early(MdRecordKind::kDevices);
  early.MarkDirty();
  EXPECT_TRUE(early.IsDirty());

  TestMasterFolder* folder = Make();
  ASSERT_NE(folder, nullptr);
  folder->GetKindState() = MdKindState();
  const MdRecordKind kinds[] = {MdRecordKind::kDevices,      MdRecordKind::kFolders,
                                MdRecordKind::kIdentities,   MdRecordKind::kNotifications,
                                MdRecordKind::kLocalStorage, MdRecordKind::kCommands};
  for (MdRecordKind kind : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    folder->GetKindState() = MdKindState();
    KindRecord record(kind);
    record.SetDirty(false);
    EXPECT_FALSE(folder->GetKindState()[kind].dirty);
    record.MarkDirty();
    for (MdRecordKind other : kinds) EXPECT_EQ(folder->GetKindState()[other].dirty, other == kind);
    folder->GetKindState() = MdKindState();
    record.SetDirty(true);
    EXPECT_TRUE(folder->GetKindState()[kind].dirty);
  }
  // A store entry not yet placed marks no kind.
  folder->GetKindState() = MdKindState();
  KindRecord unplaced(MdRecordKind::kUnplaced);
  unplaced.MarkDirty();
  EXPECT_TRUE(unplaced.IsDirty());
  for (MdRecordKind kind : kinds) EXPECT_FALSE(folder->GetKindState()[kind].dirty);
  EXPECT_FALSE(log_.Contains("assert failed"));

  // Left: the folder waits for its deletion, and marks no longer reach it.
  ASSERT_EQ(controller_.DisconnectMasterFolder(false, true), VAVO_ERROR::SE_NO_ERROR);
  folder->GetKindState() = MdKindState();
  KindRecord late(MdRecordKind::kDevices);
  late.MarkDirty();
  EXPECT_FALSE(folder->GetKindState()[MdRecordKind::kDevices].dirty);
}

TEST_F(MasterFolderControllerTest, TheCountdownWaitsTenTicksForTheDownload) {
  TestMasterFolder* folder = Join();
  ASSERT_NE(folder, nullptr);
  ASSERT_TRUE(folder->IsInitialLoading());
  folder->synced = false;
  folder->OnFileDownloadCompleted("misc/a");
  for (int tick = 1; tick <= 10; ++tick) {
    folder->MasterSecondsTick();
    EXPECT_EQ(folder->GetTickCountdown(), tick + 1);
    EXPECT_TRUE(folder->IsInitialLoading());
  }
  folder->MasterSecondsTick();
  EXPECT_EQ(folder->GetTickCountdown(), 0);
  EXPECT_FALSE(folder->IsInitialLoading());

  // A download that finishes ends the wait at the next tick.
  folder->OnFileDownloadCompleted("misc/a");
  folder->synced = true;
  folder->MasterSecondsTick();
  EXPECT_EQ(folder->GetTickCountdown(), 0);
}

// The core message thread, running for one test that holds the core lock
// through the fixture: the thread's passes (and the messages the test
// posted) run only while Settle lets the lock go.
class RunningMessageThread {
 public:
  explicit RunningMessageThread(CoreLock& lock) : lock_(lock) {
    // Earlier tests' posts wait unrun for a thread that never started; they
    // name folders long gone.
    thread_->DropPendingMessages();
    thread_->SetManagerHooks(MessageThreadManagerHooks());
    started_ = thread_->Start(&record_, nullptr);
  }
  ~RunningMessageThread() {
    lock_.Unlock();
    thread_->Stop(&record_);
    thread_->DropPendingMessages();
    lock_.Lock();
  }
  RunningMessageThread(const RunningMessageThread&) = delete;
  RunningMessageThread& operator=(const RunningMessageThread&) = delete;

  bool started() const { return started_; }
  // Returns once everything posted before it has run; false when that took
  // over a minute.
  bool Settle() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    if (PostCallbackToMessageThread([done] { done->set_value(); }) != 1) return false;
    lock_.Unlock();
    const bool settled = ran.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    lock_.Lock();
    return settled;
  }

 private:
  CoreLock& lock_;
  VavoMessageThread* const thread_ = GetVavoMessageThread();
  ThreadRecord record_;
  bool started_ = false;
};

// A downloaded file of the device or folder list has the lists read once
// the countdown has waited out the download, through a message the core
// thread runs later; a file of no kind, or of another kind, asks for no
// reload, and a further download restarts the wait. Nothing is saved while
// the countdown runs.
TEST_F(MasterFolderControllerTest, APeersListFileIsReloadedOnceTheCountdownEnds) {
  TestMasterFolder* folder = Make();
  ASSERT_NE(folder, nullptr);
  RunningMessageThread thread(lock_);
  ASSERT_TRUE(thread.started());
  const struct {
    const char* name;
    std::vector<const char*> downloads;  // before the first tick, then after the fifth
    int ticks;                           // the tick that ends the countdown
    int reloads;
  } cases[] = {
      {"a device file", {"devices/x"}, 11, 1},
      {"a folder file", {"folders/12/info.dat"}, 11, 1},
      {"a look-alike directory", {"devicesX/a"}, 11, 0},
      {"no kind", {"misc/a"}, 11, 0},
      {"another kind", {"localstorage/k"}, 11, 0},
      {"the identity restarts it", {"devices/x", "identity.dat"}, 16, 1},
  };
  const std::string own_record = DeviceDir(folder, OwnPeer()) + "/info.dat";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder->GetKindState() = MdKindState();
    folder->synced = true;
    folder->MasterSecondsTick();
    ASSERT_EQ(folder->GetTickCountdown(), 0);
    ASSERT_TRUE(thread.Settle());
    folder->reloads = 0;

    folder->synced = false;
    folder->OnFileDownloadCompleted(c.downloads[0]);
    folder->RenameDevice(OwnPeer(), c.name);
    for (int tick = 1; tick < c.ticks; ++tick) {
      SCOPED_TRACE(tick);
      if (tick == 6 && c.downloads.size() > 1) folder->OnFileDownloadCompleted(c.downloads[1]);
      folder->MasterSecondsTick();
      EXPECT_GT(folder->GetTickCountdown(), 0);
      ASSERT_TRUE(thread.Settle());
      EXPECT_EQ(folder->reloads, 0);
    }
    BencodedDict saved;
    ASSERT_TRUE(LoadBencodeFile(own_record, &saved));
    EXPECT_NE(saved.GetString("name"), c.name);

    folder->MasterSecondsTick();
    EXPECT_EQ(folder->GetTickCountdown(), 0);
    ASSERT_TRUE(thread.Settle());
    EXPECT_EQ(folder->reloads, c.reloads);
    // The save waits for the tick after.
    folder->MasterSecondsTick();
    ASSERT_TRUE(LoadBencodeFile(own_record, &saved));
    EXPECT_EQ(saved.GetString("name"), c.name);
  }
}

// A reload that arrives once the folder has left the folder list touches
// nothing.
TEST_F(MasterFolderControllerTest, AReloadForAFolderNoLongerListedDoesNothing) {
  TestMasterFolder* folder = Make();
  ASSERT_NE(folder, nullptr);
  RunningMessageThread thread(lock_);
  ASSERT_TRUE(thread.started());
  folder->MasterSecondsTick();
  ASSERT_EQ(folder->GetTickCountdown(), 0);
  folder->OnFileDownloadCompleted("devices/x");
  folder->MasterSecondsTick();  // posts the reload; it cannot run yet
  const uint64_t id = folder->GetId();
  const std::shared_ptr<TestMasterFolder> kept = host_.folders[id];
  host_.folders.erase(id);
  ASSERT_TRUE(thread.Settle());
  EXPECT_EQ(kept->reloads, 0);
  // Listed again, the same reload goes through.
  host_.folders[id] = kept;
  folder->OnFileDownloadCompleted("devices/x");
  folder->MasterSecondsTick();
  ASSERT_TRUE(thread.Settle());
  EXPECT_EQ(kept->reloads, 1);
}

TEST_F(MasterFolderControllerTest, TheGuardGivesTheFirstReason) {
  TestMasterFolder* folder = Join();
  ASSERT_NE(folder, nullptr);
  host_.identity = owner_;
  // Joined: waiting for the identity and the initial download.
  log_.Clear();
  EXPECT_FALSE(folder->CanRunTask("load localstorage"));
  EXPECT_TRUE(log_.Contains("[load localstorage] Aborted: no identity"));
  folder->SetWaitingIdentity(false);
  log_.Clear();
  EXPECT_FALSE(folder->CanRunTask("load localstorage"));
  EXPECT_TRUE(log_.Contains("[load localstorage] Waiting for initial loading"));
  host_.state_loaded = false;
  log_.Clear();
  EXPECT_FALSE(folder->CanRunTask("save notifications"));
  EXPECT_TRUE(log_.Contains("[save notifications] Aborted: sync manager is not initialized"));
  ASSERT_TRUE(folder->Disconnect());
  log_.Clear();
  EXPECT_FALSE(folder->CanRunTask("save notifications"));
  EXPECT_TRUE(log_.Contains("[save notifications] Aborted: master folder is disconnected"));
  EXPECT_FALSE(log_.Contains("sync manager is not initialized"));
}

TEST_F(MasterFolderControllerTest, LeavingReportsOnceConnectedAndIsDoneOnce) {
  TestMasterFolder* folder = Make();
  ASSERT_NE(folder, nullptr);
  folder->SetAlreadyConnected(true);
  const std::string own = DeviceDir(folder, OwnPeer());
  ASSERT_TRUE(CreateDirectoryTree(own + "/folders"));
  dir_.WriteFile(own.substr(dir_.path().size() + 1) + "/folders/12", "d2:idi12e4:modei2ee");

  // Without its own record the device cannot say it left.
  SetLocalPeerId(OtherPeer());
  EXPECT_FALSE(folder->Disconnect());
  EXPECT_FALSE(folder->IsDisconnected());
  EXPECT_TRUE(log_.Contains("[disconnect] Can't find self device info"));
  SetLocalPeerId(OwnPeer());
  host_.usage_events.clear();

  EXPECT_TRUE(folder->Disconnect());
  EXPECT_TRUE(folder->IsDisconnected());
  BencodedDict saved;
  ASSERT_TRUE(LoadBencodeFile(own + "/info.dat", &saved));
  EXPECT_EQ(saved.GetInt("disconnected"), 1);
  EXPECT_FALSE(EntryExists(own + "/folders/12"));
  EXPECT_TRUE(log_.Contains("[clean self folder modes] remove file 12"));
  EXPECT_EQ(host_.usage_events, std::vector<std::string>{"vavoMD/disconnect"});
  log_.Clear();
  EXPECT_TRUE(folder->Disconnect());
  EXPECT_EQ(host_.usage_events.size(), 1u);
  EXPECT_FALSE(log_.Contains("Disconnect from my devices"));
}

TEST_F(MasterFolderControllerTest, FoldersStoragePathDropsOneTrailingSlash) {
  ScopedEnv home("HOME", "/home/u");
  g_main_settings.folders_storage_path.Set(std::string("/data/vavo/"));
  EXPECT_EQ(controller_.GetFoldersStoragePath(), "/data/vavo");
  g_main_settings.folders_storage_path.Set(std::nullopt);
  EXPECT_EQ(controller_.GetFoldersStoragePath(), "/home/u/Quorvik Zuza");
  ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(controller_.GetFoldersStoragePath(), "/Quorvik Zuza");
}

// A new folder lists this device alone and writes its record at once: the
// device's name and peer id, this program's version, the oldest version
// that may share the list, and the daemon's device type.
TEST_F(MasterFolderControllerTest, ANewFolderWritesTheOwnDeviceRecord) {
  TestMasterFolder* folder = Make();
  ASSERT_NE(folder, nullptr);
  ASSERT_EQ(folder->GetDeviceList().size(), 1u);
  ASSERT_NE(folder->FindOwnDevice(), nullptr);

  BencodedDict saved;
  ASSERT_TRUE(LoadBencodeFile(DeviceDir(folder, OwnPeer()) + "/info.dat", &saved));
  EXPECT_EQ(saved.GetString("peerid"), OwnPeer().ToBase32());
  EXPECT_EQ(saved.GetString("name"), "My Laptop");
  EXPECT_EQ(saved.GetInt("type"), 2);
  EXPECT_EQ(saved.GetInt64("min_version"), 0x02000000);
  EXPECT_EQ(saved.GetInt64("cur_version"), 50397186);
  EXPECT_EQ(saved.GetInt("disconnected"), 0);
  EXPECT_FALSE(saved.GetString("ip").empty());
  EXPECT_EQ(saved.GetString("mac").size(), 17u);
  EXPECT_FALSE(log_.Contains("Can't save self device"));
  // The unsettled default mode comes after that first write, with the next
  // save.
  folder->MasterSecondsTick();
  folder->MasterSecondsTick();
  ASSERT_TRUE(LoadBencodeFile(DeviceDir(folder, OwnPeer()) + "/info.dat", &saved));
  EXPECT_EQ(saved.GetInt("def_mode"), -1);
  EXPECT_FALSE(folder->FindOwnDevice()->IsDirtyTree(true));
}

// The device's new name reaches its own record and, at the next save
// tick, its info.dat; renaming it through the list does the same.
TEST_F(MasterFolderControllerTest, TheOwnRecordTakesTheDevicesNewName) {
  TestMasterFolder* folder = Make();
  ASSERT_NE(folder, nullptr);
  const std::string record = DeviceDir(folder, OwnPeer()) + "/info.dat";
  const auto saved_name = [&] {
    BencodedDict saved;
    EXPECT_TRUE(LoadBencodeFile(record, &saved));
    return saved.GetString("name");
  };
  folder->MasterSecondsTick();  // the countdown from the start ends
  folder->OnDeviceNameChanged("Desk");
  EXPECT_EQ(folder->FindOwnDevice()->GetName(), "Desk");
  EXPECT_TRUE(folder->GetKindState()[MdRecordKind::kDevices].dirty);
  folder->MasterSecondsTick();
  EXPECT_EQ(saved_name(), "Desk");
  EXPECT_FALSE(folder->GetKindState()[MdRecordKind::kDevices].dirty);

  folder->RenameDevice(OwnPeer(), "Attic");
  folder->RenameDevice(OtherPeer(), "Nobody");  // not listed: nothing
  folder->MasterSecondsTick();
  EXPECT_EQ(saved_name(), "Attic");
  EXPECT_FALSE(IsDirectory(DeviceDir(folder, OtherPeer())));

  // Not while the manager's state is still loading.
  host_.state_loaded = false;
  folder->OnDeviceNameChanged("Cellar");
  EXPECT_EQ(folder->FindOwnDevice()->GetName(), "Attic");
}

// Another device's record is that device's to write: a rename made here
// goes into its info_diff.dat, and its info.dat keeps its bytes.
TEST_F(MasterFolderControllerTest, AnotherDevicesRenameGoesIntoItsOverridesOnly) {
  TestMasterFolder* folder = Make();
  ASSERT_NE(folder, nullptr);
  VavoMasterFolder::DeviceInfo other;
  other.SetPeerId(OtherPeer());
  other.SetName("Phone");
  other.SetType(2);
  const std::string directory = DeviceDir(folder, OtherPeer());
  ASSERT_TRUE(CreateDirectoryTree(directory));
  BencodedDict written;
  ASSERT_EQ(other.Save(&written), 0);
  ASSERT_TRUE(SaveBencodeFile(directory + "/info.dat", written, nullptr));
  const std::string before = ContentsOf(directory + "/info.dat");
  ASSERT_FALSE(before.empty());

  other.ClearDirtyTree(true);
  EXPECT_TRUE(folder->SaveDevice(other));  // clean: nothing written
  EXPECT_FALSE(IsRegularFile((directory + "/info_diff.dat").c_str()));

  other.SetName("Work Phone");
  EXPECT_TRUE(folder->SaveDevice(other));
  EXPECT_FALSE(other.IsDirtyTree(true));
  BencodedDict overrides;
  ASSERT_TRUE(LoadBencodeFile(directory + "/info_diff.dat", &overrides));
  EXPECT_EQ(overrides.GetString("name"), "Work Phone");
  EXPECT_EQ(ContentsOf(directory + "/info.dat"), before);
}

// The own record's storage figures come from the drive of the folders
// storage path, or of its nearest existing ancestor, or of the storage
// directory; the two changing figures keep three significant digits.
TEST_F(MasterFolderControllerTest, TheOwnRecordTakesTheDriveOfTheFoldersStoragePath) {
  TestMasterFolder* folder = Make();
  ASSERT_NE(folder, nullptr);
  // No drive known yet: nothing is refreshed.
  EXPECT_FALSE(folder->UpdateSelfDeviceSpace());

  host_.drive = MasterFolderHost::DriveSpace{987654321, 1000};
  host_.user_folders_size = 123456;
  const struct {
    std::string folders_storage_path;
    std::string drive_path;
  } cases[] = {
      {dir_.path(), dir_.path()},
      {dir_.Path("missing/deeper"), dir_.path()},
      {"", dir_.path()},  // the storage directory
      {"relative/path", dir_.path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folders_storage_path);
    host_.folders_storage_path = c.folders_storage_path;
    host_.drive_paths.clear();
    ASSERT_TRUE(folder->UpdateSelfDeviceSpace());
    ASSERT_EQ(host_.drive_paths.size(), 1u);
    EXPECT_EQ(host_.drive_paths[0], c.drive_path);
  }
  const VavoMasterFolder::DeviceInfo& own = *folder->FindOwnDevice();
  EXPECT_EQ(own.GetTotalSpace(), 987654321u);
  EXPECT_EQ(own.GetFreeSpace(), 1000u);
  EXPECT_EQ(own.GetUsedByVavo(), 123000u);
  EXPECT_TRUE(own.IsDirty());

  ASSERT_TRUE(folder->Disconnect());
  EXPECT_FALSE(folder->UpdateSelfDeviceSpace());
}

// The level stays unsettled (-1) for a new folder until one is chosen;
// from then on the own record's default mode follows it, with the
// settings' defaults giving level 2.
TEST_F(MasterFolderControllerTest, TheOwnDefaultModeFollowsTheLevelOnceOneIsChosen) {
  TestMasterFolder* folder = Make();
  ASSERT_NE(folder, nullptr);
  const VavoMasterFolder::DeviceInfo& own = *folder->FindOwnDevice();
  EXPECT_FALSE(folder->IsVostrelModeInitialized());
  EXPECT_EQ(controller_.GetDefaultVavoLevel(), -1);
  EXPECT_EQ(own.GetDefaultMode(), -1);

  folder->SetVostrelModeInitialized(true);
  EXPECT_EQ(controller_.GetDefaultVavoLevel(), 2);
  EXPECT_EQ(own.GetDefaultMode(), 2);
  EXPECT_TRUE(own.IsDirty());
  EXPECT_TRUE(log_.Contains("MD[synclevel]: device: My Laptop set default folder mode: 2"));

  const struct {
    int32_t level;
    int32_t mode;
  } cases[] = {{1, 1}, {0, 0}, {2, 2}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    ASSERT_TRUE(controller_.SetDefaultVavoLevel(c.level));
    EXPECT_EQ(controller_.GetDefaultVavoLevel(), c.level);
    EXPECT_EQ(own.GetDefaultMode(), c.mode);
  }
  // The next save writes it into the own record.
  folder->MasterSecondsTick();
  folder->MasterSecondsTick();
  BencodedDict saved;
  ASSERT_TRUE(LoadBencodeFile(DeviceDir(folder, OwnPeer()) + "/info.dat", &saved));
  EXPECT_EQ(saved.GetInt("def_mode"), 0);
}

// A level chosen while the new folder is unsettled settles it.
TEST_F(MasterFolderControllerTest, ALevelChosenForANewFolderSettlesIt) {
  TestMasterFolder* folder = Make();
  ASSERT_NE(folder, nullptr);
  ASSERT_TRUE(controller_.SetDefaultVavoLevel(1));
  EXPECT_TRUE(folder->IsVostrelModeInitialized());
  EXPECT_EQ(controller_.GetDefaultVavoLevel(), 1);
  EXPECT_EQ(folder->FindOwnDevice()->GetDefaultMode(), 1);
}

}  // namespace master_folder_controller_test
}  // namespace zuza
