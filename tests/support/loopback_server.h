#pragma once
// A stand-in server on 127.0.0.1 (or in the caller's network namespace):
// one thread serves every accepted connection through poll, handing what
// each client sent to the subclass, which parses what it can and queues its
// answers in any client's output. Kill ends every connection with a reset,
// as a server that died would; the port can be listened on again at once.
//
// Threads: the serving thread runs OnReceived and OnWake and owns the
// clients; the subclass guards whatever the test reads with a lock of its
// own. A subclass calls Start at the end of its constructor and Kill in its
// destructor.
//
// Plain POSIX and the standard library only: benchmarks use it too.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace zuza {

class LoopbackServer {
 public:
  struct Client {
    std::string in;   // received, not consumed yet
    std::string out;  // queued for sending
    std::string name;  // what the subclass calls the client; empty at first
    // Closed once out is sent: the client reads the end of the stream there.
    bool close_when_sent = false;
    // Dropped at once with a reset; out is not sent.
    bool reset = false;
  };

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // 0 when it could not listen.
  uint16_t port() const { return port_; }

  // Every connection reset, the listener closed; the thread is joined.
  void Kill() {
    if (!thread_.joinable()) return;
    stop_.store(true);
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = write(wake_[1], &byte, 1);
    thread_.join();
    for (auto& [fd, client] : clients_) {
      ResetOnClose(fd);
      close(fd);
    }
    clients_.clear();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
  }

 protected:
  // Listens on 127.0.0.1 at the port (0: one the kernel picks).
  explicit LoopbackServer(uint16_t port) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener_, 16) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        pipe2(wake_, O_CLOEXEC) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  virtual ~LoopbackServer() = default;

  void Start() {
    if (port_ != 0) thread_ = std::thread([this] { Run(); });
  }

  // The client's new bytes are at the end of client.in; false drops it.
  virtual bool OnReceived(Client& client) = 0;

  // Any thread, until Kill: the serving thread calls OnWake soon, where the
  // subclass may queue output for any client (an answer it held back).
  void Wake() {
    if (!thread_.joinable()) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(wake_[1], &byte, 1);
  }
  virtual void OnWake() {}

  // Cuts one HTTP request from the front of the bytes: the head through its
  // blank line, then as many body bytes as its Content-Length says. False,
  // nothing cut, while the request is not complete.
  static bool TakeHttpRequest(std::string& in, std::string* head, std::string* body) {
    const size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    *head = in.substr(0, end + 4);
    const size_t length_at = head->find("Content-Length: ");
    const size_t length = length_at == std::string::npos ? 0 : std::stoul(head->substr(length_at + 16));
    if (in.size() < end + 4 + length) return false;
    *body = in.substr(end + 4, length);
    in.erase(0, end + 4 + length);
    return true;
  }

  // The serving thread's clients, by descriptor.
  std::map<int, Client>& clients() { return clients_; }

 private:
  void Run() {
    while (!stop_.load()) {
      std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (const auto& [fd, client] : clients_) {
        fds.push_back({fd, static_cast<short>(POLLIN | (client.out.empty() ? 0 : POLLOUT)), 0});
      }
      if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return;
      if (fds[0].revents) {
        char bytes[64];
        [[maybe_unused]] const ssize_t read_bytes = read(wake_[0], bytes, sizeof bytes);
        if (stop_.load()) return;
        OnWake();
      }
      if (fds[1].revents & POLLIN) Accept();
      std::vector<int> gone;
      for (size_t i = 2; i < fds.size(); ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && !Read(fds[i].fd)) gone.push_back(fds[i].fd);
      }
      for (auto& [fd, client] : clients_) {
        if (client.reset || !Flush(fd, client) || (client.close_when_sent && client.out.empty())) gone.push_back(fd);
      }
      for (const int fd : gone) {
        const auto found = clients_.find(fd);
        if (found == clients_.end()) continue;
        if (found->second.reset) ResetOnClose(fd);
        clients_.erase(found);
        close(fd);
      }
    }
  }

  void Accept() {
    for (;;) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      clients_[fd];
    }
  }

  bool Read(int fd) {
    char buffer[65536];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    Client& client = clients_[fd];
    client.in.append(buffer, static_cast<size_t>(n));
    return OnReceived(client);
  }

  static void ResetOnClose(int fd) {
    const linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }

  static bool Flush(int fd, Client& client) {
    while (!client.out.empty()) {
      const ssize_t n = send(fd, client.out.data(), client.out.size(), MSG_NOSIGNAL);
      if (n < 0) return errno == EAGAIN || errno == EINTR;
      client.out.erase(0, static_cast<size_t>(n));
    }
    return true;
  }

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::map<int, Client> clients_;  // the serving thread's, then Kill's
  std::thread thread_;
};

}  // namespace zuza
