// One second-generation transport stream over loopback UDP, through the
// lossy forwarder at 0 % and 1 % loss, against a plain loopback TCP copy in
// the same run: bytes per second, and CPU seconds per GiB (the process's CPU
// time: both engines, the forwarder thread and the kernel's work for them).
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cpu_per_gib.h"
#include "tcp_stack_pair.h"
#include "utp2/utp2.h"
#include "utp3_loopback/loopback_udp.h"
#include "utp3_loopback/udp_forwarder.h"
#include "utp3_loopback/utp2_loopback_end.h"

namespace zuza::bench {
namespace {

constexpr uint64_t kUtp2StreamTotal = uint64_t{256} << 20;

void StreamOverUtp2(benchmark::State& state, double loss) {
  std::string failure;
  Utp2LoopbackEnd sender(failure);
  Utp2LoopbackEnd receiver(failure);
  std::optional<Utp3::SockAddr> a = Utp3::BoundAddress(sender.fd.Get());
  std::optional<Utp3::SockAddr> b = Utp3::BoundAddress(receiver.fd.Get());
  if (!a || !b) {
    state.SkipWithError(("no loopback UDP: " + failure).c_str());
    return;
  }
  std::unique_ptr<Utp3::UdpForwarder> forwarder =
      Utp3::UdpForwarder::Start(*a, *b, {.faults = {.drop = loss}, .seed = 3}, failure);
  if (forwarder == nullptr) {
    state.SkipWithError(failure.c_str());
    return;
  }
  sender.socket = UTP2_CreateSocket(sender.context.get());
  UTP2_Connect(sender.socket, forwarder->address().get(), forwarder->address().SystemLength());
  std::vector<uint8_t> source(1 << 20, 0x5a);
  uint64_t written = 0;
  const double cpu_start = ProcessCpuSeconds();
  for (auto _ : state) {
    const uint64_t target = written + kUtp2StreamTotal;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (receiver.received < target) {
      if (std::chrono::steady_clock::now() > deadline || sender.socket->state == Utp2SocketState::RESET) {
        state.SkipWithError("the stream stalled");
        return;
      }
      while (written < target && sender.socket->state == Utp2SocketState::CONNECTED) {
        size_t taken = UTP2_Write(sender.socket, std::span<const uint8_t>(source).first(
                                                     std::min<uint64_t>(source.size(), target - written)));
        if (taken == 0) break;
        written += taken;
      }
      PumpPair(sender, receiver, 1);
    }
  }
  ReportCpuPerGiB(state, ProcessCpuSeconds() - cpu_start, receiver.received);
  state.SetBytesProcessed(static_cast<int64_t>(receiver.received));
  state.counters["lost_percent"] =
      static_cast<double>(UTP2_GetSocketOption(sender.socket, UTP2_LOSS_PERCENT));
  forwarder->Stop();
}

void BM_Utp2StreamNoLoss(benchmark::State& state) { StreamOverUtp2(state, 0); }
BENCHMARK(BM_Utp2StreamNoLoss)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Utp2StreamOnePercentLoss(benchmark::State& state) { StreamOverUtp2(state, 0.01); }
BENCHMARK(BM_Utp2StreamOnePercentLoss)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_PlainTcpCopy(benchmark::State& state) {
  const double cpu_start = ProcessCpuSeconds();
  CopyThroughPlainTcp(state);
  ReportCpuPerGiB(state, ProcessCpuSeconds() - cpu_start, kStreamTotal * state.iterations());
}
BENCHMARK(BM_PlainTcpCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
}  // namespace zuza::bench
