#pragma once
// Two folder transfers of one share in one process, joined by a real tunnel
// pair on in-process pipes, on the real core message thread: A (the greater
// peer id, which runs the state syncs) and B (which notifies). Each holds a
// real files controller in a temporary folder and a peer record of the
// other. Every stream one device opens becomes, on the other, an "incoming
// merge" message connection of that device's transfer for its record of the
// opener, as the transfer's incoming-connection routing makes them.
//
// The records' state tasks are stand-ins that count their runs and keep the
// reason they ran for, so a test sees what was scheduled without a sync
// starting behind its back.
//
// Everything the transfers, connections and tunnels touch is touched on the
// core thread (OnCore); the test thread only waits, bounded.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/sockaddr.h"
#include "base/transport.h"
#include "codec/benc_dict.h"
#include "core/run_context.h"
#include "core/scheduled_task.h"
#include "discovery/tunnelled_socket.h"
#include "discovery/tunnelled_socket_opener.h"
#include "entries/entry_signature.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/path_vector.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "peer_messaging/peer_message_connection.h"
#include "peer_messaging/peer_message_fixture.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "settings/settings_registry.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "transfer/fake_transfer_host.h"
#include "transfer/test_transfer.h"

namespace zuza {

// A transfer whose outgoing message connections go over the test's tunnel.
class SyncingTransfer : public TestTransfer {
 public:
  using TestTransfer::TestTransfer;
  TunnelledSocketOpener* GetMessageOpener() const override { return opener; }
  using BaseTransfer::CreateMergeController;
  using BaseTransfer::AdoptACL;
  using BaseTransfer::CurrentRootHash;
  using BaseTransfer::SendIdMessage;

  TunnelledSocketOpener* opener = nullptr;
};

// A state task that only records.
struct RecordedTask {
  class Callback : public ScheduledTaskCallbackBase {
   public:
    explicit Callback(RecordedTask* owner) : owner_(owner) {}
    bool Invoke() override {
      owner_->reasons.push_back(owner_->task->GetReason());
      return true;
    }

   private:
    RecordedTask* owner_;
  };

  std::shared_ptr<ScheduledTask> task;
  std::vector<std::string> reasons;
};

// One side: its transfer, files controller, record of the other device and
// that record's recorded state task.
struct SyncSide {
  std::unique_ptr<SyncingTransfer> transfer;
  std::shared_ptr<VavoFilesController> files;
  std::shared_ptr<VavoPeer> record;
  std::unique_ptr<RecordedTask> state_task;
};

class StateSyncTest : public PeerMessageTestOn<FilesControllerDbTest> {
 protected:
  static constexpr uint32_t kSyncVersion = 0x03010002;

  void SetUp() override {
    RefreshClockCache();
    PeerMessageTestOn<FilesControllerDbTest>::SetUp();
    RegisterSettings(global_settings_.get());
    creator_.set_settings(global_settings_);
    host_.device_name = "desk";
    Connect(kSyncVersion, kSyncVersion);
    MakeSide(side_a_, a_, "a", id_a_, id_b_, "10.0.0.2:4000");
    MakeSide(side_b_, b_, "b", id_b_, id_a_, "10.0.0.1:4000");
  }

  void TearDown() override {
    OnCore([&] {
      for (SyncSide* side : {&side_a_, &side_b_}) {
        side->transfer->SetFilesController(nullptr);
        side->transfer->Shutdown();
        side->record->SetStateTask(nullptr);
        side->state_task.reset();
        side->transfer.reset();
        side->record.reset();
      }
      a_.on_incoming_socket = nullptr;
      b_.on_incoming_socket = nullptr;
    });
    side_a_.files.reset();
    side_b_.files.reset();
    PeerMessageTestOn<FilesControllerDbTest>::TearDown();
  }

  std::shared_ptr<FolderKey> KeyOf(const PeerID& id) const {
    std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(secret_);
    key->SetPeerId(id);
    return key;
  }

  void MakeSide(SyncSide& side, MessageDevice& device, const std::string& name, const PeerID& local,
                const PeerID& remote, const char* remote_address) {
    side.files = NewController();
    std::shared_ptr<FolderKey> key = KeyOf(local);
    InitNewFolder(*side.files, dir_.MakeDirs(name), key);
    WaitUntilControllerIdle(*side.files);
    OnCore([&] {
      side.transfer = std::make_unique<SyncingTransfer>(creator_, key);
      side.transfer->SetFilesController(side.files);
      side.transfer->opener = &device;
      side.record = std::make_shared<VavoPeer>(side.transfer->GetSettings(), remote, 0, side.transfer.get(),
                                               SettingsView(g_main_settings));
      side.record->UpdateFound(SockAddr::Parse(remote_address), TRANSPORT::INPROC, kSyncVersion, ByteVector(),
                               false);
      // Its index is its place in the availability table, as a found peer's.
      side.record->SetSlotIndex(0);
      side.transfer->AddPeer(side.record);
      device.peer = side.record;
      side.state_task = std::make_unique<RecordedTask>();
      side.state_task->task = std::make_shared<ScheduledTask>(
          3600, std::make_unique<RecordedTask::Callback>(side.state_task.get()), "StateTask");
      side.record->SetStateTask(side.state_task->task);
      device.on_incoming_socket = [this, &side, &device](TunnelledSocket* socket) {
        if (record_incoming_) {
          NewConnection(device, "incoming merge")->AttachSocket(socket->shared_from_this());
          return;
        }
        auto connection = std::make_shared<PeerMessageConnection>(side.record, side.transfer.get(), "incoming merge");
        side.record->AddMessageConnection(connection);
        connection->AttachSocket(socket->shared_from_this());
      };
    });
  }

  // A fresh recorded state task for the side's record: nothing armed, no
  // run.
  void ResetStateTask(SyncSide& side) {
    OnCore([&] {
      side.record->SetStateTask(nullptr);
      side.state_task = std::make_unique<RecordedTask>();
      side.state_task->task = std::make_shared<ScheduledTask>(
          3600, std::make_unique<RecordedTask::Callback>(side.state_task.get()), "StateTask");
      side.record->SetStateTask(side.state_task->task);
    });
  }
  // Whether the side's state task was scheduled (it may have run since)
  // with the reason.
  bool ScheduledWith(SyncSide& side, const std::string& reason) {
    bool scheduled = false;
    OnCore([&] {
      const RecordedTask& recorded = *side.state_task;
      scheduled = (recorded.task->IsArmed() && recorded.task->GetReason() == reason) ||
                  (!recorded.reasons.empty() && recorded.reasons.back() == reason);
    });
    return scheduled;
  }
  bool NeverScheduled(SyncSide& side) {
    bool never = false;
    OnCore([&] { never = !side.state_task->task->IsArmed() && side.state_task->reasons.empty(); });
    return never;
  }

  // Lines of the captured log holding the text.
  size_t LinesWith(const std::string& text) const {
    size_t count = 0;
    for (const std::string& line : log_.Lines()) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }
  bool WaitForLine(const std::string& text, size_t times = 1) {
    return WaitOnCore([&] { return LinesWith(text) >= times; });
  }

  // A connection from A on which A's test code speaks for A's transfer: its
  // stream reached B's transfer, which owns the other end.
  std::shared_ptr<PeerMessageConnection> OpenRawFromA() {
    std::shared_ptr<PeerMessageConnection> connection;
    auto opened = std::make_shared<bool>(false);
    OnCore([&] {
      connection = std::make_shared<PeerMessageConnection>(side_a_.record, &a_.callback, "raw");
      a_.connections.push_back(connection);
      EXPECT_TRUE(connection->Open(a_, [opened](PeerMessageConnection*) { *opened = true; }));
    });
    EXPECT_TRUE(WaitOnCore([&] { return *opened; }));
    return connection;
  }

  static BencodedDict IdMessage(const PeerID& peer, const std::string& version, bool with_name = true) {
    BencodedDict message;
    message.SetTextCStr("m", "id");
    message.SetString("peer", peer.bytes().data(), static_cast<ptrdiff_t>(peer.bytes().size()));
    if (with_name) message.SetStringObj("name", "device a");
    message.SetStringObj("v", version);
    return message;
  }

  const std::string secret_ = VavoSecret::GenerateReadWrite().value();
  std::shared_ptr<TransferSettings> global_settings_ = std::make_shared<TransferSettings>(nullptr);
  RunContext creator_{SettingsView(g_main_settings)};
  FakeTransferHost host_;
  ScopedLogMask mask_{0x8000};
  CaptureLog log_;
  // Streams reaching a device become connections of its recording callback
  // rather than of its transfer.
  bool record_incoming_ = false;
  SyncSide side_a_;
  SyncSide side_b_;
};

}  // namespace zuza
