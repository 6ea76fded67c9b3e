#pragma once
// VavoNetworkChangeThreadMessage: the interface watcher's news that the
// host's addresses changed, carried to the core message thread with the kind
// of network now available. The layer above installs the handler that turns
// it into a network change (the network layer cannot reach it); until one is
// installed, and after it is cleared, the message does nothing.
//
// Threads: the handler is set before the network thread starts and cleared
// after it stops; the message runs on the core message thread.

#include "core/message_thread.h"
#include "netconfig/network_state.h"

namespace zuza {

using NetworkChangeHandler = void (*)(NetworkState::ConnectionType suggested_type);

class VavoNetworkChangeThreadMessage final : public VavoThreadMessage {
 public:
  explicit VavoNetworkChangeThreadMessage(NetworkState::ConnectionType type) : type_(type) {}
  void Run() override;

  // Null drops the messages.
  static void SetHandler(NetworkChangeHandler handler);

 private:
  const NetworkState::ConnectionType type_;
};

}  // namespace zuza
