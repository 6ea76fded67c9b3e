// Writes crossing threads through a connection stack's seam pair, as data
// moves between a transport thread and the core message thread: upward
// (transport -> DataPipeFromDifferentThread -> DataPipeMessageThread ->
// owner, one posted delivery per burst) and downward (owner ->
// DataPipeMessageThread -> DataPipeFromDifferentThread -> transport, one
// posted drain per write). Bytes per second and the 99th percentile of the
// time from a write to its arrival, for 64 KiB and 100-byte writes, in the
// same run as a Unix socketpair carrying the same writes to a reading
// thread. The in-process pair (InProcPipe) has its own benchmark,
// bench/in_proc_pipe.cc, with its own socketpair yardstick.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/arena_span.h"
#include "net/data_pipe.h"
#include "net/data_pipe_from_different_thread.h"
#include "net/data_pipe_message_thread.h"
#include "net/data_pipe_thread_config.h"
#include "drained_socketpair.h"

namespace zuza {

namespace {

// Bytes the writer lets run ahead of the reader, as a send window would.
constexpr uint64_t kWindow = uint64_t{4} << 20;
constexpr size_t kSinkSize = size_t{1} << 20;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The receiving end: copies the bytes out, and for every write (which
// starts with its send time) records how long it took to arrive.
class Sink {
 public:
  explicit Sink(uint64_t write_size) : bytes_(kSinkSize), write_size_(write_size) {
    latencies_.reserve(1 << 20);
  }

  void Receive(const uint8_t* data, uint64_t size) {
    const int64_t now = NowNs();
    while (size != 0) {
      if (offset_in_write_ == 0 && size >= sizeof(int64_t) && latencies_.size() < latencies_.capacity()) {
        int64_t sent;
        std::memcpy(&sent, data, sizeof(sent));
        latencies_.push_back(now - sent);
      }
      const uint64_t n = std::min({size, bytes_.size() - offset_, write_size_ - offset_in_write_});
      std::memcpy(bytes_.data() + offset_, data, n);
      offset_ = (offset_ + n) % bytes_.size();
      offset_in_write_ = (offset_in_write_ + n) % write_size_;
      data += n;
      size -= n;
      received_.fetch_add(n, std::memory_order_release);
    }
    received_.notify_one();
    benchmark::ClobberMemory();
  }

  // The writer's window and its final wait.
  void WaitBelow(uint64_t produced, uint64_t window) {
    for (uint64_t seen = received_.load(std::memory_order_acquire); produced - seen > window;
         seen = received_.load(std::memory_order_acquire)) {
      received_.wait(seen, std::memory_order_acquire);
    }
  }
  uint64_t received() const { return received_.load(std::memory_order_acquire); }

  // Microseconds; call once the writes have arrived.
  double P99Micros() {
    if (latencies_.empty()) return 0;
    const size_t index = latencies_.size() * 99 / 100;
    std::nth_element(latencies_.begin(), latencies_.begin() + static_cast<std::ptrdiff_t>(index),
                     latencies_.end());
    return static_cast<double>(latencies_[index]) / 1000.0;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t offset_ = 0;
  const uint64_t write_size_;
  uint64_t offset_in_write_ = 0;
  std::vector<int64_t> latencies_;
  std::atomic<uint64_t> received_{0};
};

// A thread running posted functions in order, as the core message thread
// and the network thread do.
class PostedThread {
 public:
  PostedThread() : thread_([this] { Loop(); }) {}
  ~PostedThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  void Post(std::function<void()>&& function) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(function));
    }
    wake_.notify_one();
  }

  const DataPipeThreadConfig config{
      .add_timer = nullptr,
      .completion_queue = [] { return int32_t{-1}; },
      .post = [this](std::function<void()>&& function) { Post(std::move(function)); },
      .is_running = [] { return true; },
  };

 private:
  void Loop() {
    std::deque<std::function<void()>> batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        batch.swap(queue_);
      }
      for (std::function<void()>& function : batch) function();
      batch.clear();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

class NetworkSidePipe : public DataPipeFromDifferentThread {
 public:
  explicit NetworkSidePipe(PostedThread& thread) : DataPipeFromDifferentThread(102, 1024), thread_(thread) {}
  void PostToThread(std::function<void()> function) override { thread_.Post(std::move(function)); }

 private:
  PostedThread& thread_;
};

// The transport: sinks what is written to it, and sends upward what it is
// given.
class TransportEnd : public DataPipe {
 public:
  explicit TransportEnd(Sink* sink) : sink_(sink) {}
  bool Write(DataPipe*, ArenaSpan&& span) override {
    sink_->Receive(span.data(), span.size());
    span.Consume(span.size());
    return true;
  }
  void Connect() { MoveStateUp(State::kConnected, DataPipeError()); }
  void SendUp(ArenaSpan span) { upper()->DataPipeOnData(this, std::move(span)); }

 private:
  Sink* sink_;
};

// The owner: sinks what reaches it, and writes down.
class OwnerEnd : public DataPipe {
 public:
  explicit OwnerEnd(Sink* sink) : sink_(sink) {}
  void DataPipeOnData(DataPipe*, ArenaSpan&& span) override { sink_->Receive(span.data(), span.size()); }
  bool Write(DataPipe*, ArenaSpan&& span) override { return lower()->Write(this, std::move(span)); }

 private:
  Sink* sink_;
};

ArenaSpan StampedWrite(const std::vector<uint8_t>& source) {
  ArenaSpan span = ArenaSpan::NewHeap(source.size());
  std::memcpy(span.data(), source.data(), source.size());
  const int64_t now = NowNs();
  std::memcpy(span.data(), &now, sizeof(now));
  return span;
}

// range(0): bytes per write; range(1): 0 upward, 1 downward. The benchmark's
// thread is the writing side's thread: the transport's upward, the owner's
// downward.
void BM_CrossThreadPair(benchmark::State& state) {
  const uint64_t write_size = static_cast<uint64_t>(state.range(0));
  const bool downward = state.range(1) == 1;
  const std::vector<uint8_t> source(write_size, 0x5a);
  Sink sink(write_size);
  PostedThread network_thread;
  PostedThread upper_thread;
  auto transport_pipe = std::make_unique<TransportEnd>(&sink);
  TransportEnd* transport = transport_pipe.get();
  auto from = std::make_unique<NetworkSidePipe>(network_thread);
  auto to = std::make_unique<DataPipeMessageThread>(upper_thread.config);
  OwnerEnd owner(&sink);
  DataPipe::Attach(*from, std::move(transport_pipe));
  DataPipe::Attach(*to, std::move(from));
  DataPipe::Attach(owner, std::move(to));
  transport->Connect();
  {
    // The connection reaches the owner on the upper thread.
    std::atomic<bool> posted{false};
    upper_thread.Post([&] {
      posted.store(true);
      posted.notify_one();
    });
    posted.wait(false);
  }

  uint64_t produced = 0;
  for (auto _ : state) {
    sink.WaitBelow(produced, kWindow);
    if (downward) {
      owner.Write(nullptr, StampedWrite(source));
    } else {
      transport->SendUp(StampedWrite(source));
    }
    produced += write_size;
  }
  sink.WaitBelow(produced, 0);
  state.SetBytesProcessed(static_cast<int64_t>(produced));
  state.counters["p99_us"] = sink.P99Micros();

  // Stop as the connection pool does; the threads run everything posted.
  owner.SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
  DataPipe::StopList stop_list;
  DataPipe::Stack stack;
  owner.StopStackWorkers(stop_list, stack);
  while (!stack.steps.empty()) {
    stack.progress = false;
    std::function<void()> step = stack.steps.back();
    step();
    if (!stack.progress) std::this_thread::yield();
  }
  owner.DeleteLower();
}
BENCHMARK(BM_CrossThreadPair)
    ->ArgNames({"bytes", "down"})
    ->Args({65536, 0})
    ->Args({100, 0})
    ->Args({65536, 1})
    ->Args({100, 1})
    ->UseRealTime();

// A Unix stream socketpair: one write per write, a thread reading into its
// buffer until the writer shuts down.
void BM_SocketpairToReadingThread(benchmark::State& state) {
  const uint64_t write_size = static_cast<uint64_t>(state.range(0));
  Sink sink(write_size);
  bench::DrainedSocketpair pair;
  if (!pair.Open(65536, [&](const uint8_t* data, uint64_t size) { sink.Receive(data, size); })) {
    state.SkipWithError("socketpair failed");
    return;
  }
  std::vector<uint8_t> stamped(write_size, 0x5a);
  for (auto _ : state) {
    const int64_t now = NowNs();
    std::memcpy(stamped.data(), &now, sizeof(now));
    if (!pair.Write(stamped.data(), write_size)) break;
  }
  if (!pair.Finish()) state.SkipWithError("bytes were lost");
  state.SetBytesProcessed(static_cast<int64_t>(pair.written()));
  state.counters["p99_us"] = sink.P99Micros();
}
BENCHMARK(BM_SocketpairToReadingThread)->ArgName("bytes")->Arg(65536)->Arg(100)->UseRealTime();

}  // namespace

}  // namespace zuza
