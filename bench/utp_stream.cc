// One first-generation transport stream over loopback UDP, through the lossy
// forwarder at 0 % and 1 % loss (256 MiB) and at 5 % loss (64 MiB), against
// a plain loopback TCP copy in the same run: bytes per second, and CPU
// seconds per GiB (the process's CPU time: both engines, the forwarder
// thread and the kernel's work for them).
#include <string>

#include "cpu_per_gib.h"
#include "datagram_stream.h"
#include "tcp_stack_pair.h"
#include "utp/utp.h"
#include "utp3_loopback/utp_loopback_end.h"

namespace zuza::bench {
namespace {

constexpr int kSendBuffer = 128 * 1024;

void StreamOverUtp(benchmark::State& state, double loss, uint64_t total = kDatagramStreamTotal) {
  std::string failure;
  UtpLoopbackEnd sender(failure);
  UtpLoopbackEnd receiver(failure);
  // The forwarder's socket keeps the system's default receive buffer: a
  // window larger than it overflows the buffer on loopback, where no queue
  // builds delay for the congestion control to see.
  UTP_SetContextOption(sender.context.get(), UTP_SNDBUF, kSendBuffer);
  UTP_SetContextOption(receiver.context.get(), UTP_SNDBUF, kSendBuffer);
  StreamThroughForwarder(state, sender, receiver, failure, loss, total);
}

void BM_UtpStreamNoLoss(benchmark::State& state) { StreamOverUtp(state, 0); }
BENCHMARK(BM_UtpStreamNoLoss)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_UtpStreamOnePercentLoss(benchmark::State& state) { StreamOverUtp(state, 0.01); }
BENCHMARK(BM_UtpStreamOnePercentLoss)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_UtpStreamFivePercentLoss(benchmark::State& state) { StreamOverUtp(state, 0.05, kLossyStreamTotal); }
BENCHMARK(BM_UtpStreamFivePercentLoss)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PlainTcpCopy(benchmark::State& state) {
  const double cpu_start = ProcessCpuSeconds();
  CopyThroughPlainTcp(state);
  ReportCpuPerGiB(state, ProcessCpuSeconds() - cpu_start, kStreamTotal * state.iterations());
}
BENCHMARK(BM_PlainTcpCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
}  // namespace zuza::bench
