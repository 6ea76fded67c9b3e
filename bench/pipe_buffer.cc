// Moving a layer's written bytes to another thread, as a connection stack
// moves data between the network thread and the core message thread: the
// writes go into an ArenaPipeBuffer, the buffer is handed to an
// ArenaSpanQueue, and a consumer thread takes the spans and copies their
// bytes out. Bytes per second for 64 KiB and 100-byte writes (the small ones
// handed over one by one and 64 at a time, when adjacent writes join into one
// span), in the same run as the floor of one memcpy of the same bytes and a
// socketpair carrying them to a reading thread.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "net/arena_pipe_buffer.h"
#include "net/arena_span_queue.h"
#include "drained_socketpair.h"

namespace zuza {

namespace {

// Bytes the producer lets run ahead of the consumer, as a send window would;
// without it the faster side only measures how fast memory grows.
constexpr uint64_t kWindow = uint64_t{4} << 20;
// The consumer's destination, written round and round.
constexpr size_t kSinkSize = size_t{1} << 20;

class Sink {
 public:
  Sink() : bytes_(kSinkSize) {}
  void Copy(const uint8_t* data, uint64_t size) {
    while (size != 0) {
      const uint64_t n = std::min<uint64_t>(size, bytes_.size() - offset_);
      std::memcpy(bytes_.data() + offset_, data, n);
      offset_ = (offset_ + n) % bytes_.size();
      data += n;
      size -= n;
    }
    benchmark::ClobberMemory();
  }
  uint8_t* data() { return bytes_.data(); }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t offset_ = 0;
};

// range(0): bytes per write; range(1): writes per hand-over to the queue.
// Each side sleeps on an atomic wait when it has to wait, as the socketpair's
// ends sleep in the kernel, so that a busy machine does not measure yields.
void BM_ArenaPipeToConsumerThread(benchmark::State& state) {
  const uint64_t write_size = static_cast<uint64_t>(state.range(0));
  const uint64_t writes_per_push = static_cast<uint64_t>(state.range(1));
  const std::vector<uint8_t> source(write_size, 0x5a);
  ArenaPipeBuffer buffer("EHstorage", 2, 32768);
  ArenaSpanQueue queue(102, 1024);
  // Bytes handed to the queue, and bytes the consumer has copied out.
  std::atomic<uint64_t> pushed{0};
  std::atomic<uint64_t> consumed{0};
  std::atomic<bool> done{false};

  std::thread consumer([&] {
    Sink sink;
    for (;;) {
      const uint64_t seen = pushed.load(std::memory_order_acquire);
      uint64_t bytes = 0;
      {
        ArenaSpanQueue::Reader reader(queue);
        while (reader.HasMore()) {
          ArenaSpan span = reader.Take();
          sink.Copy(span.data(), span.size());
          bytes += span.size();
          reader.Next();
        }
      }
      if (bytes != 0) {
        consumed.fetch_add(bytes, std::memory_order_release);
        consumed.notify_one();
      } else if (done.load(std::memory_order_acquire)) {
        return;
      } else {
        pushed.wait(seen, std::memory_order_acquire);
      }
    }
  });

  uint64_t produced = 0;
  uint64_t unpushed = 0;
  auto push = [&] {
    queue.PushAll(buffer);
    pushed.store(produced, std::memory_order_release);
    pushed.notify_one();
    unpushed = 0;
  };
  for (auto _ : state) {
    for (uint64_t seen = consumed.load(std::memory_order_acquire); produced - seen > kWindow;
         seen = consumed.load(std::memory_order_acquire)) {
      consumed.wait(seen, std::memory_order_acquire);
    }
    std::memcpy(buffer.Append(write_size), source.data(), write_size);
    produced += write_size;
    if (++unpushed == writes_per_push) push();
  }
  push();
  for (uint64_t seen = consumed.load(std::memory_order_acquire); seen < produced;
       seen = consumed.load(std::memory_order_acquire)) {
    consumed.wait(seen, std::memory_order_acquire);
  }
  done.store(true, std::memory_order_release);
  pushed.store(produced + 1, std::memory_order_release);
  pushed.notify_one();
  consumer.join();
  state.SetBytesProcessed(static_cast<int64_t>(produced));
}
BENCHMARK(BM_ArenaPipeToConsumerThread)->Args({65536, 1})->Args({100, 1})->Args({100, 64})->UseRealTime();

// The floor: the same bytes copied once, on one thread.
void BM_Memcpy(benchmark::State& state) {
  const uint64_t write_size = static_cast<uint64_t>(state.range(0));
  const std::vector<uint8_t> source(write_size, 0x5a);
  Sink sink;
  for (auto _ : state) sink.Copy(source.data(), write_size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * write_size));
}
BENCHMARK(BM_Memcpy)->Arg(65536)->Arg(100)->UseRealTime();

// A Unix stream socketpair: one write per write, a thread reading into its
// buffer until the writer shuts down.
void BM_SocketpairToReadingThread(benchmark::State& state) {
  const uint64_t write_size = static_cast<uint64_t>(state.range(0));
  const std::vector<uint8_t> source(write_size, 0x5a);
  Sink sink;
  bench::DrainedSocketpair pair;
  if (!pair.Open(65536, [&](const uint8_t* data, uint64_t size) { sink.Copy(data, size); })) {
    state.SkipWithError("socketpair failed");
    return;
  }
  for (auto _ : state) {
    if (!pair.Write(source.data(), write_size)) break;
  }
  if (!pair.Finish()) state.SkipWithError("bytes were lost");
  state.SetBytesProcessed(static_cast<int64_t>(pair.written()));
}
BENCHMARK(BM_SocketpairToReadingThread)->Arg(65536)->Arg(100)->UseRealTime();

}  // namespace

}  // namespace zuza
