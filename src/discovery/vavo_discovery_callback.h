#pragma once
// VavoDiscoveryCallback: what the owner of a folder's discovery (the folder
// transfer, the speed test, the secret hand-over) hears of the devices found:
// a device's best tunnel changed, a device has no tunnel left, a connection
// attempt failed, a device opened a stream through a tunnel.
//
// Threads: every call comes on the core message thread, under the core lock.
// Ownership: the discovery and its peers hold the callback without owning
// it; the owner clears it from them before it goes away, and is never
// deleted through this interface.

#include <memory>
#include <string_view>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "identity/peer_id.h"
#include "platform/vavo_error.h"

namespace zuza {

class TunnelledSocket;

class VavoDiscoveryCallback {
 public:
  // The device's best tunnel is (still) the one at the address over the
  // transport. version: major << 24 | minor << 16 | build. certificate_name:
  // empty unless the folder key is certificate-managed.
  virtual void OnPeerFound(const PeerID& peer, const SockAddr& address, TRANSPORT transport, uint32_t version,
                           const ByteVector& certificate_name, bool encrypted_peer) = 0;
  // The device has no tunnel any more (or its record went).
  virtual void OnPeerLost(const PeerID& peer) = 0;
  // An attempt (or a tunnel) to the address failed. The default ignores it.
  virtual void OnConnectionError(const PeerID& /*peer*/, const SockAddr& /*address*/, TRANSPORT /*transport*/,
                                 VAVO_ERROR /*code*/, std::string_view /*message*/) {}
  // The device opened a stream through one of its tunnels; the owner takes it.
  virtual void OnIncomingConnection(const PeerID& peer, std::shared_ptr<TunnelledSocket> socket) = 0;

 protected:
  ~VavoDiscoveryCallback() = default;
};

}  // namespace zuza
