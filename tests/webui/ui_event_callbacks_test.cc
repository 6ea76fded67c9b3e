// Core notifications turned into the user interface's numbered callbacks:
// which ones, with which text, and which may wait for a receiver.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/localized_text_table.h"
#include "base/sockaddr.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_state.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "manager/access_request.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/vavo_master_folder.h"
#include "notifications/local_event_notifications.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "platform/vavo_error.h"
#include "settings/global_settings_test.h"
#include "settings/settings_view.h"
#include "support/fake_clock.h"
#include "transfer/folder_state.h"
#include "transfer/test_transfer.h"
#include "transfer_errors/transfer_error.h"
#include "webui/core_events_fixture.h"
#include "webui/vavo_ui_event_callback_listener.h"

namespace zuza {

namespace {

struct Call {
  int32_t id;
  std::string text;
  bool can_defer;
  friend bool operator==(const Call&, const Call&) = default;
};

void PrintTo(const Call& call, std::ostream* out) { *out << call.id << " '" << call.text << "' " << call.can_defer; }

class Recorder final : public VavoUIEventCallbackListener {
 public:
  bool CallCallback(CallbackId id, std::string_view text, bool can_defer) override {
    calls.push_back({static_cast<int32_t>(id), std::string(text), can_defer});
    return true;
  }
  std::vector<Call> calls;
};

class UIEventCallbacksTest : public CoreEventsTest {
 protected:
  static std::string Message(int row, const char* value) {
    return FormatString("{\"value\":\"%s\"}", FormatString(LocalizedTextTable::Get(row), value).c_str());
  }

  Recorder recorder_;
};

TEST_F(UIEventCallbacksTest, PlainNotificationsGiveTheirIdAndText) {
  // Raised as the core raises them.
  CoreLock lock;
  recorder_.OnVavoPaused();
  recorder_.OnVavoResumed();
  recorder_.OnDebugLoggingChanged(true);
  recorder_.OnDeviceNameChanged("<b>\"x\"</b>");
  recorder_.OnManagedClientStateChanged(3, "");
  recorder_.OnManagedClientStateChanged(5, "declined");
  recorder_.OnListenPortChanged(4100);
  recorder_.OnNewVersionAvailable();
  recorder_.OnIdentityChanged();
  recorder_.OnConfigLoaded();
  recorder_.OnSettingsChanged(7);
  // Not one of the user interface's events.
  recorder_.OnNetworkChanged();
  const std::vector<Call> expected = {
      {3, "{ \"value\": true}", false},
      {3, "{ \"value\": false}", false},
      {13, "{ \"value\": true}", false},
      {56, "{\"value\":\"<b>\\\"x\\\"</b>\"}", false},
      {59, "{\"value\":3}", false},
      {59, "{\"message\":\"declined\",\"value\":5}", false},
      {60, "{\"value\":4100}", false},
      {61, "", false},
      {43, "", false},
      {53, "", false},
      {54, "", false},
  };
  EXPECT_EQ(recorder_.calls, expected);
}

TEST_F(UIEventCallbacksTest, AnEventNotificationIsShownAsItSerialisesItself) {
  RegisterCoreListener(CoreListenerEntry(&recorder_, "Recorder"));
  FeedbackNotification feedback(9, 3);
  feedback.Notify(false);
  feedback.Notify(false);
  feedback.MarkUsed();
  // A folder error other than low disk space shows its base keys only.
  FolderErrorNotification error;
  error.SetDate(77);
  error.Notify(true);
  UnregisterCoreListener(&recorder_);
  const std::string shown = R"({"value":{"data":{"feedbackID":9,"state":3},"date":)" +
                            std::to_string(feedback.GetDate()) + R"(,"id":")" + feedback.GetId() +
                            R"(","type":"feedback"}})";
  const std::vector<Call> expected = {
      {38, shown, false},
      {38, shown, false},
      {38, R"({"value":{"date":77,"id":")" + error.GetId() + R"(","type":"foldererror"}})", false},
  };
  EXPECT_EQ(recorder_.calls, expected);
}

TEST_F(UIEventCallbacksTest, MyDevicesNotificationsGiveTheirIdAndText) {
  const std::string secret = *VavoSecret::GenerateWithPrefixM();
  auto master = std::make_shared<TestTransfer>(*manager_->GetRunContext(), UnmanagedFolderKey::Create(secret));
  master->SetId(12);
  auto keyless = Folder(13, "/data/keyless");
  CoreLock lock;
  // Made, joined or ready: no event of the user interface.
  recorder_.OnMasterFolderCreated(master.get());
  recorder_.OnMasterFolderInitialized(master.get());
  recorder_.OnMasterFolderIdentityReceived(master.get());
  recorder_.OnMasterFolderIdentityReceived(keyless.get());
  recorder_.OnMasterFolderIdentityReceived(nullptr);
  recorder_.OnMasterFolderDisconnected();
  recorder_.OnMasterFolderJoinNoPeers();
  recorder_.OnMasterFolderJoinStalled();
  recorder_.OnMyDevicesLocalStorageLoaded();
  recorder_.OnMyDevicesFoldersChanged();
  const PeerID peer = PeerID::FromBytes(std::vector<uint8_t>(20, 0xa5));
  recorder_.OnMyDevicesDeviceAdded(peer);
  recorder_.OnMyDevicesDevicesLoaded();
  // The list the user interface reads again shows such a device.
  recorder_.OnMyDevicesIncompatibleDevice();
  recorder_.OnMyDevicesIncompatibleDeviceGone();
  const std::vector<Call> expected = {
      {16, "{ \"value\": { \"secret\":\"" + secret + "\" }}", false},
      {16, "{ \"value\": { \"secret\":\"\" }}", false},
      {17, "", false},
      {44, "", false},
      {45, "", false},
      {41, "", false},
      {20, "", false},
      {19, "{ \"value\": {\"peerid\":\"" + peer.ToBase32() + "\"}}", false},
      {21, "", false},
  };
  EXPECT_EQ(recorder_.calls, expected);
}

TEST_F(UIEventCallbacksTest, OnlyAPlainFolderInOneOfFourErrorsShowsAMessage) {
  const std::string path = "/data/Projects";
  struct Case {
    const char* what;
    BaseTransfer::TransferType type;
    bool hidden;
    VAVO_ERROR code;
    int row;  // 0: no callback
  };
  const Case cases[] = {
      {"missing folder", BaseTransfer::TransferType::kFolder, false, VAVO_ERROR::SE_FS_NO_FOLDER, 282},
      {"no permissions", BaseTransfer::TransferType::kFolder, false, VAVO_ERROR::SE_FS_NO_PERMISSIONS, 283},
      {"service files", BaseTransfer::TransferType::kFolder, false, VAVO_ERROR::SE_FS_NOT_MOUNTED_FOLDER, 281},
      {"database", BaseTransfer::TransferType::kFolder, false, VAVO_ERROR::SE_FS_DATABASE_ERROR, 280},
      {"free space", BaseTransfer::TransferType::kFolder, false, VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE, 0},
      {"no error", BaseTransfer::TransferType::kFolder, false, VAVO_ERROR::SE_NO_ERROR, 0},
      {"an agent job", BaseTransfer::TransferType::kAgentJob, false, VAVO_ERROR::SE_FS_NO_FOLDER, 0},
      {"a folder being removed", BaseTransfer::TransferType::kFolder, true, VAVO_ERROR::SE_FS_NO_FOLDER, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recorder_.calls.clear();
    auto folder = Folder(1, path);
    folder->SetTransferType(c.type);
    folder->SetPendingDelete(c.hidden);
    if (c.code != VAVO_ERROR::SE_NO_ERROR)
      folder->GetFolderState()->SetError(std::make_shared<TransferError>(ErrorScope::kFolderPath, c.code, ""));
    recorder_.OnTransferStatusChanged(folder.get());
    if (c.row == 0) {
      EXPECT_TRUE(recorder_.calls.empty());
      continue;
    }
    EXPECT_EQ(recorder_.calls, (std::vector<Call>{{12, Message(c.row, path.c_str()), true}}));
  }

  recorder_.calls.clear();
  recorder_.OnFolderLowDiskSpace(Folder(2, path).get());
  EXPECT_EQ(recorder_.calls, (std::vector<Call>{{12, Message(286, "Projects"), true}}));
}

// The status notice comes for other changes too (a folder's first peer
// connecting, its last one gone): a folder that stays in an error hears its
// message once, and again only after a change to another such status or
// back from a healthy one.
TEST_F(UIEventCallbacksTest, AFolderStatusMessageComesOncePerChangeToIt) {
  const std::string path = "/data/Stuck";
  auto folder = Folder(3, path);
  FolderState& state = *folder->GetFolderState();
  const auto set = [&](VAVO_ERROR code) {
    state.ClearErrors(ErrorScope::kFolderPath);
    if (code != VAVO_ERROR::SE_NO_ERROR)
      state.SetError(std::make_shared<TransferError>(ErrorScope::kFolderPath, code, ""));
  };
  const struct {
    VAVO_ERROR code;
    int row;  // 0: no callback
  } steps[] = {
      {VAVO_ERROR::SE_FS_NO_FOLDER, 282},
      {VAVO_ERROR::SE_FS_NO_FOLDER, 0},
      {VAVO_ERROR::SE_FS_NO_FOLDER, 0},
      {VAVO_ERROR::SE_FS_NO_PERMISSIONS, 283},
      {VAVO_ERROR::SE_NO_ERROR, 0},
      {VAVO_ERROR::SE_FS_NO_PERMISSIONS, 283},
      {VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE, 0},
      {VAVO_ERROR::SE_FS_NO_PERMISSIONS, 283},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(&step - steps);
    set(step.code);
    recorder_.calls.clear();
    recorder_.OnTransferStatusChanged(folder.get());
    if (step.row == 0) {
      EXPECT_TRUE(recorder_.calls.empty());
      continue;
    }
    EXPECT_EQ(recorder_.calls, (std::vector<Call>{{12, Message(step.row, path.c_str()), true}}));
  }
  // Another folder in the same status has a message of its own.
  auto other = Folder(4, "/data/Other");
  other->GetFolderState()->SetError(
      std::make_shared<TransferError>(ErrorScope::kFolderPath, VAVO_ERROR::SE_FS_NO_PERMISSIONS, ""));
  recorder_.calls.clear();
  recorder_.OnTransferStatusChanged(other.get());
  EXPECT_EQ(recorder_.calls.size(), 1u);
}

TEST_F(UIEventCallbacksTest, RequestsOfEitherKindGiveTheSameCallback) {
  auto folder = Folder(77, "/data/asked");
  const std::shared_ptr<UserIdentity> bob = UserIdentity::Generate("Bob");
  auto request = std::make_shared<AccessRequest>(folder.get(), bob, 3, 2, SockAddr::Parse("10.0.0.5:4000"), "i");
  recorder_.OnNewAccessRequest(request);
  recorder_.OnRequestStateChanged(request);
  recorder_.OnAccessRequestDeleted(request);
  recorder_.OnRequestApproved(folder.get());
  recorder_.OnRequestRejected(folder.get());
  recorder_.OnRequestExpired(folder.get());
  const std::string request_text =
      "{ \"value\": {\"folder\":\"77\", \"fingerprint\":\"" + bob->GetIdBase32() + "\"}}";
  const std::string folder_text = "{ \"value\": {\"folder\":\"77\"}}";
  EXPECT_EQ(recorder_.calls, (std::vector<Call>{{5, request_text, false},
                                                {5, request_text, false},
                                                {15, request_text, false},
                                                {6, folder_text, false},
                                                {7, folder_text, false},
                                                {8, folder_text, false}}));
}

TEST_F(UIEventCallbacksTest, APeersTimeDifferenceIsToldOnceAndItsTextStaysJson) {
  auto folder = Folder(9, "/data/Shared");
  const PeerID id = PeerID::FromBytes(ByteVector(PeerID::kSize, 0x11));
  auto peer =
      std::make_shared<VavoPeer>(folder->GetSettings(), id, 0, folder.get(), SettingsView(g_main_settings));
  peer->SetLastError(VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF, "clock \"ahead\"");
  const std::string peer_error = "{\"value\":{\"folderid\":\"9\",\"peerid\":\"" + id.ToBase32() +
                                 "\",\"error\":300,\"errmsg\":\"clock \\\"ahead\\\"\", \"ismasterfolder\":false}}";

  recorder_.OnPeerVavoError(folder.get(), peer.get());
  ASSERT_EQ(recorder_.calls.size(), 2u);
  EXPECT_EQ(recorder_.calls[0].id, 12);
  EXPECT_NE(recorder_.calls[0].text.find("'Shared' is not syncing with"), std::string::npos) << recorder_.calls[0].text;
  EXPECT_NE(recorder_.calls[0].text.find("more than 10 minutes"), std::string::npos) << recorder_.calls[0].text;
  EXPECT_EQ(recorder_.calls[1], (Call{22, peer_error, false}));

  // Once the core itself reports the difference, only the peer's error.
  recorder_.calls.clear();
  manager_->GetCoreState().AddError(BaseError::ErrorType::kError, VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF, "", 0, 0);
  recorder_.OnPeerVavoError(folder.get(), peer.get());
  EXPECT_EQ(recorder_.calls, (std::vector<Call>{{22, peer_error, false}}));
}

// The my-devices folder of a running manager: what its controller and the
// folder raise reaches a registered receiver of the user interface's
// events with the folder's own secret.
class MyDevicesUIEventsTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    if (IsSkipped()) return;
    manager_ = StartManager();
    ASSERT_NE(manager_, nullptr);
    CoreLock lock;
    ASSERT_TRUE(RegisterCoreListener(CoreListenerEntry(&recorder_, "Recorder")));
  }
  void TearDown() override {
    if (manager_) {
      UnregisterCoreListener(&recorder_);
      UnregisterCoreListener(&listener_);
      DestroyVavoManager();
    }
    VavoManagerTest::TearDown();
  }

  // The callbacks of the my-devices folder so far, read under the core lock
  // the core thread adds them under.
  std::vector<Call> MyDevicesCalls() {
    static constexpr int32_t kIds[] = {16, 17, 41, 44, 45};
    CoreLock lock;
    std::vector<Call> calls;
    for (const Call& call : recorder_.calls)
      if (std::ranges::find(kIds, call.id) != std::end(kIds)) calls.push_back(call);
    return calls;
  }

  // The core thread's timers and clock cache read this clock: the join
  // watch's period passes only when the test moves it. It starts at the real
  // time, which the process's core thread has ticked by so far.
  FakeClock clock_{GetMonotonicMicroseconds() * 1000};
  VavoManager* manager_ = nullptr;
  Recorder recorder_;
};

TEST_F(MyDevicesUIEventsTest, AJoinGivenUpThenConnectedThenLeftGivesItsEvents) {
  const std::shared_ptr<UserIdentity> owner = UserIdentity::Generate("owner");
  ASSERT_TRUE(owner->IsValid());
  const std::string secret = *VavoSecret::GenerateWithPrefixM();
  MasterFolderController* controller = nullptr;
  std::string root;
  OnCore([&] {
    controller = &manager_->GetMasterFolderController();
    ASSERT_EQ(controller->SetSecret(secret, MasterFolderController::kConnectPeriod,
                                    MasterFolderController::kConnectPeriod),
              VAVO_ERROR::SE_NO_ERROR);
    ASSERT_NE(controller->GetMasterFolder(), nullptr);
    EXPECT_TRUE(controller->GetMasterFolder()->IsWaitingIdentity());
    root = controller->GetMasterFolder()->GetRootPath();
  });
  ASSERT_FALSE(root.empty());
  // Joined and ready, still waiting for the owner: nothing to show yet.
  EXPECT_TRUE(MyDevicesCalls().empty());

  // No peer comes within the period: the manager's tick gives the join up.
  clock_.AdvanceSeconds(MasterFolderController::kConnectPeriod + 1);
  ASSERT_TRUE(WaitUnderLock([&] {
    // Wakes the core thread, which otherwise looks at its timers on its
    // next pass only.
    PostCallbackToMessageThread([] {});
    return !MyDevicesCalls().empty();
  }));
  EXPECT_EQ(MyDevicesCalls(), (std::vector<Call>{{44, "", false}}));

  // The owner's identity arrives all the same.
  BencodedDict record;
  ASSERT_TRUE(owner->ToDict(&record));
  const ByteVector bytes = record.Encode();
  {
    std::ofstream file(root + "/identity.dat", std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good());
  }
  OnCore([&] {
    controller->GetMasterFolder()->OnFileDownloadCompleted("identity.dat");
    EXPECT_FALSE(controller->GetMasterFolder()->IsWaitingIdentity());
  });
  const std::string connected = "{ \"value\": { \"secret\":\"" + secret + "\" }}";
  EXPECT_EQ(MyDevicesCalls(), (std::vector<Call>{{44, "", false}, {16, connected, false}}));

  // A second copy of the file connects nothing again; leaving does.
  OnCore([&] {
    controller->GetMasterFolder()->OnFileDownloadCompleted("identity.dat");
    EXPECT_EQ(controller->DisconnectMasterFolder(false, false), VAVO_ERROR::SE_NO_ERROR);
  });
  EXPECT_EQ(MyDevicesCalls(), (std::vector<Call>{{44, "", false}, {16, connected, false}, {17, "", false}}));
}

}  // namespace

}  // namespace zuza
