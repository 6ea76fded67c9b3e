#pragma once
// Sets the device's own PeerID for one test and restores the one before.

#include "identity/peer_id.h"

namespace zuza {

class ScopedLocalPeerId {
 public:
  explicit ScopedLocalPeerId(const PeerID& id) : previous_(GetLocalPeerId()) { SetLocalPeerId(id); }
  ~ScopedLocalPeerId() { SetLocalPeerId(previous_); }
  ScopedLocalPeerId(const ScopedLocalPeerId&) = delete;
  ScopedLocalPeerId& operator=(const ScopedLocalPeerId&) = delete;

 private:
  PeerID previous_;
};

}  // namespace zuza
