#pragma once
// A tracker stand-in on loopback: a plain listening socket whose accepted
// connection the test reads frame by frame (4-byte big-endian length, then
// the body) and answers with scripted frames. Every read and wait is bounded
// by the patience of the TCP fixture.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

#include "net/tcp_stack_fixture.h"
#include "platform/unique_fd.h"

namespace zuza {
namespace tracker_test {

inline std::string Frame(const std::string& body) {
  const auto n = static_cast<uint32_t>(body.size());
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)} +
         body;
}

class FakeTracker {
 public:
  // On 127.0.0.1, or on ::1.
  explicit FakeTracker(bool ipv6 = false)
      : listener_(ipv6 ? ListenerV6() : PlainListener()), port_(PortOf(listener_.Get())), ipv6_(ipv6) {}

  uint16_t port() const { return port_; }
  std::string address() const { return (ipv6_ ? "[::1]:" : "127.0.0.1:") + std::to_string(port_); }

  // Takes the next connection; false when none came.
  bool Accept() {
    connection_ = AcceptWithin(listener_.Get());
    if (!connection_.IsValid()) return false;
    timeval patience{static_cast<time_t>(std::chrono::seconds(kPatience).count()), 0};
    setsockopt(connection_.Get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    return true;
  }

  // The next frame's body, a keep-alive giving ""; none on close or time-out.
  std::optional<std::string> ReadFrame() {
    const std::string length = ReadBytes(connection_.Get(), 4);
    if (length.size() != 4) return std::nullopt;
    const auto* b = reinterpret_cast<const uint8_t*>(length.data());
    const size_t n = size_t{b[0]} << 24 | size_t{b[1]} << 16 | size_t{b[2]} << 8 | b[3];
    std::string body = ReadBytes(connection_.Get(), n);
    if (body.size() != n) return std::nullopt;
    return body;
  }

  // The next frame that is not a keep-alive.
  std::optional<std::string> ReadMessage() {
    for (;;) {
      std::optional<std::string> frame = ReadFrame();
      if (!frame || !frame->empty()) return frame;
    }
  }

  bool Reply(const std::string& body) { return SendAll(connection_.Get(), Frame(body)); }

  // Closes the accepted connection; the listener stays.
  void DropConnection() { connection_.Reset(); }

  // True when the client closes the connection (bytes before the close are
  // skipped).
  bool WaitForClose() { return ReadToEnd(connection_.Get()).second; }

 private:
  static uint16_t PortOf(int fd) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
  }

  static UniqueFd ListenerV6() {
    UniqueFd fd(socket(AF_INET6, SOCK_STREAM, 0));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    EXPECT_EQ(bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd.Get(), 16), 0);
    return fd;
  }

  UniqueFd listener_;
  uint16_t port_;
  bool ipv6_;
  UniqueFd connection_;
};

}  // namespace tracker_test
}  // namespace zuza
