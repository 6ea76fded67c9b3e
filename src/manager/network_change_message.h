#pragma once
// A change of the device's network, carried to the core message thread,
// where it makes the manager reload its network. The message's type is only
// a suggestion for the log: the reload is asked for with the current state's
// type, and only the SSID is copied into the current state. Before the
// manager has loaded its state a change is logged and otherwise ignored.

#include <utility>

#include "core/message_thread.h"
#include "netconfig/network_state.h"

namespace zuza {

class NetworkChangedMessage final : public VavoThreadMessage {
 public:
  explicit NetworkChangedMessage(NetworkState state) : state_(std::move(state)) {}
  void Run() override;

 private:
  NetworkState state_;
};

// Logs the change and posts it with an empty SSID; any thread.
void PostNetworkChange(NetworkState::ConnectionType type);

}  // namespace zuza
