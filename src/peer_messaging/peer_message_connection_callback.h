#pragma once
// PeerMessageConnectionCallback: the owner of a peer message connection
// (the folder transfer, the invite exchanges, the secret hand-over), told
// of every dictionary the peer sends and of the outgoing stream connecting.
//
// Threads: the core message thread, where the connection runs.
// Ownership: not owned by the connection; the owner clears it (Close) or
// outlives the connection.

namespace zuza {

class BencodedDict;
class PeerMessageConnection;

class PeerMessageConnectionCallback {
 public:
  // One dictionary from the peer. An empty one says the connection is
  // ending (an error, the stream's end); it is closed right after the call.
  // The connection may be closed or released from inside the call.
  virtual void OnPeerMessage(PeerMessageConnection* connection, const BencodedDict& message) = 0;
  // The outgoing stream connected and Open was given no function of its own.
  virtual void OnPeerMessageConnected(PeerMessageConnection* connection) { (void)connection; }

 protected:
  ~PeerMessageConnectionCallback() = default;
};

}  // namespace zuza
