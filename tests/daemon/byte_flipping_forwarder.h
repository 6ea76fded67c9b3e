#pragma once
// A loopback relay that stands between a daemon and another daemon's port:
// each connection made to its own port is joined to a new connection to the
// target, and bytes flow both ways, one thread per direction. While flipping
// is on, the bytes past a clean prefix have one bit inverted at a fixed
// spacing. By default the bytes coming back from the target are damaged
// after the first MiB counted over every connection, one byte in each KiB,
// so whatever reaches the connecting side past that point is damaged; a
// Damage can count per connection instead (each connection's first bytes,
// its first exchange among them, then arrive whole), and damage both ways.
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
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zuza::daemon_pair {

class ByteFlippingForwarder {
 public:
  struct Damage {
    // Bytes that pass whole before the first flipped one.
    uint64_t clean_prefix = uint64_t{1} << 20;
    // One byte in this many is flipped after the prefix.
    uint64_t every = 1024;
    // The prefix and the spacing count each connection's bytes (both
    // directions together) instead of every connection's.
    bool per_connection = false;
    // The bytes toward the target are damaged too.
    bool both_ways = false;
  };

  explicit ByteFlippingForwarder(int target_port) : ByteFlippingForwarder(target_port, Damage{}) {}
  ByteFlippingForwarder(int target_port, Damage damage) : target_port_(target_port), damage_(damage) {}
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
      // Both directions of one connection count into one record.
      auto counted = std::make_shared<std::atomic<uint64_t>>(0);
      relays_.emplace_back([this, client, target, counted] { Relay(client, target, false, *counted); });
      relays_.emplace_back([this, client, target, counted] { Relay(target, client, true, *counted); });
    }
  }

  // Ends when either side closes; both sockets are then shut, so the other
  // direction's thread ends too and each peer sees the connection gone.
  void Relay(int from, int to, bool from_target, std::atomic<uint64_t>& connection_bytes) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      const ssize_t got = recv(from, buffer.data(), buffer.size(), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      const uint64_t size = static_cast<uint64_t>(got);
      const uint64_t own = connection_bytes.fetch_add(size);
      // Every connection's count holds only the bytes that may be damaged.
      if (from_target || damage_.both_ways) {
        Flip(buffer.data(), size, damage_.per_connection ? own : relayed_.fetch_add(size));
      }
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

  // The bytes are the ones counted from start on.
  void Flip(char* bytes, uint64_t size, uint64_t start) {
    if (!flipping_) return;
    const uint64_t every = damage_.every;
    uint64_t at = std::max(start, damage_.clean_prefix);
    at = (at + every - 1) / every * every;
    for (; at < start + size; at += every) {
      bytes[at - start] = static_cast<char>(bytes[at - start] ^ 0x10);
      ++flipped_;
    }
  }

  const int target_port_;
  const Damage damage_;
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
