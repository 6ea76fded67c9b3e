#pragma once
// One transport stream over loopback UDP through the lossy forwarder, shared
// by the first- and second-generation transports' stream benchmarks: the
// caller makes the two loopback ends and sets its engine's options, this
// connects them through the forwarder and moves the bytes, counting bytes
// per second and CPU seconds per GiB (the process's CPU time: both engines,
// the forwarder thread and the kernel's work for them).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cpu_per_gib.h"
#include "utp3/sock_addr.h"
#include "utp3_loopback/loopback_end.h"
#include "utp3_loopback/loopback_udp.h"
#include "utp3_loopback/udp_forwarder.h"

namespace zuza::bench {

// The bytes each iteration streams unless the caller says otherwise.
constexpr uint64_t kDatagramStreamTotal = uint64_t{256} << 20;
// The bytes of the runs at heavy loss, which are slow.
constexpr uint64_t kLossyStreamTotal = uint64_t{64} << 20;

// Streams from sender to receiver through a forwarder that drops loss of
// the datagrams, total bytes an iteration. failure is what making the ends
// reported. False, with the run skipped, when there is no loopback UDP or
// the stream stalls (an iteration longer than 15 minutes).
template <typename Engine>
bool StreamThroughForwarder(benchmark::State& state, LoopbackEnd<Engine>& sender, LoopbackEnd<Engine>& receiver,
                            const std::string& failure, double loss, uint64_t total = kDatagramStreamTotal) {
  std::optional<Utp3::SockAddr> a = Utp3::BoundAddress(sender.fd.Get());
  std::optional<Utp3::SockAddr> b = Utp3::BoundAddress(receiver.fd.Get());
  if (!a || !b) {
    state.SkipWithError(("no loopback UDP: " + failure).c_str());
    return false;
  }
  std::string forwarder_failure;
  std::unique_ptr<Utp3::UdpForwarder> forwarder =
      Utp3::UdpForwarder::Start(*a, *b, {.faults = {.drop = loss}, .seed = 3}, forwarder_failure);
  if (forwarder == nullptr) {
    state.SkipWithError(forwarder_failure.c_str());
    return false;
  }
  sender.Connect(forwarder->address());
  std::vector<uint8_t> source(1 << 20, 0x5a);
  uint64_t written = 0;
  const double cpu_start = ProcessCpuSeconds();
  for (auto _ : state) {
    const uint64_t target = written + total;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(15);
    while (receiver.received < target) {
      if (std::chrono::steady_clock::now() > deadline || sender.reset()) {
        state.SkipWithError("the stream stalled");
        return false;
      }
      while (written < target && sender.connected()) {
        size_t taken =
            sender.Write(std::span<const uint8_t>(source).first(std::min<uint64_t>(source.size(), target - written)));
        if (taken == 0) break;
        written += taken;
      }
      PumpPair(sender, receiver, 1);
    }
  }
  ReportCpuPerGiB(state, ProcessCpuSeconds() - cpu_start, receiver.received);
  state.SetBytesProcessed(static_cast<int64_t>(receiver.received));
  forwarder->Stop();
  return true;
}

}  // namespace zuza::bench
