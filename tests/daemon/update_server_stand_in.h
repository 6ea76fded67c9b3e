#pragma once
// An update server stand-in (support/loopback_server.h) for a daemon in the
// test's network namespace: every HTTP request's target is recorded, and
// each is answered with the body given for its path ("/cfu.php" and so on,
// the query left out), or 404 for a path it was given nothing for; each
// connection is closed by the client after the answer, as the daemon's
// single exchanges do.

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/loopback_server.h"

namespace zuza {

class UpdateServerStandIn final : public LoopbackServer {
 public:
  // Bodies by path; listens on 127.0.0.1 at a port the kernel picks.
  explicit UpdateServerStandIn(std::map<std::string, std::string> bodies)
      : LoopbackServer(0), bodies_(std::move(bodies)) {
    Start();
  }
  ~UpdateServerStandIn() override { Kill(); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }

  // The targets (path and query) of the requests so far, in order.
  std::vector<std::string> targets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return targets_;
  }

 private:
  // A request head beyond this is no client of ours.
  static constexpr size_t kMaxHead = 64 * 1024;

  bool OnReceived(Client& client) override {
    for (;;) {
      const size_t end = client.in.find("\r\n\r\n");
      if (end == std::string::npos) return client.in.size() <= kMaxHead;
      const std::string head = client.in.substr(0, end);
      client.in.erase(0, end + 4);
      const size_t start = head.find(' ');
      const size_t stop = start == std::string::npos ? std::string::npos : head.find(' ', start + 1);
      if (stop == std::string::npos) return false;
      const std::string target = head.substr(start + 1, stop - start - 1);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        targets_.push_back(target);
      }
      const auto found = bodies_.find(target.substr(0, target.find('?')));
      const std::string body = found == bodies_.end() ? "" : found->second;
      client.out += std::string(found == bodies_.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }
  }

  const std::map<std::string, std::string> bodies_;
  std::mutex mutex_;
  std::vector<std::string> targets_;
};

}  // namespace zuza
