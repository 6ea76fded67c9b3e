#pragma once
// Two devices' folders for the merge controller's tests: a real files
// controller for each in a temporary folder (set up, trees empty), entries
// that the tests put into their trees, merge controllers over them, and a
// stand-in for the merge's owner that hands each reply straight to the
// other side's controller, collecting the entries each side receives.
//
// Everything runs on the test thread: the controllers use no thread of
// their own. The wall clock is a FakeClock, so both sides read the same
// seconds; "vavo_max_time_diff" is set per test and restored.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/localized_text_table.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/path_vector.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/peer_id.h"
#include "peer_messaging/concurrent_merge_controller.h"
#include "peer_messaging/peer_message_connection.h"
#include "peer_messaging/peer_message_connection_callback.h"
#include "peer_messaging/vavo_folder_merge_controller.h"
#include "peers/vavo_peer.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace zuza {

// A folder's concurrent merges with one other merge running beside the
// tested one: the other is closed exactly when some merge becomes the
// folder's exclusive one.
struct FolderMerges {
  FolderMerges(std::shared_ptr<TransferSettings> settings, std::shared_ptr<PeerMessageConnection> running)
      : controller(std::move(settings)), other(std::move(running)) {
    controller.AddActiveRequest(other);
  }

  bool went_exclusive() const { return other->callback() == nullptr; }

  ConcurrentMergeController controller;
  std::shared_ptr<PeerMessageConnection> other;
};

// One device's folder.
struct MergeDevice {
  std::shared_ptr<TransferSettings> settings;
  std::shared_ptr<VavoFilesController> files;
  PeerID id;
  // The device's own main settings record, which its merges read; a fresh
  // record holds zeros, so the clock check is off until a test sets it.
  std::shared_ptr<MainSettings> main_settings = std::make_shared<MainSettings>();

  VavoFileEntryTree& tree() const { return files->GetTree(); }
};

// A controller of `device` merging with `peer` (the folder key defaults to
// the device's).
inline std::unique_ptr<VavoFolderMergeController> MakeMergeController(
    const MergeDevice& device, const MergeDevice& peer, bool master, uint32_t peer_version,
    std::shared_ptr<FolderKey> key = nullptr, bool availability_stale = false,
    ByteVector previous_availability_hash = {}) {
  VavoFolderMergeController::Setup setup;
  setup.settings = device.settings;
  setup.files_controller = device.files;
  setup.tree = &device.files->GetTree();
  setup.master = master;
  setup.folder_key = key ? std::move(key) : device.files->GetFolderKey();
  setup.folder_path = device.files->GetRootPath();
  setup.availability_stale = availability_stale;
  setup.previous_availability_hash = std::move(previous_availability_hash);
  setup.peer_version = peer_version;
  setup.peer_id = peer.id;
  return std::make_unique<VavoFolderMergeController>(std::move(setup), SettingsView(*device.main_settings));
}

// What a merge run between two controllers showed.
struct MergeRun {
  // The "m" of every message, in the order sent, and the messages.
  std::vector<std::string> names;
  std::vector<BencodedDict> messages;
  // The side whose call returned false; nullptr when the run ended by an
  // empty reply.
  const VavoFolderMergeController* failed = nullptr;
  // Entries each side received (the owner takes them after every message).
  std::vector<VavoFileEntry> master_received;
  std::vector<VavoFileEntry> slave_received;
};

// What one side of a merge run is given with each message: the folder's
// exclusive-merge bookkeeping, and the connection the message came on.
struct MergeSide {
  ConcurrentMergeController* gate = nullptr;
  PeerMessageConnection* connection = nullptr;
};

// An owner that ignores what its connections report: the tests hand the
// messages to the controllers themselves.
class NullMessageCallback final : public PeerMessageConnectionCallback {
 public:
  void OnPeerMessage(PeerMessageConnection*, const BencodedDict&) override {}
};

class MergeControllerTest : public testing::Test {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  // Versions on either side of the paged node requests.
  static constexpr uint32_t kNewPeer = 0x02070000;
  static constexpr uint32_t kOldPeer = 0x0206FFFF;

  MergeControllerTest() {
    LocalizedTextTable::BuildDefaultStrings();
    a_ = MakeDevice("a", PeerOf(0xA1));
    b_ = MakeDevice("b", PeerOf(0xB2));
    for (MergeDevice* device : {&a_, &b_}) device->main_settings->vavo_max_time_diff.store(600);
  }

  MergeDevice MakeDevice(const std::string& name, const PeerID& id) {
    MergeDevice device;
    device.settings = MakeTestFolderSettings();
    device.files = MakeTestFilesController(device.settings, dir_.MakeDirs(name));
    device.id = id;
    return device;
  }

  // An entry of the owner, stamped with otime, at a "/"-separated path
  // whose parents exist.
  static VavoFileEntry* AddEntry(MergeDevice& device, const std::string& path, const PeerID& owner,
                                 int64_t otime, EntryType type = EntryType::kFile) {
    VavoFileEntry entry;
    entry.state = EntryState::kCreated;
    entry.type = type;
    entry.owner = owner;
    entry.GetOrCreateLocation().path = PathVector(path);
    entry.StampOtime(otime);
    return device.tree().AddEntry(entry);
  }

  // The same entries in both trees: /docs, /docs/a, /b.
  void AddCommonEntries() {
    for (MergeDevice* device : {&a_, &b_}) {
      AddEntry(*device, "docs", a_.id, 1, EntryType::kFolder);
      AddEntry(*device, "docs/a", a_.id, 2);
      AddEntry(*device, "b", b_.id, 3);
    }
  }

  // A controller of `device` merging with `peer`.
  static std::unique_ptr<VavoFolderMergeController> MakeController(
      const MergeDevice& device, const MergeDevice& peer, bool master, uint32_t peer_version = kNewPeer,
      std::shared_ptr<FolderKey> key = nullptr, bool availability_stale = false,
      ByteVector previous_availability_hash = {}) {
    return MakeMergeController(device, peer, master, peer_version, std::move(key), availability_stale,
                               std::move(previous_availability_hash));
  }

  // The owner's part: the master's first request, then every reply to the
  // other side, until a call returns false or writes nothing. Bounded.
  static MergeRun RunMerge(VavoFolderMergeController& master, VavoFolderMergeController& slave,
                           MergeSide master_side = MergeSide(), MergeSide slave_side = MergeSide()) {
    MergeRun run;
    BencodedDict message;
    master.GenerateInitialRequest(message);
    VavoFolderMergeController* receiver = &slave;
    for (int step = 0; step < 200 && message.Find("m"); ++step) {
      run.names.push_back(message.GetString("m"));
      run.messages.push_back(message);
      BencodedDict reply;
      const MergeSide& side = receiver == &slave ? slave_side : master_side;
      const bool go_on = receiver->ProcessRemoteMessage(message, reply, side.gate, side.connection);
      std::vector<VavoFileEntry> received = receiver->TakeReceivedEntries();
      std::vector<VavoFileEntry>& into = receiver == &slave ? run.slave_received : run.master_received;
      for (VavoFileEntry& entry : received) into.push_back(std::move(entry));
      if (!go_on) {
        run.failed = receiver;
        // What the failing side wrote still goes out.
        if (reply.Find("m")) {
          run.names.push_back(reply.GetString("m"));
          run.messages.push_back(std::move(reply));
        }
        return run;
      }
      message = std::move(reply);
      receiver = receiver == &slave ? &master : &slave;
    }
    EXPECT_FALSE(message.Find("m")) << "the merge did not end";
    return run;
  }

  // One message to a controller; returns the call's result.
  static bool Deliver(VavoFolderMergeController& controller, const BencodedDict& message, BencodedDict& reply,
                      ConcurrentMergeController* gate = nullptr,
                      PeerMessageConnection* connection = nullptr) {
    return controller.ProcessRemoteMessage(message, reply, gate, connection);
  }

  // A merge connection from the peer, whose record carries the peer's user
  // id (what the access check asks the access list about). Never opened.
  std::shared_ptr<PeerMessageConnection> MakeConnection(const MergeDevice& device, const MergeDevice& peer,
                                                        const ByteVector& user_id) {
    auto record =
        std::make_shared<VavoPeer>(device.settings, peer.id, 0, nullptr, SettingsView(g_main_settings));
    record->UpdateFound(SockAddr(), TRANSPORT::INPROC, kNewPeer, user_id, false);
    return std::make_shared<PeerMessageConnection>(record, &null_callback_, "merge");
  }

  // The device's concurrent merges, one of them running already.
  std::unique_ptr<FolderMerges> MakeFolderMerges(const MergeDevice& device) {
    return std::make_unique<FolderMerges>(device.settings, MakeConnection(device, device, ByteVector()));
  }

  static BencodedDict Named(const char* name) {
    BencodedDict message;
    message.SetTextCStr("m", name);
    return message;
  }

  NullMessageCallback null_callback_;
  FakeClock clock_;
  TempDir dir_;
  MergeDevice a_;
  MergeDevice b_;
};

}  // namespace zuza
