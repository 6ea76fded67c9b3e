#include "utp3_loopback/loopback_udp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace zuza {

namespace Utp3 {

SockAddr LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return SockAddr(address);
}

UniqueFd OpenLoopbackUdpSocket(uint16_t port, std::string& failure) {
  UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) {
    failure = std::string("socket(): ") + std::strerror(errno);
    return fd;
  }
  const int on = 1;
  if (setsockopt(fd.Get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) != 0) {
    failure = std::string("IP_PKTINFO: ") + std::strerror(errno);
    return UniqueFd();
  }
  const SockAddr address = LoopbackAddress(port);
  if (bind(fd.Get(), address.get(), address.SystemLength()) != 0) {
    failure = "bind(127.0.0.1:" + std::to_string(port) + "): " + std::strerror(errno);
    return UniqueFd();
  }
  return fd;
}

std::optional<SockAddr> BoundAddress(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return std::nullopt;
  if (length != SockAddr::SystemLength(storage.ss_family)) return std::nullopt;
  return SockAddr::FromSystem(storage);
}

WakePipe::WakePipe() {
  std::array<int, 2> ends{};
  if (pipe2(ends.data(), O_NONBLOCK | O_CLOEXEC) == 0) {
    read_.Reset(ends[0]);
    write_.Reset(ends[1]);
  }
}

void WakePipe::Signal() const {
  if (!write_) return;
  const char one = '1';
  // A full pipe is readable already: the signal is pending either way.
  [[maybe_unused]] const ssize_t written = write(write_.Get(), &one, 1);
}

void WakePipe::Drain() const {
  std::array<char, 64> bytes;
  while (read_ && read(read_.Get(), bytes.data(), bytes.size()) > 0) {
  }
}

}  // namespace Utp3

}  // namespace zuza
