#include "discovery/own_addresses.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "base/no_destructor.h"
#include "discovery/peer_addr.h"
#include "netconfig/network_config.h"
#include "netconfig/network_interfaces.h"
#include "settings/settings_values.h"

namespace zuza {

namespace {

struct Remembered {
  SockAddr address;
  uint16_t listen_port;  // the listeners' port when it was learnt
};

// Made once, never freed: any thread may ask until the process ends.
struct RememberedList {
  std::mutex mutex;
  std::deque<Remembered> entries;
};

RememberedList& RememberedAddresses() {
  static NoDestructor<RememberedList> list;
  return *list;
}

uint16_t ListenPort(SettingsView settings) {
  return static_cast<uint16_t>(settings->actual_bind_port.load(std::memory_order_relaxed));
}


// Address bytes alone: IPv4 is held mapped, so both forms compare alike.
bool SameIp(const SockAddr& a, const SockAddr& b) { return a.CompareIp(b) == 0; }

bool IsAnyLoopback(const SockAddr& address) {
  if (address.IsIPv4Form()) return (address.GetIPv4() >> 24) == 127;
  return address.IsLoopback();
}

bool IsRemembered(const SockAddr& address, uint16_t listen_port) {
  RememberedList& list = RememberedAddresses();
  std::lock_guard<std::mutex> lock(list.mutex);
  return std::any_of(list.entries.begin(), list.entries.end(), [&](const Remembered& entry) {
    return entry.listen_port == listen_port && entry.address.Equals(address);
  });
}

// At the listeners' port: whether they listen at the address.
bool IsListenedAddress(const SockAddr& address, SettingsView settings) {
  SockAddr bind = GetCachedLocalAddress();
  const bool bind_given = PeerAddr::IsIpFamily(bind) && !PeerAddr::IsUnspecified(bind);
  if (address.IsIPv4Form()) {
    if (bind_given && bind.IsIPv4Form()) return SameIp(address, bind);
  } else {
    if (settings->net_disable_incoming_ipv6.load(std::memory_order_relaxed) != 0) return false;
    if (bind_given && !bind.IsIPv4Form()) return SameIp(address, bind);
  }
  if (IsAnyLoopback(address) || PeerAddr::IsUnspecified(address)) return true;
  for (const auto& [name, interface] : GetCachedNetworkInterfaces()) {
    for (const SockAddr& held : interface.addresses) {
      if (SameIp(held, address)) return true;
    }
  }
  return false;
}

}  // namespace

bool IsOwnAddress(const SockAddr& address, SettingsView settings) {
  if (!PeerAddr::IsIpFamily(address)) return false;
  const uint16_t port = ListenPort(settings);
  if (port == 0) return false;
  if (IsRemembered(address, port)) return true;
  return address.port == port && IsListenedAddress(address, settings);
}

void RememberOwnAddress(const SockAddr& address, SettingsView settings) {
  if (!PeerAddr::IsIpFamily(address)) return;
  const uint16_t port = ListenPort(settings);
  if (port == 0) return;
  RememberedList& list = RememberedAddresses();
  std::lock_guard<std::mutex> lock(list.mutex);
  for (const Remembered& entry : list.entries) {
    if (entry.listen_port == port && entry.address.Equals(address)) return;
  }
  if (list.entries.size() >= kMaxRememberedOwnAddresses) list.entries.pop_front();
  list.entries.push_back(Remembered{address, port});
}

void ForgetRememberedOwnAddresses() {
  RememberedList& list = RememberedAddresses();
  std::lock_guard<std::mutex> lock(list.mutex);
  list.entries.clear();
}

}  // namespace zuza
