#pragma once
// The loopback UDP plumbing that the engine's tests and benchmarks share:
// a non-blocking UDP socket bound to 127.0.0.1, its address, and a wake pipe
// that ends a poll from another thread. Plain values and descriptors; any
// thread may call these functions.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/unique_fd.h"
#include "utp3/sock_addr.h"

namespace zuza {

namespace Utp3 {

// 127.0.0.1 with port (host byte order).
SockAddr LoopbackAddress(uint16_t port);

// A UDP socket bound to 127.0.0.1:port (0: a free port), non-blocking and
// closed on exec, that reports each datagram's destination address
// (IP_PKTINFO). Null with failure set to the failing call and its error.
UniqueFd OpenLoopbackUdpSocket(uint16_t port, std::string& failure);

// The address a socket is bound to; nullopt when the system cannot say.
std::optional<SockAddr> BoundAddress(int fd);

// A non-blocking pipe: Signal makes its read end readable until Drain.
class WakePipe {
 public:
  // Null descriptors when the pipe cannot be made (Valid says so).
  WakePipe();

  bool Valid() const { return read_.IsValid(); }
  int read_fd() const { return read_.Get(); }
  // Async-signal and thread safe: one write.
  void Signal() const;
  // Reads every pending signal.
  void Drain() const;

 private:
  UniqueFd read_;
  UniqueFd write_;
};

}  // namespace Utp3

}  // namespace zuza
