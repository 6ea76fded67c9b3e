#pragma once
// The send threads' pass over the sockets, and the dispatch thread's count
// of the send threads it keeps busy. Both see a socket only through
// SendSocketView, which the engine's socket provides.
//
// Threads: SendPass on send thread t, over that thread's own copy of the
// socket array; ActiveSendThreadCount on the dispatch thread.

#include <cstddef>
#include <cstdint>
#include <span>

#include "utp3/config.h"
#include "utp3/ctx_event_handler.h"
#include "utp3/send_batch_ring.h"

namespace zuza {

namespace Utp3 {

// What the send side needs of a socket.
class SendSocketView {
 public:
  // The socket's batch ring for send thread index, or null when it has
  // none (a socket has max_send_threads rings).
  virtual SendBatchRing* BatchRing(size_t index) = 0;
  // The socket's sending rate in packets per second.
  virtual double CurrentRate() const = 0;

 protected:
  ~SendSocketView() = default;
};

struct SendPassResult {
  uint64_t sent = 0;
  // Entries that were ready to go, sent or not.
  uint64_t offered = 0;
};

// Hands each socket's queued entries for send thread thread_index to the
// handler, one contiguous run of message headers per socket (a ring whose
// entries wrap around the end of its array sends the rest next pass). Once
// a send takes less than it was offered, the later sockets are not sent to
// in this pass, though their entries count as offered; the array is then
// rotated so that the next pass starts with the socket after that one, or
// with that socket itself when its send took nothing.
SendPassResult SendPass(ICtxEventHandler& handler, size_t thread_index, std::span<SendSocketView*> sockets);

// How many send threads the dispatch thread keeps busy: with r = 1 + the
// sum of the sockets' rates (packets per second), the integer part of
// r / 1000 divided by speed_per_worker, rounded up, at most send_threads
// and at least 1. A speed_per_worker of 0 asks for every thread.
uint64_t ActiveSendThreadCount(std::span<SendSocketView* const> sockets, const ContextConfig& context,
                               uint64_t send_threads);

}  // namespace Utp3

}  // namespace zuza
