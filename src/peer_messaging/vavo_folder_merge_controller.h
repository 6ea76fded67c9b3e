#pragma once
// VavoFolderMergeController: one merge of one folder with one peer, over one
// peer message connection. The master (the device that opened the
// connection) asks, the slave answers. Each received merge message goes
// through ProcessRemoteMessage, which checks the receiver's role, the
// peer's access and the folder's exclusive-merge state, runs the message's
// handler and leaves the answer, if any, in a dictionary that the owner
// sends. The controller keeps the merge's state between messages, records
// the error that ends a merge and leaves its results (remote entries
// received, the peer's piece availability, completion flags) for the owner.
//
// The root exchange ("get_root", "root"), the clock check, the shortcut of a
// remote hash found in the tree's history and the piece-availability
// exchange are handled here (vavo_folder_merge_controller_root.cc,
// _availability.cc), the access-list merge too (_acl.cc); the tree walk and
// the file exchange are the MergeTreeWalk's, which the controller owns and
// forwards to after its own checks.
//
// A merge ends when a call returns false, when a call leaves the reply
// without "m", or when the connection closes; the owner then reads the
// results and destroys the controller. Nothing of a merge outlives it: the
// hash history lives in the tree, the availability hashes in the peer
// record.
//
// Threads: the core message thread under the core lock; no lock of its own.
// Ownership: the owner (the merge connection) holds it. The files
// controller is held weakly and locked for each message; the tree belongs
// to it and is touched only while it is alive. The folder key, the access
// list and the settings are shared.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "entries/vavo_file_entry.h"
#include "identity/peer_id.h"
#include "peer_messaging/merge_tree_walk.h"
#include "platform/vavo_error.h"
#include "settings/settings_view.h"

namespace zuza {

class BaseACLEntry;
class BencodedDict;
class ConcurrentMergeController;
class FolderACL;
class FolderKey;
class JobActivityMonitor;
class PeerMessageConnection;
class TransferSettings;
class VavoFileEntryTree;
class VavoFilesController;
struct TreeState;

class VavoFolderMergeController {
 public:
  // What the folder transfer gives a new merge.
  struct Setup {
    std::shared_ptr<TransferSettings> settings;
    std::shared_ptr<VavoFilesController> files_controller;
    // The files controller's main tree, or its encrypted index when the
    // peer holds the folder encrypted (second_tree).
    VavoFileEntryTree* tree = nullptr;
    bool second_tree = false;
    bool master = false;
    std::shared_ptr<FolderKey> folder_key;
    std::string folder_path;
    // The peer record's last availability is older than
    // "request_availability_interval".
    bool availability_stale = false;
    // The peer's availability hash this device received in an earlier merge.
    ByteVector previous_availability_hash;
    uint32_t peer_version = 0;
    PeerID peer_id;
  };

  // main_settings gives the largest clock difference a merge accepts
  // (vavo_max_time_diff), read when the clocks are compared.
  VavoFolderMergeController(Setup setup, SettingsView main_settings);
  // Leaves the files controller's activity items.
  ~VavoFolderMergeController();
  VavoFolderMergeController(const VavoFolderMergeController&) = delete;
  VavoFolderMergeController& operator=(const VavoFolderMergeController&) = delete;

  // Forbids the peer the hash-history shortcut; set before the first message.
  void SetForceFullMerge(bool force) { force_full_merge_ = force; }

  // Master only, before any message: writes "get_root".
  void GenerateInitialRequest(BencodedDict& reply);
  // Handles one received merge message; the answer, if any, goes into reply
  // (passed empty). False ends the merge; what reply holds is still sent.
  // concurrent may be null: no exclusive-merge handling. connection may be
  // null (tests): the access check then refuses a folder with an access
  // list.
  bool ProcessRemoteMessage(const BencodedDict& message, BencodedDict& reply,
                            ConcurrentMergeController* concurrent, PeerMessageConnection* connection);

  // Results for the owner.
  // The remote versions received since the last call; the list is emptied.
  std::vector<VavoFileEntry> TakeReceivedEntries();
  uint32_t received_count() const;
  VAVO_ERROR error_code() const { return error_code_; }
  const std::string& error_message() const { return error_message_; }
  bool trees_equal() const { return trees_equal_; }
  bool have_pieces_received() const { return have_pieces_received_; }
  bool acl_merge_finished() const { return acl_merge_finished_; }
  const ByteVector& start_hash() const { return start_hash_; }
  const ByteVector& remote_hash() const { return remote_hash_; }
  const ByteVector& remote_bitlist() const { return remote_bitlist_; }
  bool master() const { return master_; }
  uint32_t peer_version() const { return peer_version_; }
  const PeerID& peer_id() const { return peer_id_; }
  // Seconds the peer's clock is behind this device's; empty until computed.
  std::optional<int32_t> time_difference() const { return time_difference_; }

 private:
  // What a handler may need of the call beyond the message.
  struct Call {
    ConcurrentMergeController* concurrent;
    PeerMessageConnection* connection;
  };
  using Handler = bool (VavoFolderMergeController::*)(const BencodedDict& message, BencodedDict& reply,
                                                      const Call& call);
  struct HandlerEntry;
  static const HandlerEntry* FindHandler(std::string_view name);

  // The line with the "MC[key] [peer]: " prefix, mask 64.
  void Log(const char* format, ...) const;
  void LogText(const char* text) const;

  // The checks (each logs why it fails).
  bool CheckMaster(const char* name) const;
  bool CheckSlave(const char* name) const;
  bool CheckAccess(const Call& call);
  static void MakeExclusive(const Call& call);

  // Errors. Each overwrites the one before.
  void SetError(VAVO_ERROR code, std::string message);
  // 301; name null when the message had no usable "m". Returns false.
  bool BadMessage(const char* name);
  // false for kBadMessage (301 set), else true.
  bool WalkResult(MergeReply result, const char* name);

  // Root exchange (vavo_folder_merge_controller_root.cc).
  bool OnGetRoot(const BencodedDict& message, BencodedDict& reply, const Call& call);
  bool OnRoot(const BencodedDict& message, BencodedDict& reply, const Call& call);
  void WriteGetRoot(BencodedDict& reply);
  void WriteAclHash(BencodedDict& reply) const;
  // The tree's hash, brought up to date, and recorded in its history.
  const ByteVector& RecordRootState();
  // Stores the difference when none is stored yet.
  void ComputeTimeDifference(int64_t later, int64_t earlier);
  // false (300 set) when the difference exceeds "vavo_max_time_diff".
  bool CheckTimeDifference();
  // The oldest state of the tree's history whose hash is the remote hash.
  const TreeState* FindRemoteState() const;
  // Offers the entries that changed since the state; true when a "files"
  // page was written.
  bool TryHistoryShortcut(const TreeState& state, BencodedDict& reply);

  // Piece availability (vavo_folder_merge_controller_availability.cc).
  bool OnGetHavePieces(const BencodedDict& message, BencodedDict& reply, const Call& call);
  bool OnHavePieces(const BencodedDict& message, BencodedDict& reply, const Call& call);
  // false (307 set) when the tree changed since the merge began.
  bool CheckTreeUnchanged(const char* what);

  // Access-list merge (vavo_folder_merge_controller_acl.cc).
  bool OnGetAclNodes(const BencodedDict& message, BencodedDict& reply, const Call& call);
  bool OnAclNodes(const BencodedDict& message, BencodedDict& reply, const Call& call);
  bool OnGetAclEntries(const BencodedDict& message, BencodedDict& reply, const Call& call);
  bool OnAclEntries(const BencodedDict& message, BencodedDict& reply, const Call& call);
  bool OnAclEntriesAccepted(const BencodedDict& message, BencodedDict& reply, const Call& call);
  void WriteAclEntries(BencodedDict& reply);

  // Tree walk and file exchange, forwarded.
  bool OnGetNodes(const BencodedDict& message, BencodedDict& reply, const Call& call);
  bool OnNodes(const BencodedDict& message, BencodedDict& reply, const Call& call);
  bool OnGetFiles(const BencodedDict& message, BencodedDict& reply, const Call& call);
  bool OnFiles(const BencodedDict& message, BencodedDict& reply, const Call& call);
  bool OnGetFilesNext(const BencodedDict& message, BencodedDict& reply, const Call& call);

  const std::shared_ptr<TransferSettings> settings_;
  const SettingsView main_settings_;
  const bool master_;
  VavoFileEntryTree* const tree_;
  const std::weak_ptr<VavoFilesController> files_controller_;
  ByteVector start_hash_;
  ByteVector remote_hash_;
  std::vector<std::shared_ptr<BaseACLEntry>> acl_entries_to_send_;
  const std::string folder_path_;
  std::optional<int32_t> time_difference_;
  const ByteVector previous_availability_hash_;
  bool availability_stale_;
  ByteVector remote_bitlist_;
  std::string error_message_;
  VAVO_ERROR error_code_ = VAVO_ERROR::SE_NO_ERROR;
  const std::shared_ptr<FolderKey> folder_key_;
  // Only for a certificate-managed folder.
  std::shared_ptr<FolderACL> acl_;
  const bool second_tree_;
  bool trees_equal_ = false;
  bool have_pieces_received_ = false;
  bool acl_merge_finished_ = false;
  bool force_full_merge_ = false;
  const uint32_t peer_version_;
  const PeerID peer_id_;
  size_t node_hash_size_ = 0;
  size_t availability_hash_size_ = 0;
  // Where the folder path was listed as a merge in progress; empty when it
  // was not.
  std::weak_ptr<JobActivityMonitor> activity_monitor_;
  MergeTreeWalk walk_;
};

}  // namespace zuza
