#pragma once

namespace zuza {

// The process-wide recursive network mutex. It guards the network layer's
// shared state and the web UI and proxy settings: their values change, and
// their texts are copied, only while it is held. Any thread may take it; the
// same thread may take it again, and does: the settings load and the
// configuration reload hold it around setters and ApplyNetworkSettings, which
// take it themselves. Where the core lock is held too, the core lock is taken
// first.

void NetworkLock();
void NetworkUnlock();

// Holds the network mutex for its scope.
class NetworkLockGuard {
 public:
  NetworkLockGuard() { NetworkLock(); }
  ~NetworkLockGuard() { NetworkUnlock(); }
  NetworkLockGuard(const NetworkLockGuard&) = delete;
  NetworkLockGuard& operator=(const NetworkLockGuard&) = delete;
};

}  // namespace zuza
