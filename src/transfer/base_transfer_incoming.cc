// BaseTransfer's incoming streams: a tunnelled stream from a device with a
// record is told apart by its first bytes, which the tunnel hands over
// queued and unread: a direct-torrent login (the v3 peer-wire header), an
// ordinary peer-wire connection (any other header of that family), or a
// folder message connection. Core message thread, under the core lock.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "core/core_sequence.h"
#include "discovery/span_view_queue.h"
#include "discovery/tunnelled_socket.h"
#include "file_jobs/login_requisites.h"
#include "file_jobs/torrent_controller_interface.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/peer_version.h"
#include "peer_messaging/peer_message_connection.h"
#include "torrent/direct_torrent.h"
#include "torrent/peer_connection.h"
#include "transfer/base_transfer.h"
#include "transfer/direct_torrent_login.h"
#include "transfer/folder_state.h"

namespace zuza {

namespace {

// The byte 0x13 and the first four letters of the peer-wire headers'
// common word.
constexpr std::string_view kPeerWireFamily("\x13" "Fern", 5);

std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

void BaseTransfer::OnIncomingConnection(const PeerID& peer_id, std::shared_ptr<TunnelledSocket> socket) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!socket) return;
  const std::shared_ptr<VavoPeer> peer = FindPeer(peer_id);
  if (!peer) {
    LogMaskedStrict(kLogCore, "SF[%O]: PeerMessageConnection for unknown peer", &GetLogKey());
    socket->Close();
    return;
  }
  std::array<uint8_t, PeerConnection::kHeaderLength> header{};
  const uint64_t seen = socket->receive_queue().Peek(header);
  const std::string_view first = AsText(std::span(header).first(seen));
  if (first.starts_with(kPeerWireFamily)) {
    if (first == PeerConnection::kV3Header) {
      LogMaskedStrict(kLogCore, "SF[%O]: recognized incoming DirectTorrent connection", &GetLogKey());
      AcceptDirectTorrentLogin(peer_id, socket);
    } else {
      AcceptPeerWire(peer, std::move(socket));
    }
    return;
  }
  LogMaskedStrict(kLogCore, "SF[%O]: recognized incoming PeerMessageConnection", &GetLogKey());
  auto connection = std::make_shared<PeerMessageConnection>(peer, this, "incoming merge");
  peer->AddMessageConnection(connection);
  connection->AttachSocket(std::move(socket));
}

void BaseTransfer::AcceptPeerWire(const std::shared_ptr<VavoPeer>& peer, std::shared_ptr<TunnelledSocket> socket) {
  PruneIncomingPeerWire();
  auto connection = std::make_shared<PeerConnection>(GetSettings(), run_context_->main_settings());
  incoming_peer_wire_.push_back(connection);
  connection->AttachIncoming(peer, std::move(socket));
}

void BaseTransfer::PruneIncomingPeerWire() {
  // Once accepted, a connection belongs to its torrent.
  std::erase_if(incoming_peer_wire_, [](const std::shared_ptr<PeerConnection>& connection) {
    return connection->IsClosed() || connection->state == PeerConnection::kIncomingAccepted;
  });
}

void BaseTransfer::AcceptDirectTorrentLogin(const PeerID& carrier, const std::shared_ptr<TunnelledSocket>& socket) {
  const DirectTorrentLoginRead read = ReadDirectTorrentLogin(socket->receive_queue());
  if (!read.login) {
    if (!read.error.empty()) LogMaskedStrict(kLogCore, "SF[%O]: %s", &GetLogKey(), read.error.c_str());
    socket->Close();
    return;
  }
  const DirectTorrentLogin& login = *read.login;
  LogMaskedStrict(kLogCore, "SF[%O]: got login - peer:%H share:%O info:%O file:\"%s\"", &GetLogKey(),
                  login.peer.bytes().data(), &login.share_id, &login.info, login.path.c_str());
  const auto refuse = [&](const char* why) {
    LogMaskedStrict(kLogCore, "SF[%O]: %s", &GetLogKey(), why);
    socket->Close();
  };
  // The login's own claim of its sender is never taken over the tunnel's
  // authenticated device: another device's record would get the torrent.
  if (!(login.peer == carrier)) {
    LogMaskedStrict(kLogCore, "SF[%O]: load torrent failed: login names peer %H, tunnel is of %H",
                    &GetLogKey(), login.peer.bytes().data(), carrier.bytes().data());
    socket->Close();
    return;
  }
  if (!HasShareId(login.share_id)) return refuse("load torrent failed: no such share id");
  if (folder_state_->HasCriticalError()) return refuse("load torrent failed: share can't seed");
  if (!files_controller_) return refuse("load torrent failed: share has no fc");
  if (!files_controller_->IsInitialized()) return refuse("load torrent failed: fc is loading");
  const std::shared_ptr<VavoPeer> peer = FindPeer(login.peer);
  if (!peer) {
    LogMaskedStrict(kLogCore, "SF[%O]: load torrent failed: unable to find peer %H", &GetLogKey(),
                    login.peer.bytes().data());
    socket->Close();
    return;
  }
  if (peer->IsEncryptedPeer()) return refuse("encrypted session does not support direct torrents");
  LoginRequisites requisites;
  requisites.i = login.info;
  requisites.sig = login.signature;
  const uint32_t flags = PeerVersion::AtLeast2_6_0(peer->GetVersion()) ? kLoadDirectV2 : 0;
  BaseTorrentFile* torrent =
      files_controller_->GetTorrentForPeerByPath(login.path, requisites, TorrentKind::kDirect, false, flags);
  // Only a direct torrent is ever loaded or found for that kind.
  auto* direct = dynamic_cast<DirectTorrent*>(torrent);
  if (!direct) return refuse("load torrent failed: can't load");
  direct->OnIncomingConnection(peer, socket);
}

}  // namespace zuza
