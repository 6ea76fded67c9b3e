#include "netconfig/network_config.h"

#include <utility>

#include "base/no_destructor.h"
#include "netconfig/network_lock.h"

namespace zuza {

namespace {

// All under the network mutex.
struct NetworkGlobals {
  NetworkConfig config;
  SockAddr local_address;
  NetworkInterfaceList interfaces;

  NetworkGlobals() { local_address.InitAny(kPreferIPv6); }
};

// Never destroyed: threads still running at exit may read it.
NetworkGlobals& State() {
  static NoDestructor<NetworkGlobals> state;
  return *state;
}

}  // namespace

NetworkConfig Network_GetConfig() {
  NetworkLockGuard lock;
  return State().config;
}

void Network_SetConfig(const NetworkConfig& config) {
  NetworkLockGuard lock;
  State().config = config;
}

void SetCachedLocalAddress(const SockAddr& address) {
  NetworkLockGuard lock;
  State().local_address = address;
}

SockAddr GetCachedLocalAddress() {
  NetworkLockGuard lock;
  return State().local_address;
}

void SetCachedNetworkInterfaces(NetworkInterfaceList interfaces) {
  NetworkLockGuard lock;
  std::swap(State().interfaces, interfaces);
}

NetworkInterfaceList GetCachedNetworkInterfaces() {
  NetworkLockGuard lock;
  return State().interfaces;
}

}  // namespace zuza
