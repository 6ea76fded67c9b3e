#pragma once
// UdpForwarder: a lossy link between two UDP endpoints on 127.0.0.1 for the
// engine's tests and benchmarks. It has one socket of its own: what end A
// sends to it goes to end B and the other way round, each end seeing the
// forwarder's address as its peer's. On the way it drops, duplicates and
// holds back datagrams at the rates it was given, each direction drawing
// three chances per datagram from its own generator seeded from the seed, so
// the same datagrams sent in the same order meet the same fate.
//
// A datagram held back goes out right after the next one of its direction
// that is forwarded (it is then counted as reordered), or when it has waited
// max_hold, or at Stop; a direction holds one datagram at most, so the link
// keeps at most two datagrams besides one read batch. A datagram from any
// other sender is counted as a stray and dropped.
//
// Threads: the forwarder runs its own thread from construction to Stop (or
// destruction); counts() and WaitCounts from any thread.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "utp3/sock_addr.h"
#include "utp3_loopback/loopback_udp.h"

namespace zuza {

namespace Utp3 {

class UdpForwarder {
 public:
  // Chances between 0 and 1, each drawn once per datagram received.
  struct Faults {
    double drop = 0;
    double duplicate = 0;
    double reorder = 0;
  };

  struct Options {
    Faults faults;
    uint64_t seed = 1;
    // How long a datagram held back waits for one to overtake it; none:
    // until one does, or Stop.
    std::optional<std::chrono::microseconds> max_hold = std::chrono::microseconds(1000);
  };

  // Totals over both directions.
  struct Counts {
    uint64_t received = 0;
    // Datagrams sent on, duplicates included.
    uint64_t forwarded = 0;
    uint64_t dropped = 0;
    uint64_t duplicated = 0;
    // Held back and overtaken by a later datagram.
    uint64_t reordered = 0;
    // Held back and sent on with none overtaking it.
    uint64_t released = 0;
    uint64_t strays = 0;
    // Sends the system refused.
    uint64_t send_failures = 0;
  };

  // Null with failure set when the socket or the wake pipe cannot be made.
  static std::unique_ptr<UdpForwarder> Start(const SockAddr& a, const SockAddr& b, const Options& options,
                                             std::string& failure);

  ~UdpForwarder();
  UdpForwarder(const UdpForwarder&) = delete;
  UdpForwarder& operator=(const UdpForwarder&) = delete;

  // The address both ends send to.
  const SockAddr& address() const { return address_; }

  // Sends what is held back, ends the thread and joins it; later calls do
  // nothing.
  void Stop();

  Counts counts() const;
  // Waits until done(counts) holds; false at the deadline.
  bool WaitCounts(const std::function<bool(const Counts&)>& done, std::chrono::milliseconds timeout) const;

 private:
  struct Held {
    std::vector<uint8_t> bytes;
    // 2 when it was duplicated too.
    int copies = 1;
    std::chrono::steady_clock::time_point since;
  };

  struct Direction {
    SockAddr to;
    std::mt19937_64 random;
    std::optional<Held> held;
  };

  // One send on to a direction's end, counted.
  struct Outgoing {
    const SockAddr* to;
    std::vector<uint8_t> bytes;
  };

  UdpForwarder(UniqueFd socket, const SockAddr& address, const SockAddr& a, const SockAddr& b,
               const Options& options);

  void Run();
  // Decides the fate of one datagram for direction, appending what goes out.
  void Forward(Direction& direction, std::vector<uint8_t> bytes, std::vector<Outgoing>& out, Counts& counts);
  // Sends out and adds it to the counts; clears out.
  void Send(std::vector<Outgoing>& out, Counts& counts);
  // Sends on the held datagrams that are due (all of them when every is
  // set).
  void Release(bool every, std::vector<Outgoing>& out, Counts& counts);
  // How long to wait for the socket: until the first held datagram is due,
  // or none.
  std::optional<std::chrono::nanoseconds> WaitLimit() const;
  void Publish(const Counts& counts);

  const UniqueFd socket_;
  const SockAddr address_;
  const Options options_;
  const SockAddr end_a_;
  const SockAddr end_b_;
  const WakePipe wake_;
  // Index 0 carries A's datagrams to B, 1 B's to A; the thread's own.
  std::array<Direction, 2> directions_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Counts counts_;
  bool stopping_ = false;

  std::thread thread_;
};

}  // namespace Utp3

}  // namespace zuza
