// The cap on accepted peer connections whose peer has not proved a key yet,
// on loopback through the real listener, network thread and core thread:
// connections held from one address (127.0.0.2) give way to each other,
// oldest first, while one from another address makes its first exchange; a
// connection whose peer was vouched for counts no more; and beyond the total
// the address that holds the most gives way.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/arena_span.h"
#include "net/data_pipe.h"
#include "net/incoming_connections.h"
#include "net/pending_incoming_connections.h"
#include "net/tcp_stack_fixture.h"
#include "platform/unique_fd.h"

namespace zuza {
namespace pending_incoming_connections_test {

// 127.0.0.x in host order.
constexpr uint32_t Host(uint32_t last) { return (127u << 24) | last; }

// The owner's end of what a check connection does once the first message
// came from a peer that proved a folder key: vouches for it below and
// answers "welcome".
class VouchingTop : public WatchingTop {
 public:
  void DataPipeOnData(DataPipe* from, ArenaSpan&& span) override {
    if (DataPipe* below = lower(); below && !vouched_) {
      vouched_ = true;
      below->SetOpt(kOptPeerAuthenticated, 1);
      below->Write(this, SpanOfText("welcome"));
    }
    WatchingTop::DataPipeOnData(from, std::move(span));
  }

 private:
  bool vouched_ = false;  // core thread
};

class PendingIncomingConnectionsTest : public TcpStackTest {
 protected:
  uint16_t ListenVouching() {
    const uint16_t port = Listen(/*echo=*/false);
    SetIncomingConnectionHandler([this](std::unique_ptr<DataPipe> top) {
      auto vouching = std::make_unique<VouchingTop>();
      DataPipe::Attach(*vouching, std::move(top));
      {
        std::lock_guard<std::mutex> lock(accepted_mutex_);
        accepted_.push_back(std::move(vouching));
      }
      accepted_changed_.notify_all();
    });
    return port;
  }

  // A blocking connection to the listener on 127.0.0.1 from 127.0.0.x.
  static UniqueFd ConnectFrom(uint32_t host, uint16_t port) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(host);
    EXPECT_EQ(bind(fd.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    remote.sin_port = htons(port);
    EXPECT_EQ(connect(fd.Get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote), 0) << errno;
    timeval patience{static_cast<time_t>(std::chrono::seconds(kPatience).count()), 0};
    setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    return fd;
  }

  // count connections from 127.0.0.x appended to `into`, a few at a time:
  // the listener's backlog is short, and a connection it had no room for
  // would wait a second for its SYN to be sent again.
  void HoldFrom(uint32_t host, uint16_t port, size_t count, std::vector<UniqueFd>* into) {
    constexpr size_t kBatch = 8;
    for (size_t i = 0; i < count; ++i) {
      into->push_back(ConnectFrom(host, port));
      // A task of the network thread runs after the readiness it had
      // waited for: the listener has taken those waiting by then.
      if ((i + 1) % kBatch == 0) OnNetwork([] {});
    }
  }

  // Whether the daemon's side closed the connection (the reset, or the
  // end, has arrived); nothing is read otherwise.
  static bool IsClosedByServer(int fd) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 0) != 1) return false;
    char byte;
    const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

  size_t PendingFrom(uint32_t host) {
    size_t count = 0;
    OnNetwork([&] { count = PendingIncomingConnections::Instance().CountFrom(Loopback(0, host)); });
    return count;
  }
  size_t PendingInAll() {
    size_t count = 0;
    OnNetwork([&] { count = PendingIncomingConnections::Instance().size(); });
    return count;
  }

  // The first message of a connection and its answer, as a peer that
  // proved a key makes it.
  static bool Vouched(int fd, const std::string& message) {
    return SendAll(fd, message) && ReadBytes(fd, 7) == "welcome";
  }

  const PendingIncomingLimits limits_ = PendingIncomingConnections::Instance().limits();
};

TEST(PendingIncomingLimits, AreSharesOfTheDescriptorLimitWithinBounds) {
  struct Case {
    uint64_t descriptors;
    size_t total;
    size_t per_address;
  };
  const Case cases[] = {
      {1024, 128, 16},     // a login shell's soft limit
      {20000, 256, 32},    // never more than the ceiling
      {1048576, 256, 32},  //
      {64, 8, 2},          // a tiny limit still leaves most to the folders
      {0, 4, 2},           //
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descriptors);
    const PendingIncomingLimits limits = PendingIncomingLimits::ForDescriptorLimit(c.descriptors);
    EXPECT_EQ(limits.total, c.total);
    EXPECT_EQ(limits.per_address, c.per_address);
    if (c.descriptors >= 64) {
      EXPECT_LE(limits.total * 4, c.descriptors) << "well below the limit";
    }
  }
}

TEST_F(PendingIncomingConnectionsTest, HeldConnectionsGiveWayWhileAnotherAddressGetsThrough) {
  const uint16_t port = ListenVouching();
  const uint32_t held_from = Host(2);
  const uint32_t good_from = Host(1);

  // A good peer has connected and not spoken yet when a stranger on another
  // address starts holding connections, three times its share.
  UniqueFd good = ConnectFrom(good_from, port);
  ASSERT_TRUE(PollUntil([&] { return PendingFrom(good_from) == 1; }));
  const size_t held_count = limits_.per_address * 3;
  std::vector<UniqueFd> held;
  HoldFrom(held_from, port, held_count, &held);

  // The oldest ones gave way; the newest as many as one address may hold
  // are still open.
  const size_t closed_count = held_count - limits_.per_address;
  ASSERT_TRUE(PollUntil([&] {
    for (size_t i = 0; i < closed_count; ++i) {
      if (!IsClosedByServer(held[i].Get())) return false;
    }
    return true;
  }));
  for (size_t i = closed_count; i < held_count; ++i) EXPECT_FALSE(IsClosedByServer(held[i].Get())) << i;
  EXPECT_EQ(PendingFrom(held_from), limits_.per_address);

  // The good peer, still waiting, makes its first exchange.
  ASSERT_TRUE(Vouched(good.Get(), "hello"));
  ASSERT_TRUE(PollUntil([&] { return PendingFrom(good_from) == 0; })) << "vouched for: pending no more";

  // More strangers from both addresses crowd out only pending ones: the
  // vouched-for connection stays, though its address now holds more.
  HoldFrom(held_from, port, limits_.per_address * 2, &held);
  HoldFrom(good_from, port, limits_.per_address * 2, &held);
  ASSERT_TRUE(PollUntil([&] {
    return PendingFrom(held_from) == limits_.per_address && PendingFrom(good_from) == limits_.per_address;
  }));
  EXPECT_FALSE(IsClosedByServer(good.Get()));
  ASSERT_TRUE(SendAll(good.Get(), " again"));
  WatchingTop* top = WaitForAccepted(0);
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(top->WaitForBytes(11));
  EXPECT_EQ(top->received(), "hello again");
}

TEST_F(PendingIncomingConnectionsTest, BeyondTheTotalTheBusiestAddressGivesWay) {
  const uint16_t port = ListenVouching();
  // Full shares from enough addresses to reach the total, the first of
  // them one connection short of its share.
  const size_t addresses = limits_.total / limits_.per_address;
  std::vector<std::vector<UniqueFd>> held(addresses);
  for (size_t a = 0; a < addresses; ++a) {
    const size_t count = a == 0 ? limits_.per_address - 1 : limits_.per_address;
    HoldFrom(Host(static_cast<uint32_t>(10 + a)), port, count, &held[a]);
  }
  ASSERT_TRUE(PollUntil([&] { return PendingInAll() == limits_.total - 1; }));

  // Two newcomers from an address of their own: the first fills the
  // total, the second takes the place of the oldest connection of the
  // second address (the first address holds one less).
  UniqueFd first = ConnectFrom(Host(1), port);
  ASSERT_TRUE(PollUntil([&] { return PendingInAll() == limits_.total; }));
  UniqueFd second = ConnectFrom(Host(1), port);
  ASSERT_TRUE(PollUntil([&] { return IsClosedByServer(held[1][0].Get()); }));
  EXPECT_EQ(PendingInAll(), limits_.total);
  EXPECT_EQ(PendingFrom(Host(11)), limits_.per_address - 1);
  EXPECT_EQ(PendingFrom(Host(10)), limits_.per_address - 1);
  EXPECT_EQ(PendingFrom(Host(1)), 2u);
  for (size_t a = 0; a < addresses; ++a) {
    for (size_t i = a == 1 ? 1 : 0; i < held[a].size(); ++i) EXPECT_FALSE(IsClosedByServer(held[a][i].Get()));
  }
  // Both newcomers get through.
  EXPECT_TRUE(Vouched(first.Get(), "hello"));
  EXPECT_TRUE(Vouched(second.Get(), "hello"));
}

}  // namespace pending_incoming_connections_test
}  // namespace zuza
