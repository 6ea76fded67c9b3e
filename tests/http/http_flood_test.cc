// The web server under a hostile host (127.0.0.2) that keeps as many
// connections open as it can, re-opening each one the server closes: idle
// ones, heads that never end, bodies that trickle in, and two thousand at
// once. Meanwhile a client on 127.0.0.1 asks on new and kept-alive
// connections and must get every answer; the worst wait it saw is printed
// (speed belongs to benchmarks: only a generous bound is asserted).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/http_connection.h"
#include "http/server_connection_slots.h"
#include "http_test_server.h"
#include "platform/unique_fd.h"

namespace zuza {
namespace {

using http_test::Client;
using http_test::kOtherHost;
using http_test::kServed;
using http_test::TestServer;

using Clock = std::chrono::steady_clock;

// Raises the soft descriptor limit to `wanted` when it is lower and the
// hard limit allows; the test's clients and the server share the process.
bool EnsureDescriptors(rlim_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// The hostile host: `count` non-blocking connections from 127.0.0.2, each
// sending `opening` once connected and `trickle` every 100 ms after that,
// reading and dropping whatever the server answers, and re-opened as soon
// as the server closes it. Runs on a thread of its own until destroyed, for
// at most two minutes.
class HostileHost {
 public:
  struct Plan {
    size_t count;
    std::string opening;
    std::string trickle;
  };

  HostileHost(uint16_t port, Plan plan) : port_(port), plan_(std::move(plan)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~HostileHost() {
    stop_.store(true);
    thread_.join();
  }
  HostileHost(const HostileHost&) = delete;
  HostileHost& operator=(const HostileHost&) = delete;

  // Until every connection has been open once; false after 60 s.
  bool WaitUntilAllOpened() {
    std::unique_lock<std::mutex> lock(mutex_);
    return opened_changed_.wait_for(lock, std::chrono::seconds(60), [this] { return all_opened_; });
  }
  uint64_t reopened() const { return reopened_.load(); }

 private:
  struct Connection {
    UniqueFd fd;
    bool connected = false;
    bool ever_connected = false;
  };

  void Open(Connection& connection) {
    connection.fd.Reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    connection.connected = false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(kOtherHost);
    bind(connection.fd.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port_);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(connection.fd.Get(), reinterpret_cast<sockaddr*>(&server), sizeof server);
  }

  void SendAll(Connection& connection, const std::string& bytes) {
    if (!bytes.empty()) send(connection.fd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  void Run() {
    std::vector<Connection> connections(plan_.count);
    for (Connection& connection : connections) Open(connection);
    std::vector<pollfd> polled(connections.size());
    size_t ever = 0;
    const Clock::time_point end = Clock::now() + std::chrono::minutes(2);
    Clock::time_point next_trickle = Clock::now();
    while (!stop_.load() && Clock::now() < end) {
      for (size_t i = 0; i < connections.size(); ++i) {
        polled[i] = {connections[i].fd.Get(), static_cast<short>(connections[i].connected ? POLLIN : POLLOUT), 0};
      }
      if (poll(polled.data(), polled.size(), 20) < 0) continue;
      const bool trickle = !plan_.trickle.empty() && Clock::now() >= next_trickle;
      if (trickle) next_trickle = Clock::now() + std::chrono::milliseconds(100);
      for (size_t i = 0; i < connections.size(); ++i) {
        Connection& connection = connections[i];
        const short events = polled[i].revents;
        bool closed = (events & (POLLERR | POLLHUP)) != 0;
        if (!closed && !connection.connected && (events & POLLOUT)) {
          connection.connected = true;
          if (!connection.ever_connected) {
            connection.ever_connected = true;
            ++ever;
          }
          SendAll(connection, plan_.opening);
        } else if (!closed && (events & POLLIN)) {
          char sink[4096];
          const ssize_t n = recv(connection.fd.Get(), sink, sizeof sink, MSG_DONTWAIT);
          closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        } else if (!closed && connection.connected && trickle) {
          SendAll(connection, plan_.trickle);
        }
        if (closed) {
          Open(connection);
          reopened_.fetch_add(1);
        }
      }
      if (ever == connections.size()) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!all_opened_) {
          all_opened_ = true;
          opened_changed_.notify_all();
        }
      }
    }
  }

  const uint16_t port_;
  const Plan plan_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> reopened_{0};
  std::mutex mutex_;
  std::condition_variable opened_changed_;
  bool all_opened_ = false;
  std::thread thread_;
};

// Requests the good client makes under each flood: half on new
// connections, half on those kept alive.
constexpr int kGoodRounds = 25;

struct Flood {
  const char* name;
  HostileHost::Plan plan;
};

class HttpFloodTest : public ::testing::TestWithParam<Flood> {
 protected:
  TestServer server_;
};

TEST_P(HttpFloodTest, AClientOfAnotherAddressGetsEveryAnswer) {
  const Flood& flood = GetParam();
  ASSERT_TRUE(EnsureDescriptors(flood.plan.count + 1024)) << "the descriptor limit is too low";
  HostileHost hostile(server_.port(), flood.plan);
  ASSERT_TRUE(hostile.WaitUntilAllOpened());

  Clock::duration worst{};
  int answered = 0;
  for (int round = 0; round < kGoodRounds; ++round) {
    const Clock::time_point start = Clock::now();
    Client client(server_.port());
    client.Send("GET /gui/ HTTP/1.1\r\n\r\n");
    const std::string first = client.ReadResponse();
    const Clock::time_point middle = Clock::now();
    client.Send("GET /gui/ HTTP/1.1\r\n\r\n");
    const std::string second = client.ReadResponse();
    const Clock::time_point end = Clock::now();
    EXPECT_EQ(first, kServed) << round;
    EXPECT_EQ(second, kServed) << round;
    answered += (first == kServed) + (second == kServed);
    worst = std::max({worst, middle - start, end - middle});
  }
  EXPECT_EQ(answered, 2 * kGoodRounds);
  const auto worst_ms = std::chrono::duration_cast<std::chrono::milliseconds>(worst).count();
  std::printf("[ %s ] worst answer %lld ms over %d requests; the hostile host re-opened %llu times\n",
              flood.name, static_cast<long long>(worst_ms), 2 * kGoodRounds,
              static_cast<unsigned long long>(hostile.reopened()));
  RecordProperty("worst_answer_ms", static_cast<int>(worst_ms));
  // A generous bound: a hang, not a speed.
  EXPECT_LT(worst_ms, 20000);
  // The hostile host never held more than its share of the server.
  EXPECT_TRUE(server_.WaitOnNetworkThread(
      [] { return HttpConnection::ServerConnectionCount() <= kMaxConnectionsPerAddress + 1; }));
}

INSTANTIATE_TEST_SUITE_P(
    Floods, HttpFloodTest,
    ::testing::Values(Flood{"idle", {130, "", ""}},
                      Flood{"slow head", {130, "GET /gui/ HTTP/1.1\r\n", "X-Trickle: 1\r\n"}},
                      Flood{"slow body", {130, "POST /gui/x HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n", "b"}},
                      Flood{"parallel", {2000, "GET /gui/ HTTP/1.1\r\n\r\n", ""}}),
    [](const ::testing::TestParamInfo<Flood>& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

}  // namespace
}  // namespace zuza
