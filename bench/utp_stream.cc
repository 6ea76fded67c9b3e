// One first-generation transport stream over loopback UDP, through the lossy
// forwarder at 0 % and 1 % loss, against a plain loopback TCP copy in the
// same run: bytes per second, and CPU seconds per GiB (the process's CPU
// time: both engines, the forwarder thread and the kernel's work for them).
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tcp_stack_pair.h"
#include "utp/utp.h"
#include "utp3_loopback/loopback_udp.h"
#include "utp3_loopback/udp_forwarder.h"

namespace zuza::bench {
namespace {

constexpr uint64_t kUtpStreamTotal = uint64_t{256} << 20;
constexpr int kSendBuffer = 128 * 1024;

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void ReportCpu(benchmark::State& state, double cpu_seconds, uint64_t bytes) {
  state.counters["cpu_s_per_GiB"] = cpu_seconds / (static_cast<double>(bytes) / (1ull << 30));
}

struct Engine {
  UniqueFd fd;
  std::unique_ptr<UtpContext> context = UTP_CreateContext();
  UTPSocket* socket = nullptr;
  uint64_t received = 0;

  explicit Engine(std::string& failure) : fd(Utp3::OpenLoopbackUdpSocket(0, failure)) {
    UtpContext* c = context.get();
    // The forwarder's socket keeps the system's default receive buffer: a
    // window larger than it overflows the buffer on loopback, where no queue
    // builds delay for the congestion control to see.
    UTP_SetContextOption(c, UTP_SNDBUF, kSendBuffer);
    UTP_SetCallback(c, UtpCallbackId::UTP_SENDTO, [this](const UtpCallbackArguments& arguments) -> uint64_t {
      sendto(fd.Get(), arguments.buffer.data(), arguments.buffer.size(), 0, arguments.address, arguments.address_length);
      return 0;
    });
    UTP_SetCallback(c, UtpCallbackId::UTP_ON_READ, [this](const UtpCallbackArguments& arguments) -> uint64_t {
      received += arguments.buffer.size();
      return 0;
    });
    UTP_SetCallback(c, UtpCallbackId::UTP_ON_ACCEPT, [this](const UtpCallbackArguments& arguments) -> uint64_t {
      socket = arguments.socket;
      return 0;
    });
  }

  void Drain(std::vector<uint8_t>& buffer) {
    for (;;) {
      sockaddr_storage from;
      socklen_t from_length = sizeof(from);
      ssize_t n = recvfrom(fd.Get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
      if (n < 0) return;
      UTP_ProcessUdp(context.get(), std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)),
                     reinterpret_cast<const sockaddr*>(&from), from_length, nullptr, 0);
    }
  }
};

void StreamOverUtp(benchmark::State& state, double loss) {
  std::string failure;
  Engine sender(failure);
  Engine receiver(failure);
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
  std::vector<uint8_t> buffer(65536);
  uint64_t written = 0;
  double cpu_start = ProcessCpuSeconds();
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
      pollfd fds[2] = {{sender.fd.Get(), POLLIN, 0}, {receiver.fd.Get(), POLLIN, 0}};
      poll(fds, 2, 1);
      sender.Drain(buffer);
      receiver.Drain(buffer);
      UTP_IssueDeferredAcks(receiver.context.get());
      UTP_IssueDeferredAcks(sender.context.get());
      UTP_CheckTimeouts(sender.context.get());
      UTP_CheckTimeouts(receiver.context.get());
    }
  }
  ReportCpu(state, ProcessCpuSeconds() - cpu_start, receiver.received);
  state.SetBytesProcessed(static_cast<int64_t>(receiver.received));
  forwarder->Stop();
}

void BM_UtpStreamNoLoss(benchmark::State& state) { StreamOverUtp(state, 0); }
BENCHMARK(BM_UtpStreamNoLoss)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_UtpStreamOnePercentLoss(benchmark::State& state) { StreamOverUtp(state, 0.01); }
BENCHMARK(BM_UtpStreamOnePercentLoss)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_PlainTcpCopy(benchmark::State& state) {
  double cpu_start = ProcessCpuSeconds();
  CopyThroughPlainTcp(state);
  ReportCpu(state, ProcessCpuSeconds() - cpu_start, kStreamTotal * state.iterations());
}
BENCHMARK(BM_PlainTcpCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
}  // namespace zuza::bench
