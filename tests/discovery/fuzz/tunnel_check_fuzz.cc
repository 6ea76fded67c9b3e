// The first exchange of a peer connection: what a peer sends before any
// tunnel exists, framed as a length word and a dictionary. The first input
// byte picks the side (an incoming connection reading tunnel_connect, or an
// outgoing one reading the answer to its own) and how the rest is cut into
// reads. Whatever arrives, the connection answers or ends without buffering
// more than arrived, hands at most one message to its owner per delivery
// (what follows it is the start of the tunnel that replaces the check), and
// it stops cleanly afterwards. The owner here takes no action on a message,
// so later deliveries go on being read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "discovery/tunnel_check_connection.h"
#include "discovery/tunnel_check_connection_callback.h"
#include "identity/peer_id.h"
#include "net/arena_span.h"
#include "net/data_pipe.h"
#include "net/data_pipe_thread_config.h"
#include "platform/clock_cache.h"
#include "settings/settings_view.h"

using namespace zuza;

namespace {

// The encryption layer's place: connected; what is written down is dropped.
class Feed final : public DataPipe {
 public:
  explicit Feed(bool incoming) : DataPipe(SockAddr::Parse("192.0.2.7:4000"), TRANSPORT::TCP, incoming) {}
  bool Write(DataPipe*, ArenaSpan&& span) override {
    span.Release();
    return true;
  }
  void Report(State state) { MoveStateUp(state, DataPipeError()); }
};

class Callback final : public TunnelCheckConnectionCallback {
 public:
  void OnTunnelData(TunnelCheckConnection*) override {}
  void OnTunnelMessage(TunnelCheckConnection*, const BencodedDict&) override { ++messages; }
  void OnTunnelConnected(TunnelCheckConnection*) override {}
  void OnTunnelError(TunnelCheckConnection*) override {}
  int messages = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each input is handled as the core message thread handles a peer's first
  // bytes: under the core lock.
  CoreLock core_lock;
  if (size == 0) return 0;
  static const std::shared_ptr<RunContext> context =
      MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
  RefreshClockCache();
  const uint8_t mode = data[0];
  const bool outgoing = (mode & 1) != 0;
  ++data;
  --size;

  std::vector<std::shared_ptr<Timer>> timers;
  std::vector<std::function<void()>> posted;
  DataPipeThreadConfig config;
  config.add_timer = [&timers](std::shared_ptr<Timer> timer) { timers.push_back(std::move(timer)); };
  config.post = [&posted](std::function<void()>&& function) { posted.push_back(std::move(function)); };
  config.is_running = [] { return true; };
  config.completion_queue = [] { return -1; };

  Callback callback;
  DataPipe prototype;
  std::unique_ptr<TunnelCheckConnection> connection;
  auto feed = std::make_unique<Feed>(!outgoing);
  Feed* bottom = feed.get();
  if (outgoing) {
    connection = std::make_unique<TunnelCheckConnection>(
        prototype, context, &callback, nullptr, PeerID::FromString("00000000000000000000000000000000000012AB"), config);
    DataPipe::Attach(*connection, std::move(feed));
    bottom->Report(DataPipe::State::kConnected);
  } else {
    connection = std::make_unique<TunnelCheckConnection>(prototype, context, config);
    feed->Report(DataPipe::State::kConnected);
    std::unique_ptr<DataPipe> lower = std::move(feed);
    if (!connection->Accept(lower)) abort();
  }

  uint32_t cut = mode * 2654435761u + 1;
  size_t at = 0;
  while (at < size && connection->state() <= DataPipe::State::kConnected) {
    cut = cut * 1103515245u + 12345u;
    const size_t step = std::min<size_t>(size - at, 1 + (cut >> 16) % 97);
    ArenaSpan span = ArenaSpan::NewHeap(step);
    std::copy(data + at, data + at + step, span.data());
    const int messages_before = callback.messages;
    connection->DataPipeOnData(bottom, std::move(span));
    at += step;
    if (connection->buffered_bytes() > at) abort();
    if (callback.messages - messages_before > 1) abort();
  }

  connection->Close();
  connection->SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
  DataPipe::StopList stop_list;
  DataPipe::Stack stack;
  connection->StopStackWorkers(stop_list, stack);
  for (int round = 0; round < 1000 && !stack.steps.empty(); ++round) stack.steps.back()();
  if (!stack.steps.empty()) abort();
  connection->DeleteLower();
  connection.reset();
  for (auto& callback_after_stop : stop_list) callback_after_stop();
  return 0;
}
