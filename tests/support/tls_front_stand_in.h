#pragma once
// A TLS front for a plain HTTP stand-in, for a client that only speaks HTTPS
// to a service: it listens on 127.0.0.1 (or in the network namespace of the
// thread that makes it) at a port the kernel picks, presents the given
// certificate, reads one request head from each connection, passes it to the
// stand-in behind it on a connection of its own and sends back everything
// the stand-in answers until that connection ends (the requests ask for
// "Connection: close"), then ends the TLS session. A stand-in that cuts its
// answer short so cuts the front's.
//
// Threads: one thread of its own serves the connections one after another;
// every socket has a time limit, so a client that stalls holds it up for
// kPatience at most. The destructor wakes and joins it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace zuza {

class TlsFrontStandIn {
 public:
  static constexpr std::chrono::seconds kPatience{10};
  static constexpr size_t kMaxHead = 64 * 1024;

  // certificate and key: PEM files. port() is 0 when it cannot serve.
  TlsFrontStandIn(uint16_t backend_port, const std::string& certificate, const std::string& key)
      : backend_port_(backend_port), context_(SSL_CTX_new(TLS_server_method())) {
    if (!context_ || SSL_CTX_use_certificate_chain_file(context_.get(), certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_.get(), key.c_str(), SSL_FILETYPE_PEM) != 1) {
      return;
    }
    listener_ = UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int wake[2];
    if (!listener_.IsValid() || pipe2(wake, O_CLOEXEC) != 0) return;
    wake_read_ = UniqueFd(wake[0]);
    wake_write_ = UniqueFd(wake[1]);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_.Get(), 8) != 0 ||
        getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TlsFrontStandIn() {
    if (!thread_.joinable()) return;
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = write(wake_write_.Get(), &byte, 1);
    thread_.join();
  }
  TlsFrontStandIn(const TlsFrontStandIn&) = delete;
  TlsFrontStandIn& operator=(const TlsFrontStandIn&) = delete;

  uint16_t port() const { return port_; }
  // Connections whose handshake finished.
  size_t handshakes() const { return handshakes_.load(); }

 private:
  struct SslFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };

  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
  }

  static void LimitTime(int fd) {
    const timeval limit = {static_cast<time_t>(kPatience.count()), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }

  void Serve() {
    for (;;) {
      pollfd fds[2] = {{listener_.Get(), POLLIN, 0}, {wake_read_.Get(), POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      UniqueFd client(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.IsValid()) Relay(client.Get());
    }
  }

  void Relay(int client) {
    LimitTime(client);
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(context_.get()));
    if (!ssl || SSL_set_fd(ssl.get(), client) != 1 || SSL_accept(ssl.get()) != 1) return;
    handshakes_.fetch_add(1);
    std::string head;
    char buffer[16 * 1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
      if (n <= 0 || head.size() > kMaxHead) return;
      head.append(buffer, static_cast<size_t>(n));
    }
    UniqueFd backend(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!backend.IsValid()) return;
    LimitTime(backend.Get());
    const sockaddr_in address = Loopback(backend_port_);
    if (connect(backend.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
    for (size_t sent = 0; sent < head.size();) {
      const ssize_t n = send(backend.Get(), head.data() + sent, head.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
    for (;;) {
      const ssize_t n = recv(backend.Get(), buffer, sizeof buffer, 0);
      if (n <= 0) break;
      if (SSL_write(ssl.get(), buffer, static_cast<int>(n)) <= 0) return;
    }
    SSL_shutdown(ssl.get());
  }

  const uint16_t backend_port_;
  const std::unique_ptr<SSL_CTX, SslFree> context_;
  UniqueFd listener_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  uint16_t port_ = 0;
  std::atomic<size_t> handshakes_{0};
  std::thread thread_;  // last: it goes first
};

}  // namespace zuza
