#pragma once
// A plain UDP socket on 127.0.0.1 for the tests of the UDP manager's
// sockets: it sends datagrams to them and reads what they send back.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/unique_fd.h"

namespace zuza {

class UdpTestPeer {
 public:
  UdpTestPeer() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = fd_.Get() >= 0 && bind(fd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    socklen_t length = sizeof address_;
    ok_ = ok_ && getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&address_), &length) == 0;
  }

  bool ok() const { return ok_; }
  int fd() const { return fd_.Get(); }
  const sockaddr_in& address() const { return address_; }
  uint16_t port() const { return ntohs(address_.sin_port); }

  bool SendTo(uint16_t port, std::span<const uint8_t> bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    return sendto(fd_.Get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
  }

  // The next datagram, waiting up to timeout_ms for it; none at the end.
  std::optional<std::vector<uint8_t>> Receive(int timeout_ms = 5000) const {
    pollfd entry{fd_.Get(), POLLIN, 0};
    if (poll(&entry, 1, timeout_ms) <= 0) return std::nullopt;
    std::vector<uint8_t> bytes(65536);
    const ssize_t got = recv(fd_.Get(), bytes.data(), bytes.size(), 0);
    if (got < 0) return std::nullopt;
    bytes.resize(static_cast<size_t>(got));
    return bytes;
  }

 private:
  UniqueFd fd_;
  sockaddr_in address_{};
  bool ok_ = false;
};

}  // namespace zuza
