// BaseTransfer's state notification and the start of a state sync: the
// bodies of a peer record's state task, the connect event of the transfer's
// outgoing message connections, the "id" message and the merge controller a
// sync runs. The messages received are handled in
// base_transfer_state_sync_messages.cc, the end of an exchange in
// base_transfer_state_sync_finish.cc.
//
// Everything here runs on the core message thread under the core lock. The
// record's sync and notify connections are set before the connection is
// opened, so a stream that connects at once already finds itself there.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/bytevector.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "core/tag_map.h"
#include "discovery/tunnelled_socket_opener.h"
#include "discovery/vavo_discovery.h"
#include "entries/vavo_encrypted_file_tree.h"
#include "entries/vavo_file_entry_tree.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "identity/peer_id.h"
#include "identity/vavo_secret.h"
#include "peer_messaging/peer_message_connection.h"
#include "peer_messaging/vavo_folder_merge_controller.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "transfer/base_transfer.h"
#include "transfer/state_sync_hashes.h"
#include "transfer/transfer_host.h"

namespace zuza {

namespace {

// What this device says it runs in its "id" message.
constexpr const char* kIdVersionText = "3.1.2";

}  // namespace

TunnelledSocketOpener* BaseTransfer::GetMessageOpener() const {
  return discovery_.get();
}

bool BaseTransfer::SendStateNotifyToPeer(const std::shared_ptr<VavoPeer>& peer) {
  ZUZA_DCHECK_CORE_LOCKED();
  TunnelledSocketOpener* const opener = GetMessageOpener();
  if (!opener || !files_controller_ || !files_controller_->IsInitialized() || !peer) return true;
  const unsigned short_id = peer->GetPeerID().ShortId();
  if (const std::shared_ptr<PeerMessageConnection>& pending = peer->GetOtherMessageConnection()) {
    LogMaskedStrict(kLogCore, "SF[%O] [%04X]: SendStateNotifyToPeer - already pending request [%p]",
                    &GetLogKey(), short_id, static_cast<const void*>(pending.get()));
    return false;
  }
  if (peer->GetCurrentAddress().port == 0) return true;
  if (files_controller_->GetAccessError(false) != VAVO_ERROR::SE_NO_ERROR) {
    LogMaskedStrict(kLogCore, "SF[%O] [%04X]: SendStateNotifyToPeer - blocked by an error on FC",
                    &GetLogKey(), short_id);
    return true;
  }
  if (ShouldPrioritizeInitialIndexing()) {
    LogMaskedStrict(kLogCore, "SF[%O] [%04X]: SendStateNotifyToPeer - blocked by initial indexing policy",
                    &GetLogKey(), short_id);
    return true;
  }
  const ByteVector root = CurrentRootHash();
  const ByteVector pieces = files_controller_->GetTree().GetPeerAvailability(peer->GetVersion());
  LogMaskedStrict(kLogCore, "SF[%O] [%04X]: Going to send state notify to peer %A - root:%O pieces:%O",
                  &GetLogKey(), short_id, &peer->GetCurrentAddress(), &root, &pieces);
  auto connection = std::make_shared<PeerMessageConnection>(peer, this, "state notify");
  peer->SetOtherMessageConnection(connection);
  if (!connection->Open(*opener, nullptr)) {
    peer->SetOtherMessageConnection(nullptr);
    LogMaskedStrict(kLogCore, "SF[%O] [%04X]: SendStateNotifyToPeer - can't create outgoing req",
                    &GetLogKey(), short_id);
  }
  return true;
}

bool BaseTransfer::IsApplyingMerge() const {
  return !files_controller_->GetRemoteBatches().empty() || files_controller_->file_entry_jobs != 0;
}

bool BaseTransfer::VavoStateWithPeer(const std::shared_ptr<VavoPeer>& peer) {
  ZUZA_DCHECK_CORE_LOCKED();
  TunnelledSocketOpener* const opener = GetMessageOpener();
  if (!opener) {
    LogMaskedStrict(kLogCore, "SF[%O]: %S - discovery is disabled", &GetLogKey(), "VavoStateWithPeer");
    return true;
  }
  if (!files_controller_) return true;
  if (!peer) return false;
  const unsigned short_id = peer->GetPeerID().ShortId();
  if (const std::shared_ptr<PeerMessageConnection>& pending = peer->GetMessageConnection()) {
    LogMaskedStrict(kLogCore, "SF[%O] [%04X]: VavoStateWithPeer - already pending request [%p]", &GetLogKey(),
                    short_id, static_cast<const void*>(pending.get()));
    return false;
  }
  if (peer->GetCurrentAddress().port == 0) {
    LogMaskedStrict(kLogCore, "SF[%O] [%04X]: VavoStateWithPeer - no valid addr", &GetLogKey(), short_id);
    return true;
  }
  if (!concurrent_merges_.CanStartMerge()) {
    LogMaskedStrict(kLogCore, "SF[%O] [%04X]: VavoStateWithPeer - waiting concurrent merge", &GetLogKey(),
                    short_id);
    return false;
  }
  if (!files_controller_->IsInitialized()) {
    LogMaskedStrict(kLogCore, "SF[%O] [%04X]: VavoStateWithPeer - waiting for fc to load", &GetLogKey(),
                    short_id);
    return false;
  }
  if (IsApplyingMerge()) {
    LogMaskedStrict(kLogCore, "SF[%O] [%04X]: VavoStateWithPeer - waiting for previous merge to complete",
                    &GetLogKey(), short_id);
    return false;
  }
  if (files_controller_->GetAccessError(false) != VAVO_ERROR::SE_NO_ERROR) {
    LogMaskedStrict(kLogCore, "SF[%O] [%04X]: VavoStateWithPeer - blocked by an error on FC", &GetLogKey(),
                    short_id);
    return true;
  }
  if (ShouldPrioritizeInitialIndexing()) {
    LogMaskedStrict(kLogCore, "SF[%O] [%04X]: VavoStateWithPeer - blocked by initial indexing policy",
                    &GetLogKey(), short_id);
    return true;
  }
  LogMaskedStrict(kLogCore, "SF[%O] [%04X]: Going to sync state with peer %A", &GetLogKey(), short_id,
                  &peer->GetCurrentAddress());
  auto connection = std::make_shared<PeerMessageConnection>(peer, this, "outgoing merge");
  peer->SetMessageConnection(connection);
  if (!connection->Open(*opener, nullptr)) {
    peer->SetMessageConnection(nullptr);
    LogMaskedStrict(kLogCore, "SF[%O] [%04X]: VavoStateWithPeer - can't create outgoing req", &GetLogKey(),
                    short_id);
    return false;
  }
  peer->SetLastSyncTime(CachedNowSeconds.load());
  peer->AddMessageConnection(connection);
  concurrent_merges_.AddActiveRequest(connection);
  LogMaskedStrict(kLogCore, "SF[%O] [%04X]: ConecurrentMergeController has started request[%p] processing",
                  &GetLogKey(), short_id, static_cast<const void*>(connection.get()));
  return true;
}

void BaseTransfer::OnPeerMessageConnected(PeerMessageConnection* connection) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::shared_ptr<PeerMessageConnection> self = connection->shared_from_this();
  const std::shared_ptr<VavoPeer> peer = connection->peer();
  if (!files_controller_ || !files_controller_->IsInitialized() || !peer) {
    connection->Close();
    return;
  }
  const unsigned short_id = peer->GetPeerID().ShortId();
  LogMaskedStrict(kLogCore, "SF[%O] [%04X]: connected", &GetLogKey(), short_id);
  if (peer->GetOtherMessageConnection().get() == connection) {
    BencodedDict message;
    message.SetTextCStr("m", "state_notify");
    const ByteVector root = CurrentRootHash();
    message.SetString("tree_hash", root.data(), static_cast<ptrdiff_t>(root.size()));
    const ByteVector pieces = ZeroFilledIfEmpty(files_controller_->GetTree().GetPeerAvailability(peer->GetVersion()),
                                                root.size());
    message.SetString("have_pieces_hash", pieces.data(), static_cast<ptrdiff_t>(pieces.size()));
    if (acl_) {
      const ByteVector& acl_hash = acl_->GetHash();
      message.SetString("acl_hash", acl_hash.data(), static_cast<ptrdiff_t>(acl_hash.size()));
    }
    connection->SendMessage(message);
    connection->Close();
    return;
  }
  if (peer->GetMessageConnection().get() != connection) return;
  SendIdMessage(*connection);
  std::unique_ptr<VavoFolderMergeController> merge = CreateMergeController(*connection, true);
  BencodedDict request;
  merge->GenerateInitialRequest(request);
  OnSendPeerHandshake(peer, *request.AddDict("extra"));
  connection->SetMergeController(std::move(merge));
  connection->SendMessage(request);
}

void BaseTransfer::SendIdMessage(PeerMessageConnection& connection) {
  BencodedDict message;
  message.SetTextCStr("m", "id");
  const PeerID local = PeerIdOrLocal(key_ ? key_->GetPeerId() : PeerID());
  message.SetString("peer", local.bytes().data(), static_cast<ptrdiff_t>(local.bytes().size()));
  const TransferHost* const host = GetTransferHost();
  message.SetStringObj("name", host ? host->GetDeviceName() : std::string());
  message.SetTextCStr("v", kIdVersionText);
  if (key_) {
    const ByteVector& share = key_->GetKeyId();
    message.SetString("share", share.data(), static_cast<ptrdiff_t>(share.size()));
    if (!key_->IsManaged()) {
      if (const std::shared_ptr<VavoSecret> secret = key_->GetSecret()) {
        const ByteVector& public_key = secret->GetPublicKey();
        if (!public_key.empty())
          message.SetString("pk", public_key.data(), static_cast<ptrdiff_t>(public_key.size()));
      }
    }
  }
  BencodedDict* tags = message.AddDict("tags");
  if (const TagMap* device_tags = host ? host->GetAgentTags() : nullptr) {
    for (const auto& [name, tag] : *device_tags) tags->SetStringObj(name.c_str(), tag.value);
  }
  connection.SendMessage(message);
}

bool BaseTransfer::CanHoldEncryptedTree() const {
  if (!key_ || key_->IsManaged()) return false;
  const std::shared_ptr<VavoSecret> secret = key_->GetSecret();
  return secret && secret->GetType() == SecretType::kEncryption;
}

std::unique_ptr<VavoFolderMergeController> BaseTransfer::CreateMergeController(PeerMessageConnection& connection,
                                                                               bool initiator) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::shared_ptr<VavoPeer>& peer = connection.peer();
  VavoFolderMergeController::Setup setup;
  setup.settings = GetSettings();
  setup.files_controller = files_controller_;
  VavoFileEntryTree* encrypted = files_controller_->GetEncryptedTree();
  const bool second_tree = CanHoldEncryptedTree() && peer && peer->IsEncryptedPeer() && encrypted;
  setup.tree = second_tree ? encrypted : &files_controller_->GetTree();
  setup.second_tree = second_tree;
  setup.master = initiator;
  setup.folder_key = key_;
  setup.folder_path = GetPath();
  if (peer) {
    const int64_t now = CachedNowSeconds.load();
    setup.availability_stale = now - peer->GetLastAvailabilityTime() >
                               run_context_->main_settings()->request_availability_interval.load();
    setup.previous_availability_hash = peer->GetAvailabilityHash();
    setup.peer_version = peer->GetVersion();
    setup.peer_id = peer->GetPeerID();
  }
  auto merge = std::make_unique<VavoFolderMergeController>(std::move(setup), run_context_->main_settings());
  // Entries this peer sent in the last merge left the tree as it was (they
  // were refused or changed nothing): its hash-history shortcut would offer
  // them again on every merge, so this one compares the trees from their
  // roots.
  if (peer && !peer->GetEntriesMergedRootHash().empty() &&
      peer->GetEntriesMergedRootHash() == files_controller_->GetTree().GetTreeHash())
    merge->SetForceFullMerge(true);
  return merge;
}

ByteVector BaseTransfer::CurrentRootHash() const {
  ZUZA_DCHECK_CORE_LOCKED();
  const size_t length = key_ ? key_->GetHashProvider().NewInfoHasher()->DigestSize() : 20;
  if (!files_controller_) return ByteVector(length, 0);
  return ZeroFilledIfEmpty(files_controller_->GetTree().GetTreeHash(), length);
}

}  // namespace zuza
