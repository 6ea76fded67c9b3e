#include "lan_discovery/datagram_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "lan_discovery/lan_discovery.h"
#include "netconfig/network_interfaces.h"

namespace zuza {

namespace {

constexpr int kUnicastHops = 255;
constexpr int kMulticastHops = 3;

SockAddr OrUnspecified(const std::optional<SockAddr>& address) {
  if (address) return *address;
  SockAddr any;
  any.InitAny(kPreferIPv6);
  return any;
}

in_addr ToInAddr(const SockAddr& address) {
  in_addr out;
  memcpy(&out, address.address + 12, 4);
  return out;
}

// The index of the interface that holds the address (port and scope id
// ignored); 0 when none does.
uint32_t GetInterfaceIndex(const SockAddr& address) {
  for (const auto& [name, interface] : GetNetworkInterfaces()) {
    for (const SockAddr& own : interface.addresses) {
      if (own.CompareIp(address) == 0) return interface.index;
    }
  }
  return 0;
}

}  // namespace

DatagramSocket::DatagramSocket(std::optional<SockAddr> group) : group_(OrUnspecified(group)) {}

DatagramSocket::~DatagramSocket() = default;

void DatagramSocket::OnEvent(uint32_t readiness) {
  if (readiness & kEventReadable) OnReadable();
}

void DatagramSocket::OnReadable() {
  uint8_t buffer[kLanDatagramBufferSize];
  for (;;) {
    SockAddr source;
    SockAddr destination;
    const ssize_t received = RecvFrom(&source, &destination, buffer);
    if (received > 0) {
      LANDiscovery::DeliverDatagram(std::span<const uint8_t>(buffer, static_cast<size_t>(received)), source,
                                    destination);
      continue;
    }
    // An empty datagram is one datagram: the events are edge-triggered, so
    // stopping at it would leave those queued behind it unread until another
    // one arrives.
    if (received == 0) continue;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) set_error(errno, nullptr);
    return;
  }
}

bool DatagramSocket::SetOptions() {
  const bool reuse_address = SetIntOption(fd(), SOL_SOCKET, SO_REUSEADDR, 1);
  const bool reuse_port = reuse_address && (SetIntOption(fd(), SOL_SOCKET, SO_REUSEPORT, 1) || errno == ENOPROTOOPT);
  if (!reuse_port) {
    LogMaskedStrict(kLogNetwork, "%S::%S SetReuseAddr() failed for %A: %d", GetClassName(), "Setup",
                    &local_address(), errno);
    return false;
  }
  return UdpSocket::SetOptions();
}

bool DatagramSocket::Send(std::span<const uint8_t> data) { return SendToAddress(group_, data); }

bool DatagramSocket::SendBroadcast(std::span<const uint8_t> /*data*/) { return true; }

bool DatagramSocket::SendToAddress(const SockAddr& destination, std::span<const uint8_t> data) {
  const ssize_t sent = SendTo(destination, data, 0);
  if (sent >= 0 && static_cast<size_t>(sent) == data.size()) return true;
  LogMaskedStrict(kLogNetwork, "%S::%S failed to send packet to %A: %d", GetClassName(), "Send", &destination,
                  errno);
  return false;
}

bool DatagramSocket::SetBroadcast(bool on) { return SetIntOption(fd(), SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }

void DatagramSocket::DisableReceive() {
  event_mask_ = 0;
  UpdateEvents();
  SetIntOption(fd(), SOL_SOCKET, SO_RCVBUF, 0);
}

bool DatagramSocket::SetStepOptions(const char* step, std::span<const StepOption> options, bool for_group) {
  for (const StepOption& option : options) {
    if (setsockopt(fd(), option.level, option.option, option.value, option.size) == 0) continue;
    if (for_group) {
      LogMaskedStrict(kLogNetwork, "%S::%S failed to set %S for %A: %d", GetClassName(), step, option.name, &group(),
                      errno);
    } else {
      LogMaskedStrict(kLogNetwork, "%S::%S failed to set %S: %d", GetClassName(), step, option.name, errno);
    }
    return false;
  }
  return true;
}

DatagramSocketV4::DatagramSocketV4(std::optional<SockAddr> group, std::optional<SockAddr> broadcast)
    : DatagramSocket(group), broadcast_(OrUnspecified(broadcast)) {}

std::unique_ptr<DatagramSocketV4> DatagramSocketV4::Create(const SockAddr& bind_address,
                                                           std::optional<SockAddr> group,
                                                           std::optional<SockAddr> broadcast) {
  return BoundOrNull(std::unique_ptr<DatagramSocketV4>(new DatagramSocketV4(group, broadcast)), bind_address);
}

bool DatagramSocketV4::SendBroadcast(std::span<const uint8_t> data) {
  if (local_address().IsLoopback()) return true;
  return SendToAddress(broadcast_, data);
}

bool DatagramSocketV4::AddMulticastMembership(const SockAddr& interface_address, bool loop) {
  LogMaskedStrict(kLogNetwork, "Joining to the multicast group %A on interface %a", &group(),
                  &interface_address);
  ip_mreq request{};
  request.imr_multiaddr = ToInAddr(group());
  request.imr_interface = ToInAddr(interface_address);
  const int loop_value = loop ? 1 : 0;
  const StepOption options[] = {
      {IPPROTO_IP, IP_ADD_MEMBERSHIP, "IP_ADD_MEMBERSHIP", &request, sizeof request},
      {IPPROTO_IP, IP_MULTICAST_LOOP, "IP_MULTICAST_LOOP", &loop_value, sizeof loop_value},
  };
  return SetStepOptions("AddMulticastMembership", options, true);
}

bool DatagramSocketV4::SetOutgoingMulticastInterface(const SockAddr& interface_address) {
  DisableReceive();
  const in_addr interface = ToInAddr(interface_address);
  const StepOption options[] = {
      {IPPROTO_IP, IP_MULTICAST_IF, "IP_MULTICAST_IF", &interface, sizeof interface},
      {IPPROTO_IP, IP_TTL, "IP_TTL", &kUnicastHops, sizeof kUnicastHops},
      {IPPROTO_IP, IP_MULTICAST_TTL, "IP_MULTICAST_TTL", &kMulticastHops, sizeof kMulticastHops},
  };
  return SetStepOptions("SetOutgoingMulticastInterface", options, false);
}

DatagramSocketV6::DatagramSocketV6(std::optional<SockAddr> group) : DatagramSocket(group) {}

std::unique_ptr<DatagramSocketV6> DatagramSocketV6::Create(const SockAddr& bind_address,
                                                           std::optional<SockAddr> group) {
  return BoundOrNull(std::unique_ptr<DatagramSocketV6>(new DatagramSocketV6(group)), bind_address);
}

bool DatagramSocketV6::AddMulticastMembership(const SockAddr& interface_address, bool loop) {
  LogMaskedStrict(kLogNetwork, "Joining to the multicast group %A on interface %a", &group(),
                  &interface_address);
  ipv6_mreq request{};
  memcpy(&request.ipv6mr_multiaddr, group().address, 16);
  request.ipv6mr_interface = GetInterfaceIndex(interface_address);
  const int loop_value = loop ? 1 : 0;
  const StepOption options[] = {
      {IPPROTO_IPV6, IPV6_JOIN_GROUP, "IPV6_JOIN_GROUP", &request, sizeof request},
      {IPPROTO_IPV6, IPV6_MULTICAST_LOOP, "IPV6_MULTICAST_LOOP", &loop_value, sizeof loop_value},
  };
  return SetStepOptions("AddMulticastMembership", options, true);
}

bool DatagramSocketV6::SetOutgoingMulticastInterface(const SockAddr& interface_address) {
  DisableReceive();
  const int index = static_cast<int>(GetInterfaceIndex(interface_address));
  const StepOption options[] = {
      {IPPROTO_IPV6, IPV6_MULTICAST_IF, "IPV6_MULTICAST_IF", &index, sizeof index},
      {IPPROTO_IPV6, IPV6_UNICAST_HOPS, "IPV6_UNICAST_HOPS", &kUnicastHops, sizeof kUnicastHops},
      {IPPROTO_IPV6, IPV6_MULTICAST_HOPS, "IPV6_MULTICAST_HOPS", &kMulticastHops, sizeof kMulticastHops},
  };
  return SetStepOptions("SetOutgoingMulticastInterface", options, false);
}

}  // namespace zuza
