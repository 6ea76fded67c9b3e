#include "webui/folder_description.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "discovery/tunnel_connection.h"
#include "discovery/vavo_discovery.h"
#include "files_controller/vavo_files_controller.h"
#include "folder_users/folder_users_controller.h"
#include "identity/acl_entry.h"
#include "identity/folder_key.h"
#include "identity/peer_id.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "manager/vavo_manager.h"
#include "peers/vavo_peer.h"
#include "platform/vavo_error.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_size_stats.h"
#include "transfer/folder_state.h"
#include "transfer/peer_stats.h"
#include "transfer/transfer_counters.h"

namespace zuza {

namespace {

// Peer error codes the web UI shows with the peer.
constexpr int32_t kFirstPeerError = 1;
constexpr int32_t kLastPeerError = 300;

void AddCounter(BencodedDict& out, const char* files_key, const char* size_key, const FolderSizeCounter& counter) {
  out.SetInt(files_key, static_cast<int32_t>(counter.GetFiles()));
  out.SetInt64(size_key, static_cast<int64_t>(counter.GetSize()));
}

// A device this folder knows: connected now, or seen before.
bool IsListedPeer(const VavoPeer& peer) {
  return peer.IsReachable() || peer.GetLastSeen() != 0;
}

// The members of a certificate-managed folder; revoked ones are left out.
// The folder-level "access" is this device's identity's, where it is a
// member: on a local folder an owner shows as what the key lets it do.
void AddUsers(const BaseTransfer& transfer, const FolderUsersController& users, BencodedDict& out) {
  const VavoManager* manager = GetVavoManager();
  const std::shared_ptr<UserIdentity> own = manager ? manager->GetUserIdentity() : nullptr;
  BencodedList* list = out.AddList("users");
  std::optional<FolderAccessType> own_access;
  for (const std::shared_ptr<FolderUser>& user : users.GetUsers()) {
    const FolderAccessType access = user->GetAccessType();
    if (access == FolderAccessType::kNotValid) continue;
    const std::shared_ptr<AccessACLEntry>& entry = user->GetAccessEntry();
    const std::shared_ptr<UserIdentity> identity = entry ? entry->GetIdentity() : nullptr;
    BencodedDict* dict = list->AddDict();
    dict->SetText("id", identity ? identity->GetIdBase32() : std::string());
    dict->SetInt("access", static_cast<int32_t>(access));
    dict->SetText("name", identity ? identity->GetName() : std::string());
    if (own && identity && !own_access && identity->GetId() == own->GetId()) own_access = access;
  }
  if (!own_access) return;
  int32_t access = static_cast<int32_t>(*own_access);
  if (*own_access == FolderAccessType::kOwner && transfer.IsLocalVavo()) {
    access = static_cast<int32_t>(out.GetBool("iswritable") ? FolderAccessType::kReadWrite : FolderAccessType::kReadOnly);
  }
  out.SetInt("access", access);
}

// A peer that presents an identity is shown only while it is a valid
// member of a folder with a user list.
bool IsShownMember(const VavoPeer& peer, const FolderUsersController* users) {
  if (!users || peer.GetUserId().empty()) return true;
  const std::shared_ptr<FolderUser> user = users->FindUser(peer.GetUserId());
  return user && user->GetAccessType() != FolderAccessType::kNotValid;
}

// Where the device is or was last: "name" is its device name once the
// device has told it, so the address needs a key of its own. Empty when the
// device was never reached.
std::string PeerAddressText(const VavoPeer& peer) {
  const SockAddr& address = peer.IsReachable() ? peer.GetCurrentAddress() : peer.GetLastAddress();
  return address.port != 0 ? FormatString("%A", &address) : std::string();
}

void AddPeer(const BaseTransfer& transfer, const VavoPeer& peer, BencodedList& peers) {
  const bool online = peer.IsReachable();
  BencodedDict* out = peers.AddDict();
  out->SetBool("direct", !online || peer.GetTransport() != TRANSPORT::RELAY);
  out->SetText("name", peer.GetAddressString());
  out->SetText("address", PeerAddressText(peer));
  const TunnelConnection* tunnel = FindPeerTunnel(transfer, peer);
  out->SetInt("connection_type", tunnel ? tunnel->GetConnectionType() : 0);
  out->SetBool("isonline", online);
  out->SetInt64("updiff", static_cast<int64_t>(peer.GetUploadDifference()));
  out->SetInt64("downdiff", static_cast<int64_t>(peer.GetDownloadDifference()));
  const BaseTransfer::ConnectionSpeeds speeds = transfer.GetPeerSpeeds(peer);
  out->SetInt64("up_speed", speeds.up);
  out->SetInt64("down_speed", speeds.down);
  const PeerStats* stats = transfer.FindPeerStats(peer.GetPeerID());
  out->SetInt64("upfiles", stats ? stats->files_to_give : 0);
  out->SetInt64("downfiles", stats ? stats->files_to_take : 0);
  out->SetInt64("has_files", stats ? stats->files_in_sync : 0);
  out->SetInt64("has_files_size", stats ? static_cast<int64_t>(stats->bytes_in_sync) : 0);
  out->SetText("id", peer.GetPeerID().Format());
  out->SetText("userid", peer.GetUserIdBase32());
  out->SetInt64("lastsynctime", peer.GetLastSyncTime());
  if (!online) out->SetInt64("lastseentime", static_cast<int64_t>(peer.GetLastSeen()));
  out->SetInt64("lastsenttime", static_cast<int64_t>(peer.GetLastDataSent()));
  out->SetInt64("lastreceivedtime", static_cast<int64_t>(peer.GetLastDataRecv()));
  const int32_t error = static_cast<int32_t>(peer.GetLastError());
  if (error >= kFirstPeerError && error <= kLastPeerError) {
    out->SetInt("error", error);
    out->SetText("error_str", GetVavoErrorText(peer.GetLastError()));
  }
}

}  // namespace

const TunnelConnection* FindPeerTunnel(const BaseTransfer& transfer, const VavoPeer& peer) {
  const VavoDiscovery* discovery = transfer.GetDiscovery();
  return discovery ? discovery->GetPeerTunnel(peer.GetPeerID()) : nullptr;
}

bool IsIndexing(const VavoFilesController& files) {
  return !files.IsQueueIdle() || files.GetRunningJobCount() > 0 || files.IsPeriodicScanRunning() ||
         files.IsUserScanRunning();
}

void AddSecretDescription(const VavoSecret& secret, BencodedDict& out) {
  out.SetText("secret", secret.GetText());
  out.SetInt64("secrettype", static_cast<int64_t>(secret.GetType()));
  if (secret.GetType() == SecretType::kReadWrite) out.SetText("readonlysecret", secret.GetReadOnlyText());
  const bool can_encrypt = secret.SupportsEncryption();
  out.SetBool("canencrypt", can_encrypt);
  if (can_encrypt) out.SetText("encryptedsecret", secret.GetEncryptionText());
}

void AddKeySecretDescription(const FolderKey& key, BencodedDict& out) {
  if (key.IsManaged()) return;
  if (const std::shared_ptr<VavoSecret> secret = key.GetSecret()) AddSecretDescription(*secret, out);
}

void AddTransferProgress(const BaseTransfer& transfer, BencodedDict& out) {
  const TransferCounters& counters = transfer.GetCounters();
  out.SetInt64("up_speed", counters.upload_speed);
  out.SetInt64("down_speed", counters.download_speed);
  out.SetInt64("up_status", transfer.GetUploadProgress());
  out.SetInt64("down_status", transfer.GetDownloadProgress());
  out.SetInt64("up_eta", static_cast<int64_t>(counters.upload_eta));
  out.SetInt64("down_eta", static_cast<int64_t>(counters.download_eta));
}

void BuildFolderDescription(BaseTransfer& transfer, BencodedDict& out) {
  const std::shared_ptr<FolderKey>& key = transfer.GetKey();
  const std::shared_ptr<VavoFilesController>& files = transfer.GetFilesController();
  FolderState& state = *transfer.GetFolderState();

  out.SetText("id", std::to_string(transfer.GetId()));
  if (key) {
    AddKeySecretDescription(*key, out);
    out.SetText("share_id", key->GetKeyIdHex());
  }
  out.SetInt("status", static_cast<int32_t>(transfer.GetTransferStatus()));
  out.SetBool("is_owner", transfer.IsOwner());
  out.SetInt("error", static_cast<int32_t>(state.GetLastErrorCode()));
  out.SetBool("indexing", transfer.IsBusy() && files && IsIndexing(*files));
  out.SetBool("rescanning", files && files->IsUserScanRunning());
  out.SetBool("has_key", key && !key->GetKeyId().empty());

  AddTransferProgress(transfer, out);
  const TransferCounters& counters = transfer.GetCounters();
  // The bytes the folder has received and sent in all, kept across runs.
  out.SetInt64("down_transferred", static_cast<int64_t>(counters.down_transferred));
  out.SetInt64("up_transferred", static_cast<int64_t>(counters.up_transferred));
  out.SetBool("paused", state.IsPausedBy(FolderState::kAnyPauseReason));
  out.SetBool("stopped", state.IsStopped());
  if (files) {
    out.SetBool("loading", !files->IsDbLoaded());
    out.SetBool("remoteindexing", files->IsRemoteIndexing());
    out.SetInt64("locked_files", files->GetLockedEntries());
  }
  out.SetInt64("date_added", transfer.GetDateAdded());

  const FolderSizeStats& size = transfer.GetSizeStats();
  AddCounter(out, "tree_files", "tree_size", size.TreeSize());
  AddCounter(out, "files", "size", size.TotalFolderSize());
  out.SetInt64("local_files", size.PayloadSizeOnDisk().GetFiles());
  out.SetInt64("local_size", static_cast<int64_t>(size.PayloadSizeOnDisk().GetSize()));
  AddCounter(out, "ondisk_files", "ondisk_size", size.CurrentSizeOnDisk());
  int32_t queued_files = 0;
  int64_t queued_size = 0;
  if (files) {
    // What is wanted and not yet fully present; never below 0 while the
    // counters catch up with each other.
    queued_files = static_cast<int32_t>(std::max<int64_t>(
        0, int64_t{size.SelectedSizeOnPeer().GetFiles()} - int64_t{size.PayloadSizeOnDisk().GetFiles()}));
    queued_size = std::max<int64_t>(0, static_cast<int64_t>(size.SelectedSizeOnPeer().GetSize()) -
                                           static_cast<int64_t>(size.PayloadSizeOnDisk().GetSize()));
  }
  out.SetInt("queue_download_files", queued_files);
  out.SetInt64("queue_download_size", queued_size);
  out.SetInt("queue_upload_files", 0);
  out.SetInt64("queue_upload_size", 0);
  out.SetBool("iswritable", key && key->IsReadWrite());
  state.ListErrors(*out.AddList("errors"));
  state.ListWarnings(*out.AddList("warnings"), false, false);

  const std::shared_ptr<FolderUsersController> users = transfer.CreateUsersController();
  BencodedList* peers = out.AddList("peers");
  int32_t online = 0;
  uint64_t latest_sync = 0;
  uint64_t earliest_sync = 0;
  for (const std::shared_ptr<VavoPeer>& peer : transfer.GetPeers()) {
    if (!peer || !IsListedPeer(*peer) || !IsShownMember(*peer, users.get())) continue;
    AddPeer(transfer, *peer, *peers);
    if (peer->IsReachable()) ++online;
    const uint64_t completed = peer->GetLastVavoCompleted();
    latest_sync = std::max(latest_sync, completed);
    if (completed != 0 && (earliest_sync == 0 || completed < earliest_sync)) earliest_sync = completed;
  }
  out.SetInt("onlinepeerscount", online);
  out.SetInt64("totallastsynccompleted", static_cast<int64_t>(latest_sync));
  out.SetInt64("firstsynccompleted", static_cast<int64_t>(earliest_sync));
  if (users) AddUsers(transfer, *users, out);
}

}  // namespace zuza
