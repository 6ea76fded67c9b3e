#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "utp3/sock_addr.h"
#include "utp3_loopback/loopback_udp.h"
#include "utp3_loopback/udp_forwarder.h"

namespace zuza {

namespace Utp3 {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kForwardWait(10000);

// One end of the link: a plain socket that sends numbered datagrams and
// reads them back.
class Endpoint {
 public:
  Endpoint() {
    std::string failure;
    socket_ = OpenLoopbackUdpSocket(0, failure);
    EXPECT_TRUE(socket_) << failure;
    address_ = BoundAddress(socket_.Get()).value_or(SockAddr());
  }

  const SockAddr& address() const { return address_; }

  void Send(const SockAddr& to, uint32_t number) const {
    std::vector<uint8_t> bytes(100, static_cast<uint8_t>(number));
    std::memcpy(bytes.data(), &number, sizeof(number));
    ASSERT_EQ(sendto(socket_.Get(), bytes.data(), bytes.size(), 0, to.get(), to.SystemLength()),
              static_cast<ssize_t>(bytes.size()));
  }

  // Reads every datagram waiting now; each must come from the forwarder.
  void Drain(const SockAddr& forwarder, std::vector<uint32_t>& numbers) const {
    std::vector<uint8_t> bytes(2048);
    for (;;) {
      sockaddr_storage source{};
      socklen_t length = sizeof(source);
      const ssize_t got = recvfrom(socket_.Get(), bytes.data(), bytes.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&source), &length);
      if (got < 0) return;
      sockaddr_in source_in;
      std::memcpy(&source_in, &source, sizeof(source_in));
      EXPECT_TRUE(SockAddr(source_in) == forwarder);
      EXPECT_EQ(got, 100);
      uint32_t number;
      std::memcpy(&number, bytes.data(), sizeof(number));
      numbers.push_back(number);
    }
  }

  // Reads until count datagrams are in numbers or the deadline passes.
  void ReadUntil(const SockAddr& forwarder, std::vector<uint32_t>& numbers, size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + kForwardWait;
    Drain(forwarder, numbers);
    while (numbers.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{socket_.Get(), POLLIN, 0};
      poll(&fd, 1, 100);
      Drain(forwarder, numbers);
    }
  }

 private:
  UniqueFd socket_;
  SockAddr address_;
};

std::unique_ptr<UdpForwarder> StartForwarder(const Endpoint& a, const Endpoint& b,
                                             const UdpForwarder::Options& options) {
  std::string failure;
  std::unique_ptr<UdpForwarder> forwarder = UdpForwarder::Start(a.address(), b.address(), options, failure);
  EXPECT_NE(forwarder, nullptr) << failure;
  return forwarder;
}

// Sends count numbered datagrams from a through the forwarder in rounds
// small enough for the sockets' buffers, reading what b receives between
// rounds; stops the forwarder (which sends on what it holds) and returns
// the numbers in the order b received them.
std::vector<uint32_t> RunThrough(const UdpForwarder::Options& options, uint32_t count,
                                 UdpForwarder::Counts& counts) {
  Endpoint a;
  Endpoint b;
  std::unique_ptr<UdpForwarder> forwarder = StartForwarder(a, b, options);
  if (!forwarder) return {};
  std::vector<uint32_t> numbers;
  constexpr uint32_t kRound = 50;
  for (uint32_t first = 0; first < count; first += kRound) {
    const uint32_t last = std::min(count, first + kRound);
    for (uint32_t n = first; n < last; ++n) a.Send(forwarder->address(), n);
    EXPECT_TRUE(forwarder->WaitCounts([&](const UdpForwarder::Counts& c) { return c.received == last; },
                                      kForwardWait));
    b.Drain(forwarder->address(), numbers);
  }
  forwarder->Stop();
  counts = forwarder->counts();
  b.ReadUntil(forwarder->address(), numbers, counts.forwarded);
  return numbers;
}

TEST(UdpForwarder, WithoutFaultsEverythingArrivesOnceInOrderBothWays) {
  Endpoint a;
  Endpoint b;
  auto forwarder = StartForwarder(a, b, {});
  ASSERT_TRUE(forwarder);
  for (uint32_t n = 0; n < 40; ++n) a.Send(forwarder->address(), n);
  for (uint32_t n = 100; n < 140; ++n) b.Send(forwarder->address(), n);
  std::vector<uint32_t> at_b;
  std::vector<uint32_t> at_a;
  b.ReadUntil(forwarder->address(), at_b, 40);
  a.ReadUntil(forwarder->address(), at_a, 40);
  std::vector<uint32_t> expected_b;
  std::vector<uint32_t> expected_a;
  for (uint32_t n = 0; n < 40; ++n) {
    expected_b.push_back(n);
    expected_a.push_back(n + 100);
  }
  EXPECT_EQ(at_b, expected_b);
  EXPECT_EQ(at_a, expected_a);
  // The counts are published once a read's datagrams have gone on.
  ASSERT_TRUE(
      forwarder->WaitCounts([](const UdpForwarder::Counts& c) { return c.received == 80; }, kForwardWait));
  const UdpForwarder::Counts counts = forwarder->counts();
  EXPECT_EQ(counts.forwarded, 80u);
  EXPECT_EQ(counts.dropped + counts.duplicated + counts.reordered + counts.released + counts.strays, 0u);
}

// The counts of a lossy run, read from what arrived.
struct Outcome {
  uint64_t distinct = 0;
  uint64_t twice = 0;
  // Numbers whose first copy came after a larger number.
  uint64_t late = 0;
};

Outcome Measure(const std::vector<uint32_t>& numbers) {
  Outcome outcome;
  std::map<uint32_t, int> seen;
  std::optional<uint32_t> largest;
  for (const uint32_t n : numbers) {
    if (++seen[n] == 1) {
      if (largest && *largest > n) ++outcome.late;
    }
    largest = largest ? std::max(*largest, n) : n;
  }
  outcome.distinct = seen.size();
  for (const auto& [n, times] : seen) {
    EXPECT_LE(times, 2) << n;
    if (times == 2) ++outcome.twice;
  }
  return outcome;
}

TEST(UdpForwarder, SeededFaultsMatchTheCountsAndRepeat) {
  struct Case {
    double drop;
    double duplicate;
    double reorder;
    uint64_t seed;
  };
  const Case cases[] = {{0.02, 0.02, 0.02, 7}, {0.1, 0.1, 0.1, 11}, {0.3, 0, 0.3, 5}, {0, 0.5, 0, 3}};
  constexpr uint32_t kCount = 600;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    UdpForwarder::Options options;
    options.faults = {c.drop, c.duplicate, c.reorder};
    options.seed = c.seed;
    // Held datagrams wait for one to overtake them (or Stop), so timing
    // cannot change the outcome.
    options.max_hold.reset();
    UdpForwarder::Counts counts;
    const std::vector<uint32_t> numbers = RunThrough(options, kCount, counts);
    EXPECT_EQ(counts.received, kCount);
    EXPECT_EQ(counts.send_failures, 0u);
    EXPECT_EQ(counts.strays, 0u);
    EXPECT_LE(counts.released, 1u) << "only the last held datagram waits for Stop";
    EXPECT_EQ(counts.forwarded, kCount - counts.dropped + counts.duplicated);
    ASSERT_EQ(numbers.size(), counts.forwarded);
    const Outcome outcome = Measure(numbers);
    EXPECT_EQ(outcome.distinct, kCount - counts.dropped);
    EXPECT_EQ(outcome.twice, counts.duplicated);
    EXPECT_EQ(outcome.late, counts.reordered);
    EXPECT_EQ(counts.dropped > 0, c.drop > 0);
    EXPECT_EQ(counts.duplicated > 0, c.duplicate > 0);
    EXPECT_EQ(counts.reordered > 0, c.reorder > 0);

    UdpForwarder::Counts again_counts;
    EXPECT_EQ(RunThrough(options, kCount, again_counts), numbers) << "the same seed, another outcome";
    EXPECT_EQ(again_counts.dropped, counts.dropped);
  }
}

TEST(UdpForwarder, AHeldDatagramGoesOnAfterMaxHold) {
  Endpoint a;
  Endpoint b;
  UdpForwarder::Options options;
  options.faults.reorder = 1;
  options.max_hold = std::chrono::microseconds(500);
  auto forwarder = StartForwarder(a, b, options);
  ASSERT_TRUE(forwarder);
  a.Send(forwarder->address(), 9);
  std::vector<uint32_t> numbers;
  b.ReadUntil(forwarder->address(), numbers, 1);
  EXPECT_EQ(numbers, std::vector<uint32_t>{9});
  ASSERT_TRUE(
      forwarder->WaitCounts([](const UdpForwarder::Counts& c) { return c.released == 1; }, kForwardWait));
  EXPECT_EQ(forwarder->counts().reordered, 0u);
}

TEST(UdpForwarder, StraysAreDroppedAndStopJoins) {
  Endpoint a;
  Endpoint b;
  Endpoint stranger;
  auto forwarder = StartForwarder(a, b, {});
  ASSERT_TRUE(forwarder);
  stranger.Send(forwarder->address(), 1);
  a.Send(forwarder->address(), 2);
  std::vector<uint32_t> numbers;
  b.ReadUntil(forwarder->address(), numbers, 1);
  EXPECT_EQ(numbers, std::vector<uint32_t>{2});
  ASSERT_TRUE(
      forwarder->WaitCounts([](const UdpForwarder::Counts& c) { return c.strays == 1; }, kForwardWait));

  forwarder->Stop();
  forwarder->Stop();
  // Stopped: what is sent now stays unread in the forwarder's socket.
  a.Send(forwarder->address(), 3);
  const UdpForwarder::Counts counts = forwarder->counts();
  EXPECT_EQ(counts.received, 1u);
  EXPECT_EQ(counts.forwarded, 1u);
  std::vector<uint32_t> after;
  b.Drain(forwarder->address(), after);
  EXPECT_TRUE(after.empty());
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
