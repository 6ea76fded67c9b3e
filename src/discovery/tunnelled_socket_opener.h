#pragma once
// TunnelledSocketOpener: what a folder's discovery offers the code that
// talks to one of its peers over a stream: the settings a new stream reads
// its idle timeout from, and the opening of that stream on the tunnel to the
// peer. Users such as the peer message connection make the socket, become
// its listener and hand it over here.
//
// Threads: the core message thread only.

#include <memory>

namespace zuza {

class PeerID;
class TransferSettings;
class TunnelledSocket;

class TunnelledSocketOpener {
 public:
  // The store new outgoing sockets are made with; it outlives them.
  virtual const TransferSettings& socket_settings() const = 0;
  // Opens the socket on the tunnel to the peer. False when there is no
  // such peer or it has no tunnel (the opener logs which); the socket is
  // then left alone.
  virtual bool OpenTunneledConnection(const PeerID& peer_id, const std::shared_ptr<TunnelledSocket>& socket) = 0;

 protected:
  ~TunnelledSocketOpener() = default;
};

}  // namespace zuza
