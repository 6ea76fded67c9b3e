// A task posted to the network thread and its answer back: round trips per
// second through Network_PostTask, in the same run as a bare eventfd
// ping-pong between two threads. The loop serves posted work within its
// 25 ms wait even when the post's wake-up is skipped, which the first
// figure shows.

#include <benchmark/benchmark.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include "net/network_thread.h"
#include "platform/thread_record.h"
#include "platform/unique_fd.h"

namespace zuza {

namespace {

void Signal(int fd) {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(fd, &one, sizeof one);
}

void Await(int fd) {
  uint64_t value = 0;
  [[maybe_unused]] ssize_t got = read(fd, &value, sizeof value);
}

void BM_NetworkPostTaskRoundTrip(benchmark::State& state) {
  ThreadRecord record;
  Network_Initialize(&record, nullptr);
  UniqueFd answer(eventfd(0, EFD_CLOEXEC));
  const int answer_fd = answer.Get();
  for (auto _ : state) {
    Network_PostTask([answer_fd] { Signal(answer_fd); });
    Await(answer_fd);
  }
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  Network_Stop(&record);
}
BENCHMARK(BM_NetworkPostTaskRoundTrip)->UseRealTime();

void BM_EventFdPingPong(benchmark::State& state) {
  UniqueFd ping(eventfd(0, EFD_CLOEXEC));
  UniqueFd pong(eventfd(0, EFD_CLOEXEC));
  const int ping_fd = ping.Get();
  const int pong_fd = pong.Get();
  // The peer answers every ping until it reads the stop value.
  std::thread peer([ping_fd, pong_fd] {
    for (;;) {
      uint64_t value = 0;
      if (read(ping_fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value) || value > 1) return;
      Signal(pong_fd);
    }
  });
  for (auto _ : state) {
    Signal(ping_fd);
    Await(pong_fd);
  }
  uint64_t stop = 2;
  [[maybe_unused]] ssize_t written = write(ping_fd, &stop, sizeof stop);
  peer.join();
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EventFdPingPong)->UseRealTime();

}  // namespace

}  // namespace zuza

BENCHMARK_MAIN();
