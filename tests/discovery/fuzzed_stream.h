#pragma once
// A peer's bytes reaching a tunnelled stream as the fuzz targets of the
// connections on such streams hand them over: in reads of varied length,
// with no tunnel below the stream and no thread to run its timers or what
// it posts. Header only: a fuzz target links the libraries it exercises and
// nothing of the tests' support library.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "discovery/tunnelled_socket.h"
#include "net/arena_span.h"
#include "net/data_pipe_thread_config.h"

namespace zuza {

// A thread config for streams whose exchange ends with its input: timers and
// posted work are kept, never run, and go with this object, which outlives
// the streams made with its config.
class HeldThreadWork {
 public:
  HeldThreadWork() {
    config.add_timer = [this](std::shared_ptr<Timer> timer) { timers_.push_back(std::move(timer)); };
    config.post = [this](std::function<void()>&& function) { posted_.push_back(std::move(function)); };
    config.is_running = [] { return true; };
    config.completion_queue = [] { return -1; };
  }
  HeldThreadWork(const HeldThreadWork&) = delete;
  HeldThreadWork& operator=(const HeldThreadWork&) = delete;

  DataPipeThreadConfig config;

 private:
  std::vector<std::shared_ptr<Timer>> timers_;
  std::vector<std::function<void()>> posted_;
};

// Hands the bytes to the socket in reads of 1 to max_read bytes, their
// lengths drawn from seed, and calls after_read after each; stops when it
// answers false or the bytes are all handed over. Aborts when the socket's
// queue ever holds more than arrived. Answers the bytes handed over.
inline size_t DeliverInReads(TunnelledSocket& socket, std::span<const uint8_t> bytes, uint8_t seed, size_t max_read,
                             const std::function<bool()>& after_read) {
  uint32_t cut = seed * 2654435761u + 1;
  size_t at = 0;
  while (at < bytes.size()) {
    cut = cut * 1103515245u + 12345u;
    const size_t step = std::min<size_t>(bytes.size() - at, 1 + (cut >> 16) % max_read);
    ArenaSpan span = ArenaSpan::NewHeap(step);
    std::copy(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at + step),
              span.data());
    socket.DataPipeOnData(nullptr, std::move(span));
    at += step;
    if (socket.receive_queue().bytes() > at) abort();
    if (!after_read()) break;
  }
  return at;
}

}  // namespace zuza
