// Bytes from a peer on an established tunnel: packet headers of either form
// (the first input byte picks the peer's version and how the rest is cut
// into reads) with their payloads. The tunnel opens, feeds, accepts and
// closes streams as the packets ask and ends on a malformed one; whatever
// arrives it either stays connected or ends, it never holds more streams
// than open packets arrived, and it stops cleanly afterwards.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "core/run_context.h"
#include "discovery/span_view_queue.h"
#include "discovery/tunnel_connection.h"
#include "discovery/tunnelled_socket.h"
#include "identity/peer_id.h"
#include "net/arena_span.h"
#include "net/data_pipe.h"
#include "net/data_pipe_thread_config.h"
#include "platform/clock_cache.h"
#include "settings/settings_view.h"

using namespace zuza;

namespace {

// The transport below the tunnel: connected, and what the tunnel writes
// down (accepts, closes) is dropped.
class Wire final : public DataPipe {
 public:
  Wire() : DataPipe(SockAddr(), TRANSPORT::INPROC, true) {}
  void Connect() { MoveStateDown(State::kConnected, DataPipeError()); }
  bool Write(DataPipe*, ArenaSpan&& /*span*/) override { return true; }
};

// Drains whatever an incoming stream receives, as its owner would.
class Drain final : public TunnelledSocket::Listener {
 public:
  void OnData(TunnelledSocket* socket) override {
    SpanViewQueue& queue = socket->receive_queue();
    queue.Drop(queue.bytes());
  }
  void OnStateChanged(TunnelledSocket* /*socket*/) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::shared_ptr<RunContext> context =
      MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
  RefreshClockCache();
  const uint8_t mode = data[0];
  ++data;
  --size;

  std::vector<std::shared_ptr<Timer>> timers;
  DataPipeThreadConfig config;
  config.add_timer = [&timers](std::shared_ptr<Timer> timer) { timers.push_back(std::move(timer)); };
  // V2 (3.1.2) or V1 (2.5) headers.
  const uint32_t peer_version = (mode & 1) != 0 ? 0x03010002 : 0x02050010;
  DataPipe prototype;
  auto tunnel = std::make_unique<TunnelConnection>(prototype, context,
                                                   PeerID::FromString("1000000000000000000000000000000000000002"),
                                                   PeerID::FromString("2000000000000000000000000000000000000001"),
                                                   peer_version, 0, SockAddr(), config);
  auto wire = std::make_unique<Wire>();
  wire->Connect();
  Wire* bottom = wire.get();
  DataPipe::Attach(*tunnel, std::move(wire));
  Drain drain;
  std::vector<std::shared_ptr<TunnelledSocket>> incoming;
  tunnel->SetIncomingSocketCallback([&](TunnelConnection*, TunnelledSocket* socket) {
    socket->SetListener(&drain);
    incoming.push_back(socket->shared_from_this());
  });
  bool closed = false;
  tunnel->SetClosedCallback([&closed](TunnelConnection*) { closed = true; });

  uint32_t cut = mode * 2654435761u + 1;
  size_t at = 0;
  while (at < size && tunnel->state() == DataPipe::State::kConnected) {
    cut = cut * 1103515245u + 12345u;
    const size_t step = std::min<size_t>(size - at, 1 + (cut >> 16) % 97);
    ArenaSpan span = ArenaSpan::NewHeap(step);
    std::copy(data + at, data + at + step, span.data());
    tunnel->DataPipeOnData(bottom, std::move(span));
    at += step;
    // Each open packet takes a header of at least 8 bytes.
    if (tunnel->socket_count() > at / 8) abort();
  }
  if (closed != (tunnel->state() != DataPipe::State::kConnected)) abort();

  if (tunnel->state() <= DataPipe::State::kConnected) tunnel->Close();
  for (const auto& socket : incoming) socket->SetListener(nullptr);
  incoming.clear();
  tunnel->SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
  DataPipe::StopList stop_list;
  DataPipe::Stack stack;
  tunnel->StopStackWorkers(stop_list, stack);
  for (int round = 0; round < 1000 && !stack.steps.empty(); ++round) stack.steps.back()();
  if (!stack.steps.empty()) abort();
  tunnel->DeleteLower();
  tunnel.reset();
  for (auto& callback : stop_list) callback();
  return 0;
}
