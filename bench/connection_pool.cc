// Tearing down released connections: batches of closed three-layer stacks
// are made through a ConnectionPool and let go of at once; an iteration
// ends when every stack's last stop callback has run on the cleanup thread.
// Teardowns per second (items_per_second) for batches of 1, 64 and 1024.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "net/connection_pool.h"

namespace zuza {

namespace {

class Countdown {
 public:
  void Reset(int64_t count) {
    std::lock_guard lock(mutex_);
    left_ = count;
  }
  void Done() {
    std::lock_guard lock(mutex_);
    if (--left_ == 0) zero_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [&] { return left_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  int64_t left_ = 0;
};

// A layer with nothing in flight: one stop callback, no stop steps.
class BenchPipe : public DataPipe {
 public:
  BenchPipe(DataPipe& prototype, Countdown* countdown) : DataPipe(prototype), countdown_(countdown) {}
  explicit BenchPipe(Countdown* countdown) : countdown_(countdown) {}

  void StopStackWorkers(StopList& stop_list, Stack& stack) override {
    if (countdown_) stop_list.push_back([countdown = countdown_] { countdown->Done(); });
    DataPipe::StopStackWorkers(stop_list, stack);
  }
  void Close() { MoveStateDown(State::kClosed, DataPipeError()); }

 private:
  Countdown* const countdown_;
};

void BM_PoolTeardown(benchmark::State& state) {
  const int64_t batch = state.range(0);
  ConnectionPool pool;
  Countdown countdown;
  std::vector<std::shared_ptr<BenchPipe>> connections;
  connections.reserve(static_cast<size_t>(batch));
  for (auto _ : state) {
    countdown.Reset(batch);
    for (int64_t i = 0; i < batch; ++i) {
      std::shared_ptr<BenchPipe> top = pool.MakeConnection<BenchPipe>(&countdown);
      auto middle = std::make_unique<BenchPipe>(nullptr);
      DataPipe::Attach(*middle, std::make_unique<BenchPipe>(nullptr));
      DataPipe::Attach(*top, std::move(middle));
      top->Close();
      connections.push_back(std::move(top));
    }
    connections.clear();
    countdown.Wait();
  }
  pool.StopCleanupThread();
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PoolTeardown)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();

}  // namespace

}  // namespace zuza
