// The merge controller's object, its dispatch of received messages with
// their checks, its errors and log lines.

#include "peer_messaging/vavo_folder_merge_controller.h"

#include <cstdarg>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "base/strfmt.h"
#include "base/string.h"
#include "codec/benc_dict.h"
#include "crypto/hash.h"
#include "entries/vavo_file_entry_tree.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_acl.h"
#include "identity/folder_key.h"
#include "identity/managed_folder_key.h"
#include "jobs/job_activity_monitor.h"
#include "jobs/worker_job.h"
#include "peer_messaging/concurrent_merge_controller.h"
#include "peer_messaging/peer_message_connection.h"
#include "peers/vavo_peer.h"

namespace zuza {

namespace {

constexpr uint32_t kMergeLogCategory = 64;

// The checks of a handler, run in this order.
enum CheckBits : uint32_t {
  kNoChecks = 0,
  kMaster = 1,
  kSlave = 2,
  kAccess = 4,
  kExclusive = 8,
};

size_t DigestSize(const std::unique_ptr<BaseHash>& hasher) {
  return hasher ? static_cast<size_t>(hasher->DigestSize()) : 0;
}

std::shared_ptr<FolderACL> AccessListOf(const std::shared_ptr<FolderKey>& key) {
  if (!key || !key->IsManaged()) return nullptr;
  return static_cast<const ManagedFolderKey&>(*key).GetACL();
}

}  // namespace

struct VavoFolderMergeController::HandlerEntry {
  std::string_view name;
  uint32_t checks;
  Handler handler;
};

const VavoFolderMergeController::HandlerEntry* VavoFolderMergeController::FindHandler(std::string_view name) {
  // "acl_entries" makes its merge exclusive itself, once it knows the
  // entries will be taken: a refused list must not close the folder's
  // other merges.
  static const HandlerEntry kHandlers[] = {
      {"get_acl_nodes", kNoChecks, &VavoFolderMergeController::OnGetAclNodes},
      {"acl_nodes", kMaster, &VavoFolderMergeController::OnAclNodes},
      {"get_acl_entries", kSlave, &VavoFolderMergeController::OnGetAclEntries},
      {"acl_entries", kNoChecks, &VavoFolderMergeController::OnAclEntries},
      {"acl_entries_accepted", kMaster, &VavoFolderMergeController::OnAclEntriesAccepted},
      {"get_root", kSlave, &VavoFolderMergeController::OnGetRoot},
      {"root", kMaster, &VavoFolderMergeController::OnRoot},
      {"get_nodes", kSlave | kAccess, &VavoFolderMergeController::OnGetNodes},
      {"nodes", kMaster | kAccess, &VavoFolderMergeController::OnNodes},
      {"get_files", kSlave | kAccess, &VavoFolderMergeController::OnGetFiles},
      {"files", kAccess | kExclusive, &VavoFolderMergeController::OnFiles},
      {"get_have_pieces", kSlave | kAccess, &VavoFolderMergeController::OnGetHavePieces},
      {"have_pieces", kAccess, &VavoFolderMergeController::OnHavePieces},
      {"get_files_next", kAccess, &VavoFolderMergeController::OnGetFilesNext},
  };
  for (const HandlerEntry& entry : kHandlers) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

VavoFolderMergeController::VavoFolderMergeController(Setup setup, SettingsView main_settings)
    : settings_(std::move(setup.settings)),
      main_settings_(main_settings),
      master_(setup.master),
      tree_(setup.tree),
      files_controller_(setup.files_controller),
      folder_path_(std::move(setup.folder_path)),
      previous_availability_hash_(std::move(setup.previous_availability_hash)),
      availability_stale_(setup.availability_stale),
      folder_key_(std::move(setup.folder_key)),
      acl_(AccessListOf(folder_key_)),
      second_tree_(setup.second_tree),
      peer_version_(setup.peer_version),
      peer_id_(setup.peer_id),
      node_hash_size_(tree_ ? DigestSize(tree_->GetHashProvider().NewTreeHasher()) : 0),
      availability_hash_size_(tree_ ? DigestSize(tree_->GetHashProvider().NewHavePiecesHasher()) : 0),
      walk_(MergeWalkContext{tree_, second_tree_, folder_key_, peer_version_, node_hash_size_, settings_,
                             std::make_shared<const std::string>(folder_path_), files_controller_, [this](const char* text) { LogText(text); }}) {
  FATAL_ASSERT(tree_ != nullptr);
  start_hash_ = tree_->GetTreeHash();
  if (setup.files_controller) {
    std::shared_ptr<JobActivityMonitor> monitor = setup.files_controller->GetActivityMonitor();
    if (monitor) {
      monitor->AddActivityItem(Worker::Job::kMergingTree, folder_path_);
      activity_monitor_ = monitor;
    }
  }
}

VavoFolderMergeController::~VavoFolderMergeController() {
  // Through the monitor itself: the files controller may be gone by now,
  // and the item must not stay behind when it is.
  if (std::shared_ptr<JobActivityMonitor> monitor = activity_monitor_.lock()) {
    monitor->RemoveActivityItem(Worker::Job::kMergingTree, folder_path_);
  }
}

void VavoFolderMergeController::Log(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  const std::string text = VFormatString(format, args);
  va_end(args);
  LogText(text.c_str());
}

void VavoFolderMergeController::LogText(const char* text) const {
  const StringSerializable* key = folder_key_.get();
  if (!key) key = &FolderKey::LogStub::Instance();
  LogMasked(kMergeLogCategory, "MC[%O] [%04X]: %s", key, peer_id_.ShortId(), text);
}

void VavoFolderMergeController::SetError(VAVO_ERROR code, std::string message) {
  error_code_ = code;
  error_message_ = std::move(message);
}

bool VavoFolderMergeController::BadMessage(const char* name) {
  SetError(VAVO_ERROR::SE_MC_INVALID_MESSAGE, name ? FormatString("Failed to process message '%S'.", name)
                                                   : std::string("Invalid message got from remote."));
  Log("bad '%S' message", name ? name : "");
  return false;
}

bool VavoFolderMergeController::WalkResult(MergeReply result, const char* name) {
  if (result == MergeReply::kBadMessage) return BadMessage(name);
  return true;
}

std::vector<VavoFileEntry> VavoFolderMergeController::TakeReceivedEntries() {
  return walk_.TakeReceivedEntries();
}

uint32_t VavoFolderMergeController::received_count() const {
  return walk_.received_count();
}

bool VavoFolderMergeController::ProcessRemoteMessage(const BencodedDict& message, BencodedDict& reply,
                                                     ConcurrentMergeController* concurrent,
                                                     PeerMessageConnection* connection) {
  const std::shared_ptr<VavoFilesController> files_controller = files_controller_.lock();
  if (!files_controller || files_controller->IsStopped()) {
    SetError(VAVO_ERROR::SE_MC_HASH_CHANGED_DURING_MERGE,
             "Failed process message. Hash was changed during merge");
    return false;
  }

  const BencEntity* name_entity = message.Find("m");
  size_t name_length = 0;
  const char* name_bytes =
      name_entity && name_entity->IsString() ? name_entity->GetStringPtr(&name_length) : nullptr;
  if (!name_bytes || name_length == 0) return BadMessage(nullptr);
  // The name as text for the log lines and the error; a name holding a NUL
  // byte matches no handler.
  const std::string name(name_bytes, name_length);

  const HandlerEntry* entry = FindHandler(name);
  if (!entry) {
    SetError(VAVO_ERROR::SE_MC_INVALID_MESSAGE, "Invalid message got from remote.");
    Log("got unknown message '%s'", CutText(name, kMaxLoggedPeerTextBytes).c_str());
    LogAssertFailed("core/VavoFolderMergeController", __LINE__);
    return false;
  }

  const Call call{concurrent, connection};
  if ((entry->checks & kMaster) && !CheckMaster(name.c_str())) return false;
  if ((entry->checks & kSlave) && !CheckSlave(name.c_str())) return false;
  if ((entry->checks & kAccess) && !CheckAccess(call)) return false;
  if (entry->checks & kExclusive) MakeExclusive(call);
  return (this->*entry->handler)(message, reply, call);
}

bool VavoFolderMergeController::CheckMaster(const char* name) const {
  if (master_) return true;
  Log("must be merge master for %s", name);
  return false;
}

bool VavoFolderMergeController::CheckSlave(const char* name) const {
  if (!master_) return true;
  Log("must be merge slave for %s", name);
  return false;
}

bool VavoFolderMergeController::CheckAccess(const Call& call) {
  if (!acl_) return true;
  // A folder with an access list admits only a peer whose user it knows: a
  // message that comes without its connection has no user to check.
  const VavoPeer* peer = call.connection ? call.connection->peer().get() : nullptr;
  if (peer && acl_->IsAccessGranted(peer->GetUserId())) return true;
  SetError(VAVO_ERROR::SE_MC_INVALID_ACL, "Failed to verify access permissions for remote user.");
  Log("failed to verify access permissions for remote user, aborting");
  Log("failed to verify remote user");
  return false;
}

void VavoFolderMergeController::MakeExclusive(const Call& call) {
  if (!call.concurrent || !call.connection) return;
  call.concurrent->SetExclusiveMerge(call.connection->shared_from_this());
}

bool VavoFolderMergeController::OnGetNodes(const BencodedDict& message, BencodedDict& reply, const Call&) {
  return WalkResult(walk_.OnGetNodes(message, &reply), "get_nodes");
}

bool VavoFolderMergeController::OnNodes(const BencodedDict& message, BencodedDict& reply, const Call&) {
  return WalkResult(walk_.OnNodes(message, &reply), "nodes");
}

bool VavoFolderMergeController::OnGetFiles(const BencodedDict& message, BencodedDict& reply, const Call&) {
  return WalkResult(walk_.OnGetFiles(message, &reply), "get_files");
}

bool VavoFolderMergeController::OnFiles(const BencodedDict& message, BencodedDict& reply, const Call&) {
  return WalkResult(walk_.OnFiles(message, &reply), "files");
}

bool VavoFolderMergeController::OnGetFilesNext(const BencodedDict&, BencodedDict& reply, const Call&) {
  return WalkResult(walk_.OnGetFilesNext(&reply), "get_files_next");
}

}  // namespace zuza
