#pragma once
// A loopback relay that stands between a daemon and another daemon's port:
// each connection made to its own port is joined to a new connection to the
// target, and bytes flow both ways, one thread per direction. While flipping
// is on, the bytes coming back from the target after the first MiB (counted
// over every connection) have one bit inverted in each KiB, so whatever
// reaches the connecting side past that point is damaged.
//
// Threads: Start and Stop belong to the test's thread; the setters and
// counters may be used from any thread. Stop (also run by the destructor)
// ends every connection and joins every thread it started.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zuza::daemon_pair {

class ByteFlippingForwarder {
 public:
  static constexpr uint64_t kCleanPrefix = uint64_t{1} << 20;
  static constexpr uint64_t kFlipEvery = 1024;

  explicit ByteFlippingForwarder(int target_port) : target_port_(target_port) {}
  ~ByteFlippingForwarder() { Stop(); }
  ByteFlippingForwarder(const ByteFlippingForwarder&) = delete;
  ByteFlippingForwarder& operator=(const ByteFlippingForwarder&) = delete;

  // Listens on the loopback port; false when it cannot.
  bool Start(int port) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return false;
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = Loopback(port);
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0) {
      return false;
    }
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return true;
  }

  void Stop() {
    if (stopped_.exchange(true)) return;
    if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> relays;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (const int fd : sockets_) shutdown(fd, SHUT_RDWR);
      relays.swap(relays_);
    }
    for (std::thread& relay : relays) relay.join();
    for (const int fd : sockets_) close(fd);
    sockets_.clear();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
  }

  void SetFlipping(bool on) { flipping_ = on; }
  uint64_t flipped() const { return flipped_; }
  int accepted() const { return accepted_; }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
  }

  void AcceptLoop() {
    while (!stopped_) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      const int target = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in address = Loopback(target_port_);
      if (target < 0 || connect(target, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (target >= 0) close(target);
        close(client);
        continue;
      }
      ++accepted_;
      const std::lock_guard<std::mutex> lock(mutex_);
      sockets_.push_back(client);
      sockets_.push_back(target);
      if (stopped_) {
        shutdown(client, SHUT_RDWR);
        shutdown(target, SHUT_RDWR);
      }
      relays_.emplace_back([this, client, target] { Relay(client, target, false); });
      relays_.emplace_back([this, client, target] { Relay(target, client, true); });
    }
  }

  // Ends when either side closes; both sockets are then shut, so the other
  // direction's thread ends too and each peer sees the connection gone.
  void Relay(int from, int to, bool from_target) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      const ssize_t got = recv(from, buffer.data(), buffer.size(), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      if (from_target) Damage(buffer.data(), static_cast<uint64_t>(got));
      bool sent_all = true;
      for (ssize_t done = 0; done < got && sent_all;) {
        const ssize_t sent = send(to, buffer.data() + done, static_cast<size_t>(got - done), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        sent_all = sent > 0;
        done += sent_all ? sent : 0;
      }
      if (!sent_all) break;
    }
    shutdown(from, SHUT_RDWR);
    shutdown(to, SHUT_RDWR);
  }

  void Damage(char* bytes, uint64_t size) {
    const uint64_t start = relayed_.fetch_add(size);
    if (!flipping_) return;
    uint64_t at = std::max(start, kCleanPrefix);
    at = (at + kFlipEvery - 1) / kFlipEvery * kFlipEvery;
    for (; at < start + size; at += kFlipEvery) {
      bytes[at - start] = static_cast<char>(bytes[at - start] ^ 0x10);
      ++flipped_;
    }
  }

  const int target_port_;
  int listener_ = -1;
  std::thread acceptor_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> flipping_{true};
  std::atomic<uint64_t> relayed_{0};
  std::atomic<uint64_t> flipped_{0};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::thread> relays_;
};

}  // namespace zuza::daemon_pair
