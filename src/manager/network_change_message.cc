#include "manager/network_change_message.h"

#include <memory>

#include "base/log.h"
#include "manager/vavo_manager.h"

namespace zuza {

void NetworkChangedMessage::Run() {
  NetworkState& current = NetworkState::GetCurrent();
  LogLine("Got network change event (suggested type: %s)", GetConnectionTypeName(state_.type));
  current.ssid = state_.ssid;
  if (IsManagerStateLoaded()) GetVavoManager()->ScheduleNetworkChange(current.type);
}

void PostNetworkChange(NetworkState::ConnectionType type) {
  LogLine("Posting message to change network to %s", GetConnectionTypeName(type));
  NetworkState state;
  state.type = type;
  PostThreadMessage(std::make_unique<NetworkChangedMessage>(std::move(state)));
}

}  // namespace zuza
