// One first-generation transport stream over loopback UDP, through the lossy
// forwarder at 0 % and 1 % loss, against a plain loopback TCP copy in the
// same run: bytes per second, and CPU seconds per GiB (the process's CPU
// time: both engines, the forwarder thread and the kernel's work for them).
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cpu_per_gib.h"
#include "tcp_stack_pair.h"
#include "utp/utp.h"
#include "utp3_loopback/loopback_udp.h"
#include "utp3_loopback/udp_forwarder.h"
#include "utp3_loopback/utp_loopback_end.h"

namespace zuza::bench {
namespace {

constexpr uint64_t kUtpStreamTotal = uint64_t{256} << 20;
constexpr int kSendBuffer = 128 * 1024;

void StreamOverUtp(benchmark::State& state, double loss) {
  std::string failure;
  UtpLoopbackEnd sender(failure);
  UtpLoopbackEnd receiver(failure);
  // The forwarder's socket keeps the system's default receive buffer: a
  // window larger than it overflows the buffer on loopback, where no queue
  // builds delay for the congestion control to see.
  UTP_SetContextOption(sender.context.get(), UTP_SNDBUF, kSendBuffer);
  UTP_SetContextOption(receiver.context.get(), UTP_SNDBUF, kSendBuffer);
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
  sender.socket = UTP_CreateSocket(sender.context.get());
  UTP_Connect(sender.socket, forwarder->address().get(), forwarder->address().SystemLength());
  std::vector<uint8_t> source(1 << 20, 0x5a);
  uint64_t written = 0;
  const double cpu_start = ProcessCpuSeconds();
  for (auto _ : state) {
    const uint64_t target = written + kUtpStreamTotal;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (receiver.received < target) {
      if (std::chrono::steady_clock::now() > deadline || sender.socket->state == UtpSocketState::RESET) {
        state.SkipWithError("the stream stalled");
        return;
      }
      while (written < target && sender.socket->state == UtpSocketState::CONNECTED) {
        size_t taken = UTP_Write(sender.socket, std::span<const uint8_t>(source).first(
                                                    std::min<uint64_t>(source.size(), target - written)));
        if (taken == 0) break;
        written += taken;
      }
      PumpPair(sender, receiver, 1);
    }
  }
  ReportCpuPerGiB(state, ProcessCpuSeconds() - cpu_start, receiver.received);
  state.SetBytesProcessed(static_cast<int64_t>(receiver.received));
  forwarder->Stop();
}

void BM_UtpStreamNoLoss(benchmark::State& state) { StreamOverUtp(state, 0); }
BENCHMARK(BM_UtpStreamNoLoss)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_UtpStreamOnePercentLoss(benchmark::State& state) { StreamOverUtp(state, 0.01); }
BENCHMARK(BM_UtpStreamOnePercentLoss)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_PlainTcpCopy(benchmark::State& state) {
  const double cpu_start = ProcessCpuSeconds();
  CopyThroughPlainTcp(state);
  ReportCpuPerGiB(state, ProcessCpuSeconds() - cpu_start, kStreamTotal * state.iterations());
}
BENCHMARK(BM_PlainTcpCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
}  // namespace zuza::bench
