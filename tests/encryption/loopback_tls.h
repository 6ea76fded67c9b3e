#pragma once
// Loopback TCP plumbing for running a handler against the openssl command:
// a return pipe that writes the handler's records to a socket, a listener
// on an ephemeral loopback port, a connecting socket, and bounded waits.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <span>
#include <string>

#include "encryption/encrypt_handler_return_pipe.h"
#include "platform/unique_fd.h"

namespace zuza {

// Every wait of these helpers gives up after this long.
inline constexpr int kLoopbackWaitMs = 20000;

class LoopbackSocketPipe final : public EncryptHandlerReturnPipe {
 public:
  explicit LoopbackSocketPipe(int fd) : fd_(fd) {}
  void SendToPeer(std::span<const uint8_t> bytes) override {
    size_t offset = 0;
    while (offset < bytes.size()) {
      const ssize_t sent = send(fd_, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
      if (sent <= 0) return;
      offset += static_cast<size_t>(sent);
    }
  }
  void DeliverPlain(std::span<const uint8_t> bytes) override { plain.append(bytes.begin(), bytes.end()); }
  void TakeError() override { ++errors_taken; }

  std::string plain;
  int errors_taken = 0;

 private:
  int fd_;
};

// A listening socket on 127.0.0.1 with a port of the kernel's choice.
struct LoopbackListener {
  LoopbackListener() {
    fd.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd.Get(), 4) != 0 ||
        getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      fd.Reset();
      return;
    }
    port = ntohs(address.sin_port);
  }
  // The next connection; invalid when none came in time.
  UniqueFd Accept() const {
    pollfd waiting{fd.Get(), POLLIN, 0};
    if (poll(&waiting, 1, kLoopbackWaitMs) != 1) return UniqueFd();
    return UniqueFd(accept4(fd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

  UniqueFd fd;
  int port = 0;
};

inline UniqueFd ConnectLoopback(int port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  return fd;
}

// Reads what has arrived, waiting for it; 0 at the end of the stream, a
// negative count on an error or when nothing came in time.
inline ssize_t ReceiveWaiting(int fd, std::span<uint8_t> buffer) {
  pollfd readable{fd, POLLIN, 0};
  if (poll(&readable, 1, kLoopbackWaitMs) != 1) return -1;
  return recv(fd, buffer.data(), buffer.size(), 0);
}

}  // namespace zuza
