// Stream bytes through a tunnel: a stream's 64 KiB sends framed by one
// tunnel, carried over a Unix socketpair to a reading thread, parsed by the
// other tunnel and handed to the receiving stream's queue; against the
// same bytes copied through a plain socketpair. MB/s of each.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "write_all.h"
#include "core/run_context.h"
#include "discovery/tunnel_connection.h"
#include "discovery/tunnelled_socket.h"
#include "net/arena_span.h"
#include "net/data_pipe.h"
#include "net/data_pipe_thread_config.h"
#include "platform/timer_list.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr size_t kSendSize = 64 * 1024;
constexpr size_t kReadSize = 64 * 1024;
constexpr uint64_t kBytesPerRun = uint64_t{64} << 20;

// Timers that never fire: the run is far shorter than any timeout.
const DataPipeThreadConfig& IdleTimers() {
  static const DataPipeThreadConfig* config = [] {
    auto* made = new DataPipeThreadConfig;
    made->add_timer = [](std::shared_ptr<Timer>) {};
    return made;
  }();
  return *config;
}

// The bottom of a tunnel's stack: writes each span to the socket, or drops
// what it is given when it has no socket (the receiving end's accepts).
class SocketBottom : public DataPipe {
 public:
  explicit SocketBottom(int fd) : fd_(fd) { MoveStateDown(State::kConnected, DataPipeError()); }
  bool Write(DataPipe*, ArenaSpan&& span) override {
    if (fd_ >= 0) bench::WriteAllTo(fd_, span.data(), span.size());
    span.Release();
    return true;
  }

 private:
  int fd_;
};

std::unique_ptr<TunnelConnection> MakeTunnel(const std::shared_ptr<RunContext>& context, int fd, const PeerID& local,
                                             const PeerID& remote) {
  DataPipe prototype;
  auto tunnel = std::make_unique<TunnelConnection>(prototype, context, remote, local, 0x03010002, 0, SockAddr(),
                                                   IdleTimers());
  DataPipe::Attach(*tunnel, std::make_unique<SocketBottom>(fd));
  return tunnel;
}

// Counts what reaches the receiving stream and lets it go.
class Sink : public TunnelledSocket::Listener {
 public:
  void OnData(TunnelledSocket* socket) override {
    received += socket->receive_queue().bytes();
    socket->receive_queue().Drop(socket->receive_queue().bytes());
  }
  void OnStateChanged(TunnelledSocket*) override {}
  uint64_t received = 0;
};

void StopTunnel(std::unique_ptr<TunnelConnection> tunnel) {
  tunnel->Close();
  DataPipe::StopList stop_list;
  DataPipe::Stack stack;
  tunnel->StopStackWorkers(stop_list, stack);
  tunnel->DeleteLower();
  tunnel.reset();
  for (auto& callback : stop_list) callback();
}

void BM_TunnelOverSocketpair(benchmark::State& state) {
  auto context = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
  const PeerID a = PeerID::FromString("2000000000000000000000000000000000000001");
  const PeerID b = PeerID::FromString("1000000000000000000000000000000000000002");
  for (auto _ : state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      state.SkipWithError("socketpair failed");
      return;
    }
    // The receiving tunnel lives wholly on the reading thread.
    std::thread reader([&] {
      auto tunnel = MakeTunnel(context, -1, b, a);
      Sink sink;
      std::shared_ptr<TunnelledSocket> stream;
      tunnel->SetIncomingSocketCallback([&](TunnelConnection*, TunnelledSocket* socket) {
        stream = socket->shared_from_this();
        socket->SetListener(&sink);
        sink.OnData(socket);
      });
      while (sink.received < kBytesPerRun) {
        ArenaSpan span = ArenaSpan::NewHeap(kReadSize);
        const ssize_t n = read(fds[1], span.data(), kReadSize);
        if (n <= 0) break;
        // A span is handed over whole; a short read costs one copy.
        if (static_cast<size_t>(n) < kReadSize) {
          ArenaSpan exact = ArenaSpan::NewHeap(static_cast<uint64_t>(n));
          std::memcpy(exact.data(), span.data(), static_cast<size_t>(n));
          span = std::move(exact);
        }
        tunnel->DataPipeOnData(tunnel->lower(), std::move(span));
      }
      if (stream) stream->SetListener(nullptr);
      stream.reset();
      StopTunnel(std::move(tunnel));
    });

    auto tunnel = MakeTunnel(context, fds[0], a, b);
    auto stream = std::make_shared<TunnelledSocket>(*context->settings(), IdleTimers());
    tunnel->OpenSocket(stream);
    for (uint64_t sent = 0; sent < kBytesPerRun; sent += kSendSize) {
      ArenaSpan span = stream->AllocSpan(kSendSize);
      std::memset(span.data(), static_cast<int>(sent >> 16), kSendSize);
      stream->Send(std::move(span));
    }
    reader.join();
    stream.reset();
    StopTunnel(std::move(tunnel));
    close(fds[0]);
    close(fds[1]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesPerRun));
}
BENCHMARK(BM_TunnelOverSocketpair)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainSocketpair(benchmark::State& state) {
  for (auto _ : state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      state.SkipWithError("socketpair failed");
      return;
    }
    std::thread reader([&] {
      std::unique_ptr<uint8_t[]> buffer(new uint8_t[kReadSize]);
      uint64_t received = 0;
      while (received < kBytesPerRun) {
        const ssize_t n = read(fds[1], buffer.get(), kReadSize);
        if (n <= 0) break;
        received += static_cast<uint64_t>(n);
      }
    });
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kSendSize]);
    for (uint64_t sent = 0; sent < kBytesPerRun; sent += kSendSize) {
      std::memset(buffer.get(), static_cast<int>(sent >> 16), kSendSize);
      bench::WriteAllTo(fds[0], buffer.get(), kSendSize);
    }
    reader.join();
    close(fds[0]);
    close(fds[1]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesPerRun));
}
BENCHMARK(BM_PlainSocketpair)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace zuza
