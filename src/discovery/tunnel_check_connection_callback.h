#pragma once
// TunnelCheckConnectionCallback: who hears of a check connection's first
// exchange. The folder's discovery takes the incoming ones its key proved;
// the peer record that opens an outgoing connection takes that one (and an
// incoming one handed over to it).
//
// Threads: every call comes on the core message thread. A callback may close
// the check connection or drop its reference from inside a call; the
// connection touches nothing of itself after calling out.
// Ownership: the check connection holds its callback without owning it; the
// owner is never deleted through this interface.

namespace zuza {

class BencodedDict;
class TunnelCheckConnection;

class TunnelCheckConnectionCallback {
 public:
  // Bytes arrived on a handed-over check connection (they wait in its
  // received chunks).
  virtual void OnTunnelData(TunnelCheckConnection* connection) = 0;
  // A first-exchange message arrived; an empty dictionary says the
  // connection timed out or closed without an error, and the connection
  // has forgotten this callback.
  virtual void OnTunnelMessage(TunnelCheckConnection* connection, const BencodedDict& message) = 0;
  // An outgoing connection's stack is connected: time to send tunnel_connect.
  virtual void OnTunnelConnected(TunnelCheckConnection* connection) = 0;
  // The stack ended with an error (the connection's error() says which).
  virtual void OnTunnelError(TunnelCheckConnection* connection) = 0;

 protected:
  ~TunnelCheckConnectionCallback() = default;
};

}  // namespace zuza
