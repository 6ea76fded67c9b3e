#pragma once
// An update server stand-in (support/loopback_server.h) for a daemon in the
// test's network namespace: every HTTP request is recorded (its method,
// target, Host header and body, read by its Content-Length), and each is
// answered with the body given for its path ("/cfu.php" and so on, the
// query left out), or 404 for a path it was given nothing for; each
// connection is closed by the client after the answer, as the daemon's
// single exchanges do. The statistics events reach it too, under the host
// names the statistics domain makes. A test may change a path's answer
// while the daemon runs.

#include <cstddef>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "feedback/upload_checks.h"
#include "support/loopback_server.h"

namespace zuza {

class UpdateServerStandIn final : public LoopbackServer {
 public:
  struct Request {
    std::string method;
    std::string target;  // path and query
    std::string host;    // the Host header's value
    std::string body;
  };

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
    std::vector<std::string> targets;
    for (const Request& request : requests_) targets.push_back(request.target);
    return targets;
  }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // The requests whose target begins with the prefix ("/cfu.php?").
  std::vector<Request> RequestsTo(const std::string& prefix) {
    std::vector<Request> found;
    for (Request& request : requests()) {
      if (request.target.starts_with(prefix)) found.push_back(std::move(request));
    }
    return found;
  }

  // The answer to later requests of the path.
  void SetBody(const std::string& path, std::string body) {
    std::lock_guard<std::mutex> lock(mutex_);
    bodies_[path] = std::move(body);
  }

 private:
  // A request head or body beyond these is no client of ours.
  static constexpr size_t kMaxHead = 64 * 1024;
  static constexpr size_t kMaxBody = 64 * 1024 * 1024;

  bool OnReceived(Client& client) override {
    for (;;) {
      const size_t end = client.in.find("\r\n\r\n");
      if (end == std::string::npos) return client.in.size() <= kMaxHead;
      const std::string head = client.in.substr(0, end);
      const std::string length_text = feedback_test::RequestHeader(head, "Content-Length");
      const size_t length = length_text.empty() ? 0 : std::strtoull(length_text.c_str(), nullptr, 10);
      if (length > kMaxBody) return false;
      if (client.in.size() < end + 4 + length) return true;
      Request request;
      request.body = client.in.substr(end + 4, length);
      client.in.erase(0, end + 4 + length);
      const size_t start = head.find(' ');
      const size_t stop = start == std::string::npos ? std::string::npos : head.find(' ', start + 1);
      if (stop == std::string::npos) return false;
      request.method = head.substr(0, start);
      request.target = head.substr(start + 1, stop - start - 1);
      request.host = feedback_test::RequestHeader(head, "Host");
      std::string reply;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = bodies_.find(request.target.substr(0, request.target.find('?')));
        const std::string body = found == bodies_.end() ? "" : found->second;
        reply = std::string(found == bodies_.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        requests_.push_back(std::move(request));
      }
      client.out += reply;
    }
  }

  std::mutex mutex_;
  std::map<std::string, std::string> bodies_;  // guarded by mutex_
  std::vector<Request> requests_;              // guarded by mutex_
};

}  // namespace zuza
