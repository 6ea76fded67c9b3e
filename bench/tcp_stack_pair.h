#pragma once
// Two connection stacks on loopback TCP, through the real network thread and
// core message thread: the writer's spans go down an outgoing stack
// (DataPipeMessageThread, DataPipeNetworkThread, TcpSocketPipe,
// TcpSocketWrapper) and whatever layers the caller puts on top, cross the
// kernel and come up the accepted stack, with its own layers, to a counting
// top pipe on the core thread. The same runs over any transport the builder
// knows, given an accepting side for it. Beside it, the yardstick: the same
// bytes over a plain loopback TCP connection between two threads.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/sockaddr.h"
#include "base/transport.h"
#include "core/message_thread.h"
#include "drained_socketpair.h"
#include "net/arena_span.h"
#include "net/connection_pool.h"
#include "net/data_pipe.h"
#include "net/data_pipe_thread_config.h"
#include "net/dns_resolver.h"
#include "net/incoming_connections.h"
#include "net/network_thread.h"
#include "net/outgoing_connection_builder.h"
#include "net/peer_listen_connection.h"
#include "net/socket_table.h"
#include "platform/thread_record.h"
#include "platform/unique_fd.h"

namespace zuza {
class WorkerPool;
}

namespace zuza::bench {

constexpr uint64_t kStreamTotal = uint64_t{1} << 30;
constexpr uint64_t kStreamWrite = uint64_t{1} << 20;
// Bytes the writer lets run ahead of the reader, as a send window would.
constexpr uint64_t kStreamWindow = uint64_t{16} << 20;

// The top of either stack, on the core thread: counts what arrives and the
// state it reached.
class CountingTop : public DataPipe {
 public:
  void DataPipeOnData(DataPipe*, ArenaSpan&& span) override {
    benchmark::DoNotOptimize(span.data()[span.size() - 1]);
    received.fetch_add(span.size(), std::memory_order_release);
    received.notify_one();
    span.Release();
  }
  void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) override {
    DataPipe::DataPipeOnState(from, state, error);
    reached.store(static_cast<int>(state), std::memory_order_release);
    reached.notify_one();
  }

  void WaitForState(int state) {
    for (int seen = reached.load(std::memory_order_acquire); seen < state;
         seen = reached.load(std::memory_order_acquire)) {
      reached.wait(seen, std::memory_order_acquire);
    }
  }
  void WaitForBytes(uint64_t at_least) {
    for (uint64_t seen = received.load(std::memory_order_acquire); seen < at_least;
         seen = received.load(std::memory_order_acquire)) {
      received.wait(seen, std::memory_order_acquire);
    }
  }

  std::atomic<uint64_t> received{0};
  std::atomic<int> reached{0};
};

inline void OnCore(const std::function<void()>& function) {
  std::promise<void> done;
  PostCallbackToMessageThread([&] {
    function();
    done.set_value();
  });
  done.get_future().wait();
}

inline void OnNetwork(const std::function<void()>& function) {
  std::promise<void> done;
  Network_PostTask([&] {
    function();
    done.set_value();
  });
  done.get_future().wait();
}

// total bytes per iteration from writer's stack to receiving, at most
// kStreamWindow ahead of what has arrived. The layers may copy what they are
// given or hold it until a worker has sealed it, so every write has a buffer
// of its own.
inline void StreamBetween(benchmark::State& state, CountingTop& writer, CountingTop& receiving, uint64_t total) {
  uint64_t produced = 0;
  for (auto _ : state) {
    const uint64_t target = produced + total;
    while (produced < target) {
      receiving.WaitForBytes(produced > kStreamWindow ? produced - kStreamWindow : 0);
      ArenaSpan span = ArenaSpan::NewHeap(kStreamWrite);
      std::fill_n(span.data(), kStreamWrite, uint8_t{0x5a});
      OnCore([&] { writer.lower()->Write(&writer, std::move(span)); });
      produced += kStreamWrite;
    }
    receiving.WaitForBytes(produced);
  }
  state.SetBytesProcessed(static_cast<int64_t>(produced));
}

// Runs on the core thread: puts the caller's layers on a bare stack and
// answers the new top (the stack itself when there are none).
using StackLayers = std::function<std::unique_ptr<DataPipe>(std::unique_ptr<DataPipe> stack)>;

inline std::unique_ptr<DataPipe> NoLayers(std::unique_ptr<DataPipe> stack) { return stack; }

// The accepting side of a stack pair, open on the running network thread:
// where the outgoing stack connects, and what shuts the side once both
// stacks are torn down (before the network thread stops).
struct AcceptingEnd {
  SockAddr address;
  std::function<void()> close;
};
// Opens the accepting side; none when it cannot.
using OpenAcceptingEnd = std::function<std::optional<AcceptingEnd>()>;

// A peer listener on 127.0.0.1.
inline std::optional<AcceptingEnd> OpenTcpListener() {
  PeerListenConnection* listener = nullptr;
  uint16_t port = 0;
  OnNetwork([&] {
    listener = new PeerListenConnection();
    SockAddr any_port;
    any_port.SetIPv4(INADDR_LOOPBACK, 0);
    if (listener->ListenOn(any_port) && listener->fd() >= 0) port = static_cast<uint16_t>(listener->GetLocalPort());
  });
  auto close = [listener] { OnNetwork([listener] { DeleteSocket(listener); }); };
  if (port == 0) {
    close();
    return std::nullopt;
  }
  SockAddr address;
  address.SetIPv4(INADDR_LOOPBACK, port);
  return AcceptingEnd{address, close};
}

// Streams total bytes per iteration from a stack the connection builder
// makes over transport to the accepted one, 1 MiB per write. Starts and
// stops the core and network threads itself (the network thread with
// hooks); the core thread completes the jobs of the given pool, if any.
inline void StreamThroughStacks(benchmark::State& state, TRANSPORT transport, const OpenAcceptingEnd& open,
                                uint64_t total, const NetworkThreadHooks& hooks, const StackLayers& outgoing_layers,
                                const StackLayers& incoming_layers, std::shared_ptr<WorkerPool> pool = nullptr) {
  ThreadRecord core_record;
  VavoMessageThread* core = GetVavoMessageThread();
  if (pool) core->AttachWorkerPool(std::move(pool));
  if (!core->Start(&core_record, nullptr)) {
    state.SkipWithError("the core message thread did not start");
    return;
  }
  DnsResolver resolver;
  ThreadRecord network_record;
  Network_Initialize(&network_record, &resolver, hooks);

  std::mutex accepted_mutex;
  std::unique_ptr<CountingTop> reader;
  std::promise<CountingTop*> accepted;
  SetIncomingConnectionHandler([&](std::unique_ptr<DataPipe> stack) {
    auto top = std::make_unique<CountingTop>();
    DataPipe::Attach(*top, incoming_layers(std::move(stack)));
    std::lock_guard<std::mutex> lock(accepted_mutex);
    reader = std::move(top);
    accepted.set_value(reader.get());
  });
  const std::optional<AcceptingEnd> end = open();

  auto writer = std::make_unique<CountingTop>();
  bool built = false;
  if (end) {
    OnCore([&] {
      OutgoingConnectionBuilder builder;
      builder.Init(nullptr, &DataPipeThreadConfig::GetDefaultConfig());
      builder.SetAddress(end->address, transport);
      std::unique_ptr<DataPipe> stack = builder.Build();
      builder.Destroy();
      if (!stack) return;
      DataPipe::Attach(*writer, outgoing_layers(std::move(stack)));
      built = true;
    });
  }
  if (!end || !built) {
    state.SkipWithError(end ? "the connection builder made no stack" : "no accepting side");
  } else {
    writer->WaitForState(1);
    CountingTop* receiving = accepted.get_future().get();

    StreamBetween(state, *writer, *receiving, total);
  }

  auto close = [](std::unique_ptr<CountingTop> top) {
    if (!top) return;
    OnCore([&] { top->SetState(nullptr, DataPipe::State::kClosed, DataPipeError()); });
    ConnectionPool::Instance().ReleaseToCleanup(top.release());
  };
  if (built) {
    close(std::move(writer));
  } else {
    writer.reset();
  }
  {
    std::lock_guard<std::mutex> lock(accepted_mutex);
    close(std::move(reader));
  }
  ConnectionPool::Instance().StopCleanupThread();
  SetIncomingConnectionHandler(nullptr);
  if (end) end->close();
  Network_Stop(&network_record);
  core->Stop(&core_record);
  core->DropPendingMessages();
  ConnectionPool::Instance().StopCleanupThread();
}

// kStreamTotal bytes per iteration between two TCP stacks.
inline void StreamThroughTcpStacks(benchmark::State& state, const StackLayers& outgoing_layers,
                                   const StackLayers& incoming_layers, std::shared_ptr<WorkerPool> pool = nullptr) {
  StreamThroughStacks(state, TRANSPORT::TCP, OpenTcpListener, kStreamTotal, {}, outgoing_layers, incoming_layers,
                      std::move(pool));
}

// The yardstick: the same bytes over a plain loopback TCP connection, one
// thread writing 1 MiB at a time, one reading.
inline void CopyThroughPlainTcp(benchmark::State& state) {
  UniqueFd listener(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.Get(), 1) != 0 ||
      getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    state.SkipWithError("no loopback listener");
    return;
  }
  UniqueFd sender(socket(AF_INET, SOCK_STREAM, 0));
  if (connect(sender.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  UniqueFd receiver(accept(listener.Get(), nullptr, nullptr));
  std::atomic<uint64_t> received{0};
  std::thread reading([&] {
    std::vector<uint8_t> sink(kStreamWrite);
    for (;;) {
      const ssize_t n = recv(receiver.Get(), sink.data(), sink.size(), 0);
      if (n <= 0) break;
      received.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
      received.notify_one();
    }
  });

  std::vector<uint8_t> source(kStreamWrite, 0x5a);
  uint64_t produced = 0;
  for (auto _ : state) {
    const uint64_t target = produced + kStreamTotal;
    while (produced < target) {
      const uint64_t written = WriteAll(sender.Get(), source.data(), kStreamWrite);
      produced += written;
      if (written != kStreamWrite) break;
    }
    for (uint64_t seen = received.load(std::memory_order_acquire); seen < produced;
         seen = received.load(std::memory_order_acquire)) {
      received.wait(seen, std::memory_order_acquire);
    }
  }
  shutdown(sender.Get(), SHUT_WR);
  reading.join();
  state.SetBytesProcessed(static_cast<int64_t>(produced));
}

}  // namespace zuza::bench
