// One stream of the UDP engine between two contexts on loopback, with all
// their service threads, through the UDP forwarder at 0 % and 1 % loss
// (256 MiB) and at 5 % loss (64 MiB), against a plain loopback TCP copy
// between two threads (bytes per second, and the process's CPU seconds per
// GiB moved).

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cpu_per_gib.h"
#include "tcp_stack_pair.h"
#include "utp3/config.h"
#include "utp3/context.h"
#include "utp3/recv_data_queue.h"
#include "utp3/sock_addr.h"
#include "utp3/socket.h"
#include "utp3_loopback/loopback_ctx_handler.h"
#include "utp3_loopback/manager_thread.h"
#include "utp3_loopback/udp_forwarder.h"

namespace zuza::bench {

namespace {


// Writes up to its target from a fixed buffer, or counts what arrives; an
// accepting listener's owner hands each new socket to the receiving owner.
class Endpoint : public Utp3::ISocketEventHandler {
 public:
  void OnData(std::span<Utp3::RecvChunk> chunks) override {
    for (Utp3::RecvChunk& chunk : chunks) {
      received += chunk.bytes.size();
      chunk.buffer.Reset();
    }
  }
  void OnWritable() override { Pump(); }
  void OnError(int32_t, std::string_view) override { failed = true; }
  void OnAccept(const Utp3::SockAddr&, const std::shared_ptr<Utp3::ISocket>& socket) override {
    if (accepted_owner) socket->SetEventHandler(accepted_owner);
  }
  void OnClose() override {}

  void Pump() {
    const std::shared_ptr<Utp3::ISocket> writing = socket.lock();
    if (!writing) return;
    while (sent < target) {
      const uint64_t n =
          writing->Write(std::span(source).first(std::min<uint64_t>(source.size(), target - sent)));
      if (n == 0) break;
      sent += n;
    }
    if (sent < target) writing->RequestWritable();
  }

  std::weak_ptr<Utp3::ISocket> socket;
  std::shared_ptr<Endpoint> accepted_owner;
  std::vector<uint8_t> source = std::vector<uint8_t>(65536, 0x5a);
  uint64_t target = 0;
  uint64_t sent = 0;
  uint64_t received = 0;
  bool failed = false;
};

struct Engine {
  std::shared_ptr<Utp3::LoopbackCtxHandler> handler;
  std::shared_ptr<Utp3::Context> context;
};

bool OpenEngine(Engine& engine, uint32_t seed, std::string& failure) {
  Utp3::LoopbackCtxHandler::Options options;
  options.seed = seed;
  engine.handler = Utp3::LoopbackCtxHandler::Open(options, failure);
  if (!engine.handler) return false;
  engine.context = Utp3::Context::Create(Utp3::kDefaultContextConfig);
  engine.context->SetEventHandler(engine.handler);
  engine.context->StartServiceThreads(false);
  return true;
}

void StopEngine(Engine& engine) {
  engine.context->RequestStop();
  engine.handler->Wakeup();
  engine.context->StopServiceThreads();
  engine.context->ForceDisconnectSockets();
}

// state.range(0): the forwarder's loss in per mille; state.range(1): the
// MiB each iteration streams.
void BM_Utp3Stream(benchmark::State& state) {
  Engine a;
  Engine b;
  std::string failure;
  if (!OpenEngine(a, 1, failure) || !OpenEngine(b, 2, failure)) {
    state.SkipWithError(failure.c_str());
    return;
  }
  Utp3::UdpForwarder::Options options;
  options.faults.drop = static_cast<double>(state.range(0)) / 1000.0;
  std::unique_ptr<Utp3::UdpForwarder> forwarder =
      Utp3::UdpForwarder::Start(a.handler->address(), b.handler->address(), options, failure);
  if (!forwarder) {
    state.SkipWithError(failure.c_str());
    return;
  }
  Utp3::ManagerThread manager({a.context, b.context});
  auto sender = std::make_shared<Endpoint>();
  auto listener_owner = std::make_shared<Endpoint>();
  auto receiver = std::make_shared<Endpoint>();
  listener_owner->accepted_owner = receiver;
  manager.Run([&] {
    b.context->Listen(listener_owner, Utp3::SocketConfig());
    std::shared_ptr<Utp3::ISocket> socket =
        a.context->Connect(sender, forwarder->address(), Utp3::SocketConfig());
    sender->socket = socket;
    socket->Connect(forwarder->address());
  });

  const double cpu_before = ProcessCpuSeconds();
  uint64_t target = 0;
  for (auto _ : state) {
    target += static_cast<uint64_t>(state.range(1)) << 20;
    manager.Run([&] {
      sender->target = target;
      sender->Pump();
    });
    if (!manager.WaitUntil([&] { return receiver->received >= target || sender->failed || receiver->failed; },
                           std::chrono::seconds(600)) ||
        receiver->received < target) {
      state.SkipWithError("the stream stalled or failed");
      break;
    }
  }
  const double cpu = ProcessCpuSeconds() - cpu_before;
  manager.Run([&] {
    StopEngine(a);
    StopEngine(b);
  });
  manager.Stop();
  forwarder->Stop();
  state.SetBytesProcessed(static_cast<int64_t>(receiver->received));
  ReportCpuPerGiB(state, cpu, receiver->received);
}
BENCHMARK(BM_Utp3Stream)->Args({0, 256})->Args({10, 256})->Args({50, 64})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_PlainTcpCopy(benchmark::State& state) {
  const double cpu_before = ProcessCpuSeconds();
  CopyThroughPlainTcp(state);
  const double cpu = ProcessCpuSeconds() - cpu_before;
  ReportCpuPerGiB(state, cpu, state.iterations() * kStreamTotal);
}
BENCHMARK(BM_PlainTcpCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

}  // namespace zuza::bench
