#include "udp_transport/wrapped_udp_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/log.h"
#include "net/udp_log.h"

namespace zuza {

namespace {

// The kernel header that defines these clashes with the C library's own.
constexpr int kIpv6AddrPreferences = 72;
constexpr int kPreferSourcePublic = 0x0002;

}  // namespace

std::shared_ptr<WrappedUdpSocket> WrappedUdpSocket::Make(bool reuse_port) {
  return std::shared_ptr<WrappedUdpSocket>(new WrappedUdpSocket(reuse_port));
}

bool WrappedUdpSocket::SetOptions() {
  if (WireFamily(local_address()) == SockAddr::kFamilyIPv6 &&
      !SetIntOption(fd(), IPPROTO_IPV6, kIpv6AddrPreferences, kPreferSourcePublic)) {
    LogMaskedStrict(kLogUdp, "UDP: UDP setsockopt(IPV6_ADDR_PREFERENCES) failed: %d", errno);
  }
  if (reuse_port_ && !SetIntOption(fd(), SOL_SOCKET, SO_REUSEPORT, 1) && errno != ENOPROTOOPT) {
    LogMaskedStrict(kLogUdp, "UDP: UDP setsockopt(SO_REUSEPORT/SO_REUSEADDR) failed: %d", errno);
    return false;
  }
  return UdpSocket::SetOptions();
}

}  // namespace zuza
