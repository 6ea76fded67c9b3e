#pragma once
// UtpLoopbackEnd: a first-generation transport context on its own UDP socket
// on 127.0.0.1, for the transport's tests and benchmarks. What the context
// sends goes out with sendto; Drain feeds it every datagram waiting on the
// socket. PumpPair runs one round for two ends on the calling thread.
// Everything runs on one thread, on the real clock.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "utp/utp.h"

namespace zuza {

struct UtpLoopbackEnd {
  // An invalid fd, with failure set, when no loopback socket can be had.
  explicit UtpLoopbackEnd(std::string& failure);
  UtpLoopbackEnd(const UtpLoopbackEnd&) = delete;
  UtpLoopbackEnd& operator=(const UtpLoopbackEnd&) = delete;

  // Gives every datagram waiting on the socket to the context.
  void Drain();

  UniqueFd fd;
  std::unique_ptr<UtpContext> context;
  // The socket the test connects, or the one the context accepted.
  UTPSocket* socket = nullptr;
  uint64_t received = 0;
  // Called with each run of received bytes, besides the count.
  std::function<void(std::span<const uint8_t>)> on_read;
  std::vector<UtpError> errors;

 private:
  std::vector<uint8_t> buffer_;
};

// Waits up to timeout_ms for either socket, drains both, then issues each
// context's deferred acknowledgements and checks its timeouts.
void PumpPair(UtpLoopbackEnd& a, UtpLoopbackEnd& b, int timeout_ms);

}  // namespace zuza
