#pragma once
// PeerEventSink: what the folder code tells the event history about peers:
// the name a peer gave in its messages, and that a connected peer which had
// data to exchange has none left. The history implements it; a folder
// reaches it through its host (transfer/transfer_host.h).
//
// Threads: the core message thread, under the core lock.

#include <string>

namespace zuza {

class BaseTransfer;
class PeerID;

class PeerEventSink {
 public:
  virtual void SetPeerName(const PeerID& id, const std::string& name) = 0;
  virtual void OnVavoFinishedWithPeer(const PeerID& peer, BaseTransfer* transfer) = 0;

 protected:
  ~PeerEventSink() = default;
};

}  // namespace zuza
