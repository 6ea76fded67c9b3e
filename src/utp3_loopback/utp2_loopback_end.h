#pragma once
// Utp2LoopbackEnd: a second-generation transport context on its own UDP
// socket on 127.0.0.1, for the transport's tests and benchmarks. What the
// context sends goes out with sendto, a full socket buffer reported as
// would-block; Drain feeds it every datagram waiting on the socket.
// PumpPair runs one round for two ends on the calling thread. Everything
// runs on one thread, on the real clock.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "utp2/utp2.h"

namespace zuza {

struct Utp2LoopbackEnd {
  // An invalid fd, with failure set, when no loopback socket can be had.
  explicit Utp2LoopbackEnd(std::string& failure);
  Utp2LoopbackEnd(const Utp2LoopbackEnd&) = delete;
  Utp2LoopbackEnd& operator=(const Utp2LoopbackEnd&) = delete;

  // Gives every datagram waiting on the socket to the context.
  void Drain();

  UniqueFd fd;
  std::unique_ptr<Utp2Context> context;
  // The socket the test connects, or the one the context accepted.
  UTP2Socket* socket = nullptr;
  uint64_t received = 0;
  // Called with each run of received bytes, besides the count.
  std::function<void(std::span<const uint8_t>)> on_read;
  std::vector<Utp2Error> errors;

 private:
  std::vector<uint8_t> buffer_;
};

// Waits up to timeout_ms for either socket, drains both, then runs each
// context's timeouts, acknowledgements and send loop.
void PumpPair(Utp2LoopbackEnd& a, Utp2LoopbackEnd& b, int timeout_ms);

}  // namespace zuza
