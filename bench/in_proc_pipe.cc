// An in-process connection: writes on one end of an INPROC pair arrive at
// the other end's upper layer on the core message thread. Bytes per second
// and the 99th-percentile latency (write to arrival, under the same load)
// of 64 KiB and 100-byte writes, in the same run as a Unix socketpair
// carrying the same writes to a reading thread.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "core/message_thread.h"
#include "net/arena_span.h"
#include "net/data_pipe.h"
#include "net/in_proc_pipe.h"
#include "platform/thread_record.h"
#include "drained_socketpair.h"

namespace zuza {

namespace {

// Bytes the writer lets run ahead of the reader, as a send window would;
// about what a socketpair's buffers hold, so both queue alike and the
// latencies compare.
constexpr uint64_t kWindow = uint64_t{256} << 10;

uint64_t NowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Each write starts with the time it was made; the reader records how long
// it took to arrive.
class LatencyLog {
 public:
  void Arrived(const uint8_t* message) {
    uint64_t sent = 0;
    std::memcpy(&sent, message, sizeof sent);
    latencies_.push_back(NowNs() - sent);
  }
  void Report(benchmark::State& state) {
    if (latencies_.empty()) return;
    const size_t at = latencies_.size() * 99 / 100;
    std::nth_element(latencies_.begin(), latencies_.begin() + static_cast<ptrdiff_t>(at), latencies_.end());
    state.counters["p99_us"] = static_cast<double>(latencies_[at]) / 1000.0;
  }

 private:
  std::vector<uint64_t> latencies_;
};

class Sink {
 public:
  explicit Sink(uint64_t size) : bytes_(size) {}
  void Copy(const uint8_t* data, uint64_t size) {
    std::memcpy(bytes_.data(), data, std::min<uint64_t>(size, bytes_.size()));
    benchmark::ClobberMemory();
  }

 private:
  std::vector<uint8_t> bytes_;
};

// The receiving end's upper layer, on the core thread.
class Receiver : public DataPipe {
 public:
  explicit Receiver(uint64_t write_size) : sink_(write_size) {}
  void DataPipeOnData(DataPipe*, ArenaSpan&& span) override {
    latencies.Arrived(span.data());
    sink_.Copy(span.data(), span.size());
    consumed.fetch_add(span.size(), std::memory_order_release);
    consumed.notify_one();
    span.Release();
  }

  LatencyLog latencies;
  std::atomic<uint64_t> consumed{0};

 private:
  Sink sink_;
};

void OnCore(const std::function<void()>& function) {
  std::promise<void> done;
  PostCallbackToMessageThread([&] {
    function();
    done.set_value();
  });
  done.get_future().wait();
}

void BM_InProcPair(benchmark::State& state) {
  const uint64_t write_size = static_cast<uint64_t>(state.range(0));
  std::vector<uint8_t> source(write_size, 0x5a);
  ThreadRecord record;
  VavoMessageThread* thread = GetVavoMessageThread();
  if (!thread->Start(&record, nullptr)) {
    state.SkipWithError("the core message thread did not start");
    return;
  }
  SockAddr meeting;
  meeting.SetIPv4(0x0a0b0c0d, 7);
  DataPipe writer_top;
  Receiver reader_top(write_size);
  DataPipe* writer = nullptr;
  OnCore([&] {
    auto first = std::make_unique<InProcPipe>(nullptr, meeting);
    writer = first.get();
    DataPipe::Attach(writer_top, std::move(first));
    DataPipe::Attach(reader_top, std::make_unique<InProcPipe>(nullptr, meeting));
  });
  OnCore([] {});  // past the pairing

  uint64_t produced = 0;
  for (auto _ : state) {
    for (uint64_t seen = reader_top.consumed.load(std::memory_order_acquire); produced - seen > kWindow;
         seen = reader_top.consumed.load(std::memory_order_acquire)) {
      reader_top.consumed.wait(seen, std::memory_order_acquire);
    }
    ArenaSpan span = ArenaSpan::NewHeap(write_size);
    const uint64_t now = NowNs();
    std::memcpy(source.data(), &now, sizeof now);
    std::memcpy(span.data(), source.data(), write_size);
    if (!writer->Write(&writer_top, std::move(span))) {
      state.SkipWithError("the write failed");
      break;
    }
    produced += write_size;
  }
  for (uint64_t seen = reader_top.consumed.load(std::memory_order_acquire); seen < produced;
       seen = reader_top.consumed.load(std::memory_order_acquire)) {
    reader_top.consumed.wait(seen, std::memory_order_acquire);
  }
  thread->Stop(&record);
  thread->DropPendingMessages();
  // The core thread is gone: the erase runs here, as at shutdown.
  writer_top.DeleteLower();
  reader_top.DeleteLower();
  reader_top.latencies.Report(state);
  state.SetBytesProcessed(static_cast<int64_t>(produced));
}
BENCHMARK(BM_InProcPair)->Arg(65536)->Arg(100)->UseRealTime();

// The yardstick: a Unix stream socketpair, one write per write, a thread
// reading each whole write.
void BM_SocketpairCopy(benchmark::State& state) {
  const uint64_t write_size = static_cast<uint64_t>(state.range(0));
  std::vector<uint8_t> source(write_size, 0x5a);
  LatencyLog latencies;
  bench::DrainedSocketpair pair;
  const bool opened = pair.Open(
      write_size,
      [&](const uint8_t* data, uint64_t size) {
        if (size == write_size) latencies.Arrived(data);
      },
      true);
  if (!opened) {
    state.SkipWithError("socketpair failed");
    return;
  }
  for (auto _ : state) {
    const uint64_t now = NowNs();
    std::memcpy(source.data(), &now, sizeof now);
    if (!pair.Write(source.data(), write_size)) break;
  }
  if (!pair.Finish()) state.SkipWithError("bytes were lost");
  latencies.Report(state);
  state.SetBytesProcessed(static_cast<int64_t>(pair.written()));
}
BENCHMARK(BM_SocketpairCopy)->Arg(65536)->Arg(100)->UseRealTime();

}  // namespace

}  // namespace zuza
