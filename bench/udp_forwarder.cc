// Datagrams of 1,440 bytes in batches of 32 between two loopback event
// handlers (one sendmmsg, then recvmmsg until the batch is in), straight
// and through the UDP forwarder without faults: what the forwarder's one
// thread costs the engine's loopback runs. A batch not complete within a
// second counts its missing datagrams as lost.

#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "utp3/receive_message_record.h"
#include "utp3/sock_addr.h"
#include "utp3_loopback/loopback_ctx_handler.h"
#include "utp3_loopback/udp_forwarder.h"

namespace zuza {

namespace Utp3 {

namespace {

constexpr size_t kBatch = 32;
constexpr size_t kDatagram = 1440;

void Exchange(benchmark::State& state, bool through_forwarder) {
  std::string failure;
  std::shared_ptr<LoopbackCtxHandler> sender = LoopbackCtxHandler::Open({}, failure);
  std::shared_ptr<LoopbackCtxHandler> receiver = LoopbackCtxHandler::Open({}, failure);
  if (!sender || !receiver) {
    state.SkipWithError(failure.c_str());
    return;
  }
  std::unique_ptr<UdpForwarder> forwarder;
  SockAddr destination = receiver->address();
  if (through_forwarder) {
    forwarder = UdpForwarder::Start(sender->address(), receiver->address(), {}, failure);
    if (!forwarder) {
      state.SkipWithError(failure.c_str());
      return;
    }
    destination = forwarder->address();
  }

  std::vector<uint8_t> payload(kDatagram, 0x5A);
  std::vector<iovec> vectors(kBatch, iovec{payload.data(), payload.size()});
  std::vector<mmsghdr> headers(kBatch);
  std::vector<std::vector<uint8_t>> buffers(kBatch, std::vector<uint8_t>(2048));
  std::vector<ReceiveMessageRecord> records(kBatch);
  uint64_t lost = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < kBatch; ++i) {
      headers[i] = {};
      headers[i].msg_hdr.msg_name = const_cast<sockaddr*>(destination.get());
      headers[i].msg_hdr.msg_namelen = destination.SystemLength();
      headers[i].msg_hdr.msg_iov = &vectors[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    size_t sent = 0;
    while (sent < kBatch) sent += sender->SendPackets(0, std::span(headers).subspan(sent));
    size_t received = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (received < kBatch && std::chrono::steady_clock::now() < deadline) {
      for (size_t i = received; i < kBatch; ++i) {
        records[i].data = buffers[i].data();
        records[i].length = buffers[i].size();
      }
      received += receiver->ReadPackets(0, records.data() + received, records.data() + kBatch, 0);
      if (received < kBatch) receiver->WaitReadableFor(std::chrono::milliseconds(10));
    }
    lost += kBatch - received;
  }
  const double datagrams = static_cast<double>(state.iterations() * kBatch);
  state.counters["datagrams_per_s"] = benchmark::Counter(datagrams, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBatch * kDatagram));
  state.counters["lost"] = static_cast<double>(lost);
}

void BM_LoopbackUdpStraight(benchmark::State& state) {
  Exchange(state, false);
}
BENCHMARK(BM_LoopbackUdpStraight)->UseRealTime();

void BM_LoopbackUdpThroughForwarder(benchmark::State& state) {
  Exchange(state, true);
}
BENCHMARK(BM_LoopbackUdpThroughForwarder)->UseRealTime();

}  // namespace

}  // namespace Utp3

}  // namespace zuza

BENCHMARK_MAIN();
