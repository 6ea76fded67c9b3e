// The messages a peer sends the folder transfer over its message
// connections: "state_notify", "id", "bad_signature", "peers", and the
// merge's, which go to the connection's merge controller once the merge is
// admitted.
//
// Every value read here comes from the peer: a missing or malformed one
// ends that exchange and nothing else. An accepted connection belongs to
// the device whose tunnel carried it; an "id" naming another device ends
// the exchange, so no device can take over another's record.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "base/log.h"
#include "base/string_parse.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "core/core_sequence.h"
#include "discovery/tunnelled_socket.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files_controller/vavo_files_controller.h"
#include "history/peer_event_sink.h"
#include "identity/folder_acl.h"
#include "identity/folder_key.h"
#include "identity/peer_id.h"
#include "identity/vavo_secret.h"
#include "peer_messaging/peer_message_connection.h"
#include "peer_messaging/vavo_folder_merge_controller.h"
#include "peers/vavo_peer.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer/state_sync_hashes.h"
#include "transfer/transfer_host.h"

namespace zuza {

namespace {

// Peers at or below 1.0.89 cannot sync with this device.
constexpr uint32_t kHighestRefusedVersion = 0x01000059;
constexpr size_t kPublicKeySize = 32;

// The short id of the connection's device, or 0 when it has none yet.
unsigned ShortIdOf(const PeerMessageConnection& connection) {
  return connection.peer() ? connection.peer()->GetPeerID().ShortId() : 0;
}

// A byte string of the message; empty when absent or of another kind.
ByteVector BytesOf(const BencodedDict& message, const char* key) {
  size_t length = 0;
  const char* bytes = message.GetStringPtr(key, &length);
  return bytes ? ByteVector(bytes, length) : ByteVector();
}

}  // namespace

void BaseTransfer::OnPeerMessage(PeerMessageConnection* connection, const BencodedDict& message) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::shared_ptr<PeerMessageConnection> self = connection->shared_from_this();
  size_t name_length = 0;
  const char* name_bytes = message.GetStringPtr("m", &name_length);
  if (!name_bytes || !files_controller_ || !files_controller_->IsInitialized()) {
    if (connection->peer())
      FinishStateVavo(connection);
    else
      connection->Close();
    return;
  }
  const std::string name(name_bytes, name_length);
  LogMaskedStrict(kLogCore, "SF[%O] [%04X]: Received request \"%s\"", &GetLogKey(), ShortIdOf(*connection),
                  name.c_str());
  if (name == "state_notify") {
    OnStateNotifyMessage(connection, message);
  } else if (name == "bad_signature") {
    const std::shared_ptr<VavoPeer> peer = connection->peer();
    connection->Close();
    const std::string path = message.GetString("f");
    if (peer) files_controller_->OnBadSignatureReport(peer, path);
  } else if (name == "id") {
    OnIdMessage(connection, message);
  } else if (name == "peers") {
    LogMaskedStrict(kLogCore, "SF[%O] [%04X]: Ignoring \"peers\" message", &GetLogKey(),
                    ShortIdOf(*connection));
  } else {
    OnMergeMessage(connection, message, name);
  }
}

void BaseTransfer::OnStateNotifyMessage(PeerMessageConnection* connection, const BencodedDict& message) {
  const std::shared_ptr<VavoPeer> sender = connection->peer();
  const unsigned short_id = ShortIdOf(*connection);
  connection->Close();
  const ByteVector tree_hash = BytesOf(message, "tree_hash");
  const ByteVector pieces_hash = BytesOf(message, "have_pieces_hash");
  const ByteVector acl_hash = BytesOf(message, "acl_hash");
  LogMaskedStrict(kLogCore, "SF[%O] [%04X]: Got state notify - tree:%O pieces:%O", &GetLogKey(), short_id,
                  &tree_hash, &pieces_hash);
  const std::shared_ptr<VavoPeer> peer = sender ? FindPeer(sender->GetPeerID()) : nullptr;
  if (!peer) return;
  const ByteVector root = CurrentRootHash();
  const bool same = SameStateHash(tree_hash, root) && SameStateHash(pieces_hash, peer->GetAvailabilityHash()) &&
                    (!acl_ || SameStateHash(acl_hash, acl_->GetHash()));
  if (same) return;
  if (peer->GetStateTask()) peer->GetStateTask()->Schedule("OnReceivedStateNotify");
}

void BaseTransfer::OnIdMessage(PeerMessageConnection* connection, const BencodedDict& message) {
  const std::string version_text = message.GetString("v");
  const ByteVector peer_bytes = BytesOf(message, "peer");
  const BencEntity* name_value = message.Find("name");
  const std::string name = message.GetString("name");
  LogMaskedStrict(kLogCore, "SF[%O] [%04X]: Got id message from peer %s (%O) %s", &GetLogKey(),
                  ShortIdOf(*connection), name.c_str(), &peer_bytes, version_text.c_str());
  if (!connection->peer() || connection->attached()) {
    const uint32_t version = version_text.empty() ? 0 : ParseVersionPacked(version_text);
    // An unreadable version text is no version at all, not the largest one.
    if (version == kInvalidPackedVersion || version <= kHighestRefusedVersion) {
      LogMaskedStrict(kLogCore, "SF[%O] [%04X]: Got sync request from unsupported peer version, cancelling",
                      &GetLogKey(), ShortIdOf(*connection));
      FinishStateVavo(connection);
      return;
    }
    if (peer_bytes.size() != PeerID::kSize) {
      FinishStateVavo(connection);
      return;
    }
    const PeerID claimed = PeerID::FromBytes(peer_bytes);
    // The device whose tunnel carried the stream: the record the connection
    // was accepted for, else the tunnel's own peer.
    const PeerID carrier = connection->peer() ? connection->peer()->GetPeerID()
                           : connection->socket() ? connection->socket()->remote_peer_id()
                                                  : PeerID();
    if (!(claimed == carrier)) {
      LogMaskedStrict(kLogCore, "SF[%O] [%04X]: Got id message naming another device %O, cancelling",
                      &GetLogKey(), ShortIdOf(*connection), &peer_bytes);
      FinishStateVavo(connection);
      return;
    }
    const std::shared_ptr<VavoPeer> peer = FindPeer(claimed);
    if (!peer) {
      LogMaskedStrict(kLogCore, "SF[%O] [%04X]: Got id message from unknown peer", &GetLogKey(),
                      ShortIdOf(*connection));
      FinishStateVavo(connection);
      return;
    }
    connection->SetPeer(peer);
    peer->SetMessageConnection(connection->shared_from_this());
    SendIdMessage(*connection);
    LogMaskedStrict(kLogCore, "SF[%O] [%04X]: Got state sync request", &GetLogKey(),
                    peer->GetPeerID().ShortId());
  }
  const std::shared_ptr<VavoPeer> peer = connection->peer();
  if (!name_value || !peer) {
    LogMaskedStrict(kLogCore, "SF[%O] [%04X]: Got id message without name", &GetLogKey(),
                    ShortIdOf(*connection));
    FinishStateVavo(connection);
    return;
  }
  peer->SetName(name);
  if (PeerEventSink* events = GetPeerEventSink()) events->SetPeerName(peer->GetPeerID(), name);
  if (key_ && !key_->IsManaged()) {
    const std::shared_ptr<VavoSecret> secret = key_->GetSecret();
    if (secret && (secret->GetType() == SecretType::kReadOnly || secret->GetType() == SecretType::kEncryption) &&
        message.Find("pk")) {
      const ByteVector public_key = BytesOf(message, "pk");
      if (public_key.size() == kPublicKeySize) {
        secret->SetPublicKey(public_key);
      } else {
        LogMaskedStrict(kLogCore, "SF[%O] [%04X]: Got pk with wrong size %u", &GetLogKey(),
                        peer->GetPeerID().ShortId(), static_cast<unsigned>(public_key.size()));
      }
    }
  }
}

void BaseTransfer::OnMergeMessage(PeerMessageConnection* connection, const BencodedDict& message,
                                  const std::string& name) {
  const unsigned short_id = ShortIdOf(*connection);
  if (folder_state_->IsStopped()) {
    FinishStateVavo(connection);
    return;
  }
  const std::shared_ptr<VavoPeer> peer = connection->peer();
  const bool root_message = name == "root" || name == "get_root";
  if (root_message) {
    if (const BencodedDict* extra = message.GetDictConst("extra")) {
      if (OnRecvPeerHandshake(peer, *extra)) {
        FinishStateVavo(connection);
        return;
      }
    }
  }
  if (!connection->merge_controller()) {
    if (files_controller_->GetAccessError(false) != VAVO_ERROR::SE_NO_ERROR) {
      LogMaskedStrict(kLogCore, "SF[%O] [%04X]: decline merge request due to an error on FC", &GetLogKey(),
                      short_id);
      FinishStateVavo(connection);
      return;
    }
    if (ShouldPrioritizeInitialIndexing()) {
      LogMaskedStrict(kLogCore, "SF[%O] [%04X]: decline merge request due to initial indexing policy",
                      &GetLogKey(), short_id);
      FinishStateVavo(connection);
      return;
    }
    if (IsApplyingMerge()) {
      LogMaskedStrict(kLogCore,
                      "SF[%O] [%04X]: Got state sync request while processing previous merge, aborting",
                      &GetLogKey(), short_id);
      connection->Close();
      return;
    }
    if (!concurrent_merges_.CanStartMerge()) {
      LogMaskedStrict(
          kLogCore,
          "SF[%O] [%04X]: ConecurrentMergeController can't start merge - adding merge request[%p] to queue",
          &GetLogKey(), short_id, static_cast<const void*>(connection));
      concurrent_merges_.EnqueueRequest(message, connection->shared_from_this());
      return;
    }
    if (!peer) {
      LogMaskedStrict(kLogCore, "SF[%O] [%04X]: Got state sync message (%s) while peer is still unknown",
                      &GetLogKey(), short_id, name.c_str());
      connection->Close();
      return;
    }
    if (CanHoldEncryptedTree() && peer->IsEncryptedPeer() && !files_controller_->GetEncryptedTree()) {
      LogMaskedStrict(kLogCore,
                      "SF[%O] [%04X]: Got state sync request for encrypted tree, but I don't have it",
                      &GetLogKey(), short_id);
      connection->Close();
      return;
    }
    connection->SetMergeController(CreateMergeController(*connection, false));
    concurrent_merges_.AddActiveRequest(connection->shared_from_this());
    LogMaskedStrict(kLogCore,
                    "SF[%O] [%04X]: ConecurrentMergeController has started merge request[%p] processing",
                    &GetLogKey(), short_id, static_cast<const void*>(connection));
  }
  VavoFolderMergeController& merge = *connection->merge_controller();
  BencodedDict reply;
  const bool go_on = merge.ProcessRemoteMessage(message, reply, &concurrent_merges_, connection);
  if (!connection->socket()) return;
  std::vector<VavoFileEntry> received = merge.TakeReceivedEntries();
  if (!received.empty()) OnFilesFromRemote(std::move(received), peer);
  size_t reply_length = 0;
  const char* reply_name = reply.GetStringPtr("m", &reply_length);
  const bool has_reply = reply_name && reply_length != 0;
  if (has_reply) {
    const std::string sent(reply_name, reply_length);
    if (sent == "root" || sent == "get_root") OnSendPeerHandshake(peer, *reply.AddDict("extra"));
    connection->SendMessage(reply);
  }
  if (!go_on || !has_reply) FinishStateVavo(connection);
}

void BaseTransfer::OnFilesFromRemote(std::vector<VavoFileEntry> entries, const std::shared_ptr<VavoPeer>& peer) {
  if (!files_controller_ || !peer) return;
  files_controller_->OnRemoteFiles(std::move(entries), peer, peer->GetCurrentAddress());
}

}  // namespace zuza
