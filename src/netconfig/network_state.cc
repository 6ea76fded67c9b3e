#include "netconfig/network_state.h"
#include "base/no_destructor.h"

namespace zuza {

NetworkState& NetworkState::GetCurrent() {
  // Never destroyed: threads still running at exit may read its type.
  static NoDestructor<NetworkState> current;
  return *current;
}

const char* GetConnectionTypeName(NetworkState::ConnectionType type) {
  switch (type) {
    case NetworkState::ConnectionType::NO_NETWORK:
      return "NO_NETWORK";
    case NetworkState::ConnectionType::MOBILE_NETWORK:
      return "MOBILE_NETWORK";
    case NetworkState::ConnectionType::WIFI_NETWORK:
      return "WIFI_NETWORK";
    case NetworkState::ConnectionType::WIRED_NETWORK:
      return "WIRED_NETWORK";
  }
  return "UNKNOWN";
}

}  // namespace zuza
