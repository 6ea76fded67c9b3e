#include "lan_discovery/lan_discovery.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/no_destructor.h"
#include "lan_discovery/datagram_socket.h"
#include "lan_discovery/lan_discovery_addresses.h"
#include "net/network_thread.h"
#include "net/socket.h"
#include "netconfig/network_config.h"
#include "netconfig/network_interfaces.h"
#include "netconfig/network_lock.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

std::atomic<LanDatagramListener>& DatagramListener() {
  static std::atomic<LanDatagramListener> listener{nullptr};
  return listener;
}

SockAddr ListeningAddress(bool ipv6) {
  SockAddr address;
  address.InitAny(ipv6);
  address.port = kLanDiscoveryPort;
  return address;
}

bool SameAddressBytes(const SockAddr& a, const SockAddr& b) { return a.CompareIp(b) == 0; }

// The socket goes to the network layer, which deletes it once the sweep sees
// it closed.
template <typename T>
void CloseAndHandOver(std::unique_ptr<T>& socket) {
  if (!socket) return;
  socket->Close(false);
  socket.release();
}

}  // namespace

LANDiscovery& LANDiscovery::Instance() {
  static NoDestructor<LANDiscovery> instance;
  // Before the first socket: the network thread's release stops LAN
  // discovery (no flags, no sockets) before the table deletes them.
  [[maybe_unused]] static const bool released = (Network_AddSocketReleaser([] { Instance().Stop(); }), true);
  return *instance;
}

LANDiscovery::LANDiscovery() {
  ipv4_group_.InitAny(kPreferIPv6);
  ipv6_group_.InitAny(kPreferIPv6);
  broadcast_.InitAny(kPreferIPv6);
}

LANDiscovery::~LANDiscovery() = default;

void LANDiscovery::SetSettings(std::optional<SettingsView> settings) { settings_.Set(settings); }


void LANDiscovery::Init() {
  NetworkLockGuard lock;
  const int flags = flags_.load(std::memory_order_relaxed);
  if (initialised_ || (flags & (kLanMulticast | kLanBroadcast)) == 0) return;
  const LanDiscoveryAddresses& constants = GetLanDiscoveryAddresses();
  const bool multicast = IsMulticastMode(flags);
  const bool broadcast = IsBroadcastMode(flags);
  if (multicast) {
    ipv4_group_ = constants.ipv4_group;
    ipv6_group_ = constants.ipv6_group;
  }
  if (broadcast) broadcast_ = constants.ipv4_broadcast;

  if (!settings_.IsOn(&MainSettings::net_disable_ipv4)) {
    ipv4_listener_ = DatagramSocketV4::Create(ListeningAddress(false),
                                              multicast ? std::optional<SockAddr>(ipv4_group_) : std::nullopt,
                                              broadcast ? std::optional<SockAddr>(broadcast_) : std::nullopt);
    if (!ipv4_listener_) {
      LogMaskedStrict(kLogNetwork, "%S::%S can't initialize IPv4 listening socket - error: %d",
                      "LANDiscovery", "Init", errno);
    }
  }
  if (!settings_.IsOn(&MainSettings::net_disable_ipv6)) {
    if (multicast) ipv6_listener_ = DatagramSocketV6::Create(ListeningAddress(true), ipv6_group_);
    if (!ipv6_listener_) {
      LogMaskedStrict(kLogNetwork, "%S::%S can't initialize IPv6 listening socket - error: %d",
                      "LANDiscovery", "Init", errno);
    }
  }

  const std::string bind_interface = settings_.Text(&MainSettings::bind_interface);
  const SockAddr bound = GetCachedLocalAddress();
  if (!bind_interface.empty() && IsSpecifiedAddress(bound)) {
    NetworkInterface only;
    SockAddr address = bound;
    address.port = 0;
    only.addresses.insert(address);
    SetupInterface(only);
  } else {
    for (const auto& [name, interface] : GetNetworkInterfaces()) {
      LogMaskedStrict(kLogNetwork, "Joining on interface %s", name.c_str());
      SetupInterface(interface);
    }
  }
  initialised_ = true;
}

void LANDiscovery::SetupInterface(const NetworkInterface& interface) {
  const int flags = flags_.load(std::memory_order_relaxed);
  const bool multicast = IsMulticastMode(flags);
  const bool broadcast = IsBroadcastMode(flags);

  for (const SockAddr& address : interface.addresses) {
    if (address.family != SockAddr::kFamilyIPv4 || !address.IsLocalNetwork() || address.IsLinkLocalV4()) continue;
    if (!settings_.IsOn(&MainSettings::net_disable_ipv4)) {
      if (ipv4_listener_ && multicast) ipv4_listener_->AddMulticastMembership(address, true);
      AddSocket(DatagramSocketV4::Create(address, multicast ? std::optional<SockAddr>(ipv4_group_) : std::nullopt,
                                         broadcast ? std::optional<SockAddr>(broadcast_) : std::nullopt));
    }
    break;
  }

  for (const SockAddr& address : interface.addresses) {
    if (address.family != SockAddr::kFamilyIPv6 || address.IsV4Mapped() || address.IsLinkLocalV6()) continue;
    if (settings_.IsOn(&MainSettings::net_disable_ipv6)) break;
    if (ipv6_listener_) ipv6_listener_->AddMulticastMembership(address, true);
    if (multicast) AddSocket(DatagramSocketV6::Create(address, ipv6_group_));
    break;
  }
}

void LANDiscovery::AddSocket(std::unique_ptr<DatagramSocket> socket) {
  if (!socket) return;
  const int flags = flags_.load(std::memory_order_relaxed);
  // Option failures are logged by the socket, which stays in use.
  if (IsMulticastMode(flags)) socket->SetOutgoingMulticastInterface(socket->local_address());
  if (IsBroadcastMode(flags)) socket->EnableBroadcast();
  senders_.push_back(std::move(socket));
}

void LANDiscovery::CloseAll() {
  NetworkLockGuard lock;
  if (!initialised_) return;
  for (std::unique_ptr<DatagramSocket>& sender : senders_) CloseAndHandOver(sender);
  senders_.clear();
  CloseAndHandOver(ipv4_listener_);
  CloseAndHandOver(ipv6_listener_);
  initialised_ = false;
}

void LANDiscovery::Stop() {
  NetworkLockGuard lock;
  flags_.store(0, std::memory_order_relaxed);
  CloseAll();
}

void LANDiscovery::Restart() {
  NetworkLockGuard lock;
  Rebuild();
}

void LANDiscovery::Rebuild() {
  if (initialised_) CloseAll();
  Init();
}

void LANDiscovery::AddFlags(int bits, bool force) {
  NetworkLockGuard lock;
  const int before = flags_.fetch_or(bits, std::memory_order_relaxed);
  if ((before | bits) != before && (force || initialised_)) Rebuild();
}

void LANDiscovery::RemoveFlags(int bits, bool force) {
  NetworkLockGuard lock;
  const int before = flags_.fetch_and(~bits, std::memory_order_relaxed);
  if ((before & ~bits) != before && (force || initialised_)) Rebuild();
}

void LANDiscovery::SendMulticast(std::span<const uint8_t> data) {
  NetworkLockGuard lock;
  const int before = flags_.fetch_or(kLanMulticast, std::memory_order_relaxed);
  // Flags taken without a build (a folder's search switched on first) must
  // not keep the announcements from going out.
  if ((before & kLanMulticast) == 0 || !initialised_) Rebuild();
  for (const std::unique_ptr<DatagramSocket>& sender : senders_) sender->Send(data);
}

void LANDiscovery::SendBroadcast(std::span<const uint8_t> data) {
  NetworkLockGuard lock;
  const int before = flags_.fetch_or(kLanBroadcast, std::memory_order_relaxed);
  if ((before & kLanBroadcast) == 0 || !initialised_) Rebuild();
  for (const std::unique_ptr<DatagramSocket>& sender : senders_) sender->SendBroadcast(data);
}

bool LANDiscovery::IsEnabled() const {
  NetworkLockGuard lock;
  return (flags_.load(std::memory_order_relaxed) & (kLanMulticast | kLanBroadcast)) != 0;
}

bool LANDiscovery::IsInitialised() const {
  NetworkLockGuard lock;
  return initialised_;
}

std::vector<SockAddr> LANDiscovery::GetSenderAddresses() const {
  NetworkLockGuard lock;
  std::vector<SockAddr> addresses;
  for (const std::unique_ptr<DatagramSocket>& sender : senders_) addresses.push_back(sender->local_address());
  return addresses;
}

bool LANDiscovery::HasIPv4Listener() const {
  NetworkLockGuard lock;
  return ipv4_listener_ != nullptr;
}

bool LANDiscovery::HasIPv6Listener() const {
  NetworkLockGuard lock;
  return ipv6_listener_ != nullptr;
}

bool LANDiscovery::IsPacketAllowed(const TransferSettings& folder_settings, const SockAddr& destination) {
  return IsPacketAllowedForMode(folder_settings.Get<int32_t>(kFolderDefaultsLanDiscoveryMode), destination);
}

bool LANDiscovery::IsPacketAllowedForMode(int mode, const SockAddr& destination) {
  if (IsMulticastMode(mode)) return IsBroadcastMode(mode) || !IsBroadcastAddress(destination);
  if (IsGroupAddress(destination)) return false;
  return IsBroadcastMode(mode) || !IsBroadcastAddress(destination);
}

bool LANDiscovery::IsGroupAddress(const SockAddr& address) {
  const LanDiscoveryAddresses& constants = GetLanDiscoveryAddresses();
  return SameAddressBytes(address, constants.ipv4_group) || SameAddressBytes(address, constants.ipv6_group);
}

bool LANDiscovery::IsBroadcastAddress(const SockAddr& address) {
  return SameAddressBytes(address, GetLanDiscoveryAddresses().ipv4_broadcast);
}

void LANDiscovery::SetDatagramListener(LanDatagramListener listener) {
  DatagramListener().store(listener, std::memory_order_release);
}

void LANDiscovery::DeliverDatagram(std::span<const uint8_t> bytes, const SockAddr& source,
                                   const SockAddr& destination) {
  if (LanDatagramListener listener = DatagramListener().load(std::memory_order_acquire)) {
    listener(bytes, source, destination);
  }
}

}  // namespace zuza
