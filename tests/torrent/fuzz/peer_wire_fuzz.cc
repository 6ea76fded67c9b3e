// Bytes from a peer on a piece wire connection: logins of either form and
// frames of any length, cut into reads as the first input byte says, on an
// outgoing connection whose login was sent (the torrent has 37 pieces) or
// on an incoming one that no folder answers. Whatever arrives, the
// connection either stays open in a reading state or closes; nothing it
// buffers outgrows what arrived, and the process goes on.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "discovery/fuzzed_stream.h"
#include "discovery/tunnelled_socket.h"
#include "identity/peer_id.h"
#include "peers/vavo_peer.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "torrent/peer_connection.h"
#include "torrent/torrent_file.h"

using namespace zuza;

namespace {

class FuzzTorrentFile final : public TorrentFile {
 public:
  using TorrentFile::TorrentFile;
  void OnMetadataLoaded() override {}
  void Load() override {}
  void Remove(std::string_view /*reason*/) override { removed = true; }
};

std::shared_ptr<TransferSettings> MakeSettings() {
  auto root = std::make_shared<TransferSettings>(nullptr);
  RegisterSettings(root.get());
  auto settings = std::make_shared<TransferSettings>(root);
  // No idle timer: the socket is never attached to a tunnel here.
  settings->SetByIndex<int32_t>(kNetTunnelTimeout, 0);
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each input is handled as the core message thread handles a peer's
  // bytes: under the core lock.
  CoreLock core_lock;
  if (size == 0) return 0;
  static const std::shared_ptr<TransferSettings> settings = MakeSettings();
  const uint8_t mode = data[0];
  ++data;
  --size;

  auto peer =
      std::make_shared<VavoPeer>(settings, PeerID::FromString("2000000000000000000000000000000000000001"), 0,
                                 nullptr, SettingsView(g_main_settings));
  peer->UpdateFound(SockAddr(), TRANSPORT::INPROC, (mode & 1) != 0 ? 0x02070000 : 0x0204FFFF, ByteVector(), false);
  auto socket = std::make_shared<TunnelledSocket>(*settings);
  RunContext context{SettingsView(g_main_settings)};
  FuzzTorrentFile torrent(settings, context);
  torrent.piece_count = 37;
  {
    auto connection = std::make_shared<PeerConnection>(settings, context.main_settings());
    if ((mode & 2) != 0) {
      connection->AttachIncoming(peer, socket);
    } else {
      connection->AttachOutgoing(peer, socket, &torrent);
      connection->state = PeerConnection::kOutgoingLoginSent;
    }
    DeliverInReads(*socket, std::span(data, size), mode, 97, [&connection] {
      const uint16_t state = connection->state;
      if (!connection->IsClosed() && state != PeerConnection::kOutgoingLoginSent &&
          state != PeerConnection::kBetweenFrames && state != PeerConnection::kFrameLengthKnown &&
          state != PeerConnection::kIncomingWaitingLogin) {
        abort();
      }
      if (connection->frame_length > PeerConnection::kMaxFrameLength) abort();
      return !connection->IsClosed();
    });
    torrent.KillPeers("");
    connection->Disconnect("", false);
    if (!torrent.connections.empty()) abort();
  }
  GetVavoMessageThread()->DropPendingMessages();
  return 0;
}
