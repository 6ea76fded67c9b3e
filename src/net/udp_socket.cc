#include "net/udp_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "net/udp_log.h"
#include "net/udp_record_read.h"

namespace zuza {

namespace {

// Enough for any control data the kernel attaches to one datagram.
constexpr size_t kControlBufferSize = 65536;

}  // namespace

bool UdpSocket::SetIntOption(int fd, int level, int name, int value) {
  return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

UdpSocket::UdpSocket() { local_address_.InitAny(kPreferIPv6); }

UdpSocket::UdpSocket(Unlisted unlisted) : Socket(unlisted) { local_address_.InitAny(kPreferIPv6); }

int UdpSocket::Bind(const SockAddr& address) {
  if (fd() >= 0) Close(false);
  const int family = WireFamily(address) == SockAddr::kFamilyIPv6 ? AF_INET6 : AF_INET;
  if (!Create(family, SOCK_DGRAM, 0, true)) {
    LogMaskedStrict(kLogUdp, "UDP: UDP make_socket failed %A: %d", &address, errno);
    return -1;
  }
  local_address_ = address;
  if (!SetOptions()) return -1;
  if (bind(address) != 0) {
    LogMaskedStrict(kLogUdp, "UDP: UDP port bind failed %A: %d", &address, errno);
    return -1;
  }
  if (address.port == 0) {
    const int port = GetLocalPort();
    if (port > 0) local_address_.port = static_cast<uint16_t>(port);
  }
  LogMaskedStrict(kLogUdp, "UDP: UDP: bound listening socket %d to IP %A", fd(), &local_address_);
  return 0;
}

bool UdpSocket::SetOptions() {
  if (local_address_.family != SockAddr::kFamilyIPv4 && local_address_.family != SockAddr::kFamilyIPv6) {
    LogMaskedStrict(kLogUdp, "UDP: Udp socket setup is failed: unknown address family");
    return false;
  }
  if (WireFamily(local_address_) == SockAddr::kFamilyIPv4) {
    if (!SetIntOption(fd(), IPPROTO_IP, IP_PKTINFO, 1)) {
      LogMaskedStrict(kLogUdp, "UDP: UDP setsockopt(IPPROTO_IP, IP_PKTINFO) failed: %d", errno);
      return false;
    }
    return true;
  }
  if (!SetIntOption(fd(), IPPROTO_IPV6, IPV6_V6ONLY, 1)) {
    LogMaskedStrict(kLogUdp, "UDP: UDP setsockopt(IPPROTO_IPV6, IPV6_V6ONLY) failed: %d", errno);
    return false;
  }
  if (!SetIntOption(fd(), IPPROTO_IPV6, IPV6_RECVPKTINFO, 1)) {
    LogMaskedStrict(kLogUdp, "UDP: UDP setsockopt(IPPROTO_IPV6, IPV6_RECVPKTINFO) failed: %d", errno);
    return false;
  }
  return true;
}

ssize_t UdpSocket::SendTo(const SockAddr& destination, std::span<const uint8_t> data, int flags) {
  sockaddr_storage storage;
  const socklen_t length = ToSockaddr(destination, &storage);
  return sendto(fd(), data.data(), data.size(), flags, reinterpret_cast<const sockaddr*>(&storage), length);
}

ssize_t UdpSocket::RecvFrom(SockAddr* source, SockAddr* local, std::span<uint8_t> buffer) {
  sockaddr_storage from{};
  alignas(cmsghdr) uint8_t control[kControlBufferSize];
  iovec vector{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t received = recvmsg(fd(), &message, 0);
  if (received > 0) {
    *source = SockAddr::FromSockaddr(reinterpret_cast<const sockaddr*>(&from));
    *local = LocalAddressFromControl(message, local_address_.port);
  }
  return received;
}

}  // namespace zuza
