#pragma once
// Loopback helpers for TCP socket tests: a probe TcpSocket that drives the
// proxy handshake and records what reaches it, a plain-descriptor peer (also
// the proxy stand-in: it records bytes and never connects onward), and a pump
// that runs the socket table on the test thread.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/sockaddr.h"
#include "net/socket_table.h"
#include "net/tcp_socket.h"
#include "netconfig/network_config.h"
#include "platform/unique_fd.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"

namespace zuza::tcp_test {

// What a probe saw; shared, since the probe deletes itself when closed.
struct Outcome {
  std::string received;
  std::optional<int> handshake_result;
  bool handshake_done = false;
  bool connected = false;
  int error_code = 0;
  std::string error_text;
  bool saw_peer_closed = false;
  bool destroyed = false;
  int data_calls = 0;
};

class Probe : public TcpSocket {
 public:
  explicit Probe(std::shared_ptr<Outcome> outcome, BandwidthChannel* channel = nullptr, bool exempt = false)
      : TcpSocket(channel, exempt), outcome_(std::move(outcome)) {}
  ~Probe() override { outcome_->destroyed = true; }

  // The final destination and name the handshake asks the proxy for.
  SockAddr destination;
  std::string host_name;
  // Clear: the probe ignores the peer's close (the socket then turns it into
  // an error).
  bool close_on_end = true;

 protected:
  bool OnData() override {
    ++outcome_->data_calls;
    while (proxy_handshake() != 0) {
      const int result = ProxyHandshakeStep(proxy_handshake() - 1, destination, host_name);
      if (result < 0) {
        outcome_->handshake_result = result;
        set_error(kProxyFailedCode, nullptr);
        break;
      }
      if (result == kProxyHandshakeDone) {
        set_proxy_handshake(0);
        outcome_->handshake_done = true;
        break;
      }
      set_proxy_handshake(static_cast<uint16_t>(result + 1));
      return false;
    }
    std::vector<uint8_t> bytes(read_buffered());
    Read(bytes);
    outcome_->received.append(bytes.begin(), bytes.end());
    if (state() == TcpState::kPeerClosed) outcome_->saw_peer_closed = true;
    if (error_code() != 0) {
      outcome_->error_code = error_code();
      outcome_->error_text = error_text() ? error_text() : GetSocketErrorText(error_code());
    }
    if ((error_code() != 0 || (close_on_end && state() == TcpState::kPeerClosed)) && state() != TcpState::kClosing) {
      Close();
    }
    return false;
  }
  void OnConnected() override {
    TcpSocket::OnConnected();
    outcome_->connected = true;
  }

 private:
  std::shared_ptr<Outcome> outcome_;
};

// Deletes a probe at the end of the scope unless it has deleted itself (a
// failed expectation must not leave it behind a channel that goes first).
class ProbeGuard {
 public:
  ProbeGuard(Probe* probe, std::shared_ptr<Outcome> outcome) : probe_(probe), outcome_(std::move(outcome)) {}
  ~ProbeGuard() {
    if (!outcome_->destroyed) DeleteSocket(probe_);
  }
  ProbeGuard(const ProbeGuard&) = delete;
  ProbeGuard& operator=(const ProbeGuard&) = delete;

 private:
  Probe* probe_;
  std::shared_ptr<Outcome> outcome_;
};

inline SockAddr V4(const char* text, uint16_t port) {
  SockAddr address;
  in_addr bytes{};
  EXPECT_EQ(inet_pton(AF_INET, text, &bytes), 1);
  address.SetIPv4(ntohl(bytes.s_addr), port);
  return address;
}

inline SockAddr V6(const char* text, uint16_t port) {
  SockAddr address;
  uint8_t bytes[16];
  EXPECT_EQ(inet_pton(AF_INET6, text, bytes), 1);
  address.family = SockAddr::kFamilyIPv6;
  address.SetIPv6(bytes, port);
  return address;
}

inline void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A listening loopback socket and the one connection it accepts; records
// every byte it receives. Plain descriptors: the socket table never sees it.
class LoopbackPeer {
 public:
  explicit LoopbackPeer(const char* ip = "127.0.0.1") {
    const bool v6 = strchr(ip, ':') != nullptr;
    listener_.Reset(socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0));
    address_ = v6 ? V6(ip, 0) : V4(ip, 0);
    sockaddr_storage storage;
    socklen_t length = ToSockaddr(address_, &storage);
    EXPECT_EQ(::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&storage), length), 0);
    EXPECT_EQ(::listen(listener_.Get(), 8), 0);
    length = sizeof storage;
    EXPECT_EQ(getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&storage), &length), 0);
    SetNonBlocking(listener_.Get());
    address_ = SockAddr::FromSockaddr(reinterpret_cast<sockaddr*>(&storage));
  }

  const SockAddr& address() const { return address_; }
  bool accepted() const { return connection_.IsValid(); }
  int connection() const { return connection_.Get(); }
  const std::string& got() const { return got_; }

  // Non-blocking: accepts when a connection waits, then reads what arrived.
  // True once the peer has seen the other side close.
  bool Poll() {
    if (!connection_.IsValid()) {
      connection_.Reset(accept(listener_.Get(), nullptr, nullptr));
      if (!connection_.IsValid()) return false;
      SetNonBlocking(connection_.Get());
    }
    char buffer[65536];
    for (;;) {
      ssize_t n = recv(connection_.Get(), buffer, sizeof buffer, 0);
      if (n > 0) {
        got_.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) closed_ = true;
      return closed_;
    }
  }
  bool closed() const { return closed_; }

  void Send(const std::string& bytes) {
    ASSERT_TRUE(connection_.IsValid());
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = send(connection_.Get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      ASSERT_GT(n, 0) << strerror(errno);
      sent += static_cast<size_t>(n);
    }
  }
  void ShutdownWrite() { shutdown(connection_.Get(), SHUT_WR); }
  void CloseConnection() { connection_.Reset(); }
  void ClearGot() { got_.clear(); }

 private:
  UniqueFd listener_;
  UniqueFd connection_;
  SockAddr address_;
  std::string got_;
  bool closed_ = false;
};

// Runs the socket table on the test thread until the condition holds; false
// after a bounded number of passes.
inline bool PumpUntil(const std::function<bool()>& done) {
  SocketTable& table = SocketTable::Get();
  for (int pass = 0; pass < 400; ++pass) {
    table.Sweep(false);
    if (done()) return true;
    if (table.Wait(25) > 0) table.DispatchEvents();
  }
  table.Sweep(false);
  return done();
}

// Sets the network configuration for a test and restores it afterwards.
class ScopedNetworkConfig {
 public:
  ScopedNetworkConfig() : saved_(Network_GetConfig()) {}
  ~ScopedNetworkConfig() { Network_SetConfig(saved_); }
  ScopedNetworkConfig(const ScopedNetworkConfig&) = delete;
  ScopedNetworkConfig& operator=(const ScopedNetworkConfig&) = delete;

  NetworkConfig& operator*() { return config_; }
  NetworkConfig* operator->() { return &config_; }
  void Apply() { Network_SetConfig(config_); }

 private:
  NetworkConfig saved_;
  NetworkConfig config_ = Network_GetConfig();
};

inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out.push_back(static_cast<char>(value));
  return out;
}

// Sockets of one test on the test thread's socket table; whatever a failed
// expectation leaves behind is deleted, and the network configuration the
// test changes is restored.
// The sockets read the test's own settings record meanwhile.
class SocketTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (SocketTable::Get().epoll_fd() < 0) {
      ASSERT_TRUE(SocketTable::Get().OpenEpoll());
    }
    ASSERT_TRUE(SocketTable::Get().empty());
    SocketTable::Get().SetSettings(SettingsView(settings_));
  }
  void TearDown() override {
    while (!SocketTable::Get().empty()) DeleteSocket(SocketTable::Get().at(0));
    TcpSocket::ReleaseCachedBuffers();
    SocketTable::Get().SetSettings(std::nullopt);
  }

  ScopedNetworkConfig config_;
  MainSettings settings_;
};

}  // namespace zuza::tcp_test
