// One second-generation transport stream over loopback UDP, through the
// lossy forwarder at 0 % and 1 % loss (256 MiB) and at 5 % loss (64 MiB),
// against a plain loopback TCP copy in the same run: bytes per second, CPU
// seconds per GiB (the process's CPU time: both engines, the forwarder
// thread and the kernel's work for them) and the share of packets the
// sender counted lost.
#include <string>

#include "cpu_per_gib.h"
#include "datagram_stream.h"
#include "tcp_stack_pair.h"
#include "utp2/utp2.h"
#include "utp3_loopback/utp2_loopback_end.h"

namespace zuza::bench {
namespace {

void StreamOverUtp2(benchmark::State& state, double loss, uint64_t total = kDatagramStreamTotal) {
  std::string failure;
  Utp2LoopbackEnd sender(failure);
  Utp2LoopbackEnd receiver(failure);
  if (!StreamThroughForwarder(state, sender, receiver, failure, loss, total)) return;
  state.counters["lost_percent"] =
      static_cast<double>(UTP2_GetSocketOption(sender.socket, UTP2_LOSS_PERCENT));
}

void BM_Utp2StreamNoLoss(benchmark::State& state) { StreamOverUtp2(state, 0); }
BENCHMARK(BM_Utp2StreamNoLoss)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Utp2StreamOnePercentLoss(benchmark::State& state) { StreamOverUtp2(state, 0.01); }
BENCHMARK(BM_Utp2StreamOnePercentLoss)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Utp2StreamFivePercentLoss(benchmark::State& state) { StreamOverUtp2(state, 0.05, kLossyStreamTotal); }
BENCHMARK(BM_Utp2StreamFivePercentLoss)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PlainTcpCopy(benchmark::State& state) {
  const double cpu_start = ProcessCpuSeconds();
  CopyThroughPlainTcp(state);
  ReportCpuPerGiB(state, ProcessCpuSeconds() - cpu_start, kStreamTotal * state.iterations());
}
BENCHMARK(BM_PlainTcpCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
}  // namespace zuza::bench
