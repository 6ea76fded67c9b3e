#pragma once
// PeerOwner: what owns a folder's peer records, the folder transfer
// (BaseTransfer). A record keeps a plain pointer to it and never owns it: the
// owner outlives its records' use on the core message thread, and clears its
// list before it goes. The calls a record or its connections make into the
// owner join here as the peer message connections and the merge need them.

#include <memory>

namespace zuza {

class VavoFilesController;

class PeerOwner {
 public:
  // The folder has no critical error: its files may be offered to peers.
  virtual bool IsFreeOfCriticalErrors() const = 0;
  // The folder's files controller; null while it has none.
  virtual std::shared_ptr<VavoFilesController> GetPeerFilesController() const = 0;

 protected:
  PeerOwner() = default;
  ~PeerOwner() = default;
  PeerOwner(const PeerOwner&) = default;
  PeerOwner& operator=(const PeerOwner&) = default;
};

}  // namespace zuza
