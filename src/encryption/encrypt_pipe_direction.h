#pragma once
// One direction of an encryption pipe: the spans waiting for the handler, the
// spans the handler made waiting to leave the pipe, and the buffer in which
// the handler's output is assembled.
//
// Threads: the pipe's stack thread produces the input queue and consumes the
// output queue; the pipe's worker (one job at a time) consumes the input
// queue, writes the buffer and produces the output queue. Outside of a job
// the buffer is touched only by the stop steps, once no job can run.

#include <cstdint>

#include "net/arena_pipe_buffer.h"
#include "net/arena_span_queue.h"

namespace zuza {

struct EncryptPipeDirection {
  static constexpr uint64_t kQueueInitialCapacity = 200;
  static constexpr uint64_t kQueueMaximumCapacity = 5120;
  static constexpr uint64_t kBufferBlockCount = 2;
  static constexpr uint64_t kBufferBlockSize = 32768;

  ArenaSpanQueue input{kQueueInitialCapacity, kQueueMaximumCapacity};
  ArenaSpanQueue output{kQueueInitialCapacity, kQueueMaximumCapacity};
  ArenaPipeBuffer buffer{"EHstorage", kBufferBlockCount, kBufferBlockSize};
};

}  // namespace zuza
