#pragma once
// A loopback HTTP server whose answers the test releases: every request head
// (and the body its Content-Length announces) is recorded with the
// connection it came on, and stays unanswered until the test answers it or
// cuts its connection (or the server answers each at once, with a fixed
// reply or one the test picks by the request's number). Each connection has
// a reading thread of its own; the destructor shuts every socket down and
// joins them.

#include <dirent.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <strings.h>

#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/tcp_stack_fixture.h"

namespace zuza::http_client_test {

class HeldServer {
 public:
  struct Request {
    size_t connection;  // in accepting order, from 0
    std::string head;
    std::string body;
  };
  // The answer to the n-th request (0 first), sent at once; an empty one
  // leaves the request held. Called on the connection's reading thread.
  using Replies = std::function<std::string(size_t n)>;

  // auto_reply: when not empty, sent at once for every request.
  explicit HeldServer(std::string auto_reply = std::string())
      : HeldServer(auto_reply.empty() ? Replies()
                                      : Replies([auto_reply](size_t) { return auto_reply; })) {}
  explicit HeldServer(Replies replies)
      : replies_(std::move(replies)), listener_(PlainListener()), port_(LocalPort(listener_.Get())) {
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~HeldServer() {
    shutdown(listener_.Get(), SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& fd : fds_) shutdown(fd->Get(), SHUT_RDWR);
    }
    for (auto& reader : readers_) reader.join();
  }
  HeldServer(const HeldServer&) = delete;
  HeldServer& operator=(const HeldServer&) = delete;

  uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Waits until the server has seen that many requests; their copies.
  std::vector<Request> WaitForRequests(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, kPatience, [&] { return requests_.size() >= count; }));
    return requests_;
  }
  // Waits until that many connections were closed by the client.
  bool WaitForClosed(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return closed_ >= count; });
  }
  size_t accepted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fds_.size();
  }

  // Answers the n-th request (0 first) on its connection.
  void Answer(size_t n, const std::string& reply) {
    int fd = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fd = fds_[requests_[n].connection]->Get();
    }
    SendAll(fd, reply);
  }
  // Whether the client has read every byte sent on the n-th request's
  // connection out of its socket (true too once it closed its end). The
  // client's socket is this process's own: the one whose local port is the
  // connection's peer port.
  bool ClientReadAll(size_t n) {
    int fd = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fd = fds_[requests_[n].connection]->Get();
    }
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return true;
    const std::optional<int> unread = UnreadOnLocalPort(peer.sin_port);
    return !unread || *unread == 0;
  }
  // Sends the start of an answer to the n-th request, then shuts its
  // connection down: the client sees a reply cut short.
  void Cut(size_t n, const std::string& partial) {
    int fd = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fd = fds_[requests_[n].connection]->Get();
    }
    SendAll(fd, partial);
    shutdown(fd, SHUT_RDWR);
  }

 private:
  // The bytes waiting to be read on this process's TCP socket bound to the
  // port (network order) on the loopback address; none when there is none.
  static std::optional<int> UnreadOnLocalPort(in_port_t port) {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return std::nullopt;
    std::optional<int> unread;
    while (const dirent* entry = readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      if (fd <= 2 || fd == dirfd(dir)) continue;
      sockaddr_in local{};
      socklen_t length = sizeof local;
      if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
          local.sin_port != port || local.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
        continue;
      }
      int bytes = 0;
      if (ioctl(fd, FIONREAD, &bytes) == 0) unread = bytes;
      break;
    }
    closedir(dir);
    return unread;
  }

  void AcceptLoop() {
    for (;;) {
      UniqueFd client(accept(listener_.Get(), nullptr, nullptr));
      if (!client) return;
      std::lock_guard<std::mutex> lock(mutex_);
      const size_t index = fds_.size();
      fds_.push_back(std::make_unique<UniqueFd>(std::move(client)));
      const int fd = fds_.back()->Get();
      readers_.emplace_back([this, index, fd] { ReadLoop(index, fd); });
    }
  }

  // The value of the head's Content-Length line; 0 without one.
  static size_t ContentLength(const std::string& head) {
    size_t line = head.find("\r\n");
    while (line != std::string::npos && line + 2 < head.size()) {
      const size_t start = line + 2;
      line = head.find("\r\n", start);
      constexpr char kName[] = "content-length:";
      if (strncasecmp(head.c_str() + start, kName, sizeof kName - 1) == 0) {
        return static_cast<size_t>(std::strtoull(head.c_str() + start + sizeof kName - 1, nullptr, 10));
      }
    }
    return 0;
  }

  void ReadLoop(size_t index, int fd) {
    std::string in;
    char buffer[4096];
    for (;;) {
      const size_t end = in.find("\r\n\r\n");
      const size_t body_size = end == std::string::npos ? 0 : ContentLength(in.substr(0, end + 4));
      if (end != std::string::npos && in.size() >= end + 4 + body_size) {
        size_t n = 0;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          n = requests_.size();
          requests_.push_back(Request{index, in.substr(0, end + 4), in.substr(end + 4, body_size)});
        }
        changed_.notify_all();
        in.erase(0, end + 4 + body_size);
        if (replies_) {
          const std::string reply = replies_(n);
          if (!reply.empty()) SendAll(fd, reply);
        }
        continue;
      }
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      in.append(buffer, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++closed_;
    }
    changed_.notify_all();
  }

  const Replies replies_;
  UniqueFd listener_;
  const uint16_t port_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<UniqueFd>> fds_;
  std::vector<Request> requests_;
  size_t closed_ = 0;
  std::vector<std::thread> readers_;  // the acceptor's, then the destructor's
  std::thread acceptor_;
};

}  // namespace zuza::http_client_test
