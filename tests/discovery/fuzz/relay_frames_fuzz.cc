// The frames a relay server sends: a plain TCP byte stream that anyone on
// the path may have written. The first input byte picks whether the relay
// connection is up and how the rest is cut into reads. Whatever arrives,
// the connection hands its stream no more payload than arrived, answers only
// with whole well-formed frames, and stops cleanly afterwards.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/core_lock.h"
#include "core/run_context.h"
#include "discovery/relay_connection.h"
#include "discovery/relayed_socket.h"
#include "identity/peer_id.h"
#include "net/arena_span.h"
#include "net/data_pipe.h"
#include "net/data_pipe_thread_config.h"
#include "platform/clock_cache.h"
#include "settings/settings_view.h"

using namespace zuza;

namespace {

// The TCP stack's place: every write is a 34-byte header or a payload of
// at most 1400 bytes that follows a data header announcing its length.
class Feed final : public DataPipe {
 public:
  explicit Feed(const SockAddr& relay) : DataPipe(relay, TRANSPORT::TCP, /*incoming=*/false) {}
  bool Write(DataPipe*, ArenaSpan&& span) override {
    const uint8_t* bytes = span.data();
    if (payload_due_ > 0) {
      if (span.size() != payload_due_) abort();
      payload_due_ = 0;
    } else {
      if (span.size() != 34 || bytes[2] != 1) abort();
      const size_t size = static_cast<size_t>(bytes[0] << 8 | bytes[1]);
      if (bytes[3] == 4) {
        if (size <= 34 || size > 34 + 1400) abort();
        payload_due_ = size - 34;
      } else if (size != 34 || bytes[3] < 1 || bytes[3] > 5) {
        abort();
      }
    }
    span.Release();
    return true;
  }
  void Report(State state) { MoveStateUp(state, DataPipeError()); }

 private:
  size_t payload_due_ = 0;
};

// Above the stream: counts what it is given.
class Upper final : public DataPipe {
 public:
  void DataPipeOnData(DataPipe*, ArenaSpan&& span) override {
    received += span.size();
    span.Release();
  }
  uint64_t received = 0;
};

Feed* g_feed = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each input is handled as the core message thread handles a relay's
  // bytes: under the core lock.
  CoreLock core_lock;
  if (size == 0) return 0;
  static const std::shared_ptr<RunContext> context =
      MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
  static const bool installed = [] {
    RelayConnection::SetStackBuilder([](const SockAddr& relay) {
      auto feed = std::make_unique<Feed>(relay);
      g_feed = feed.get();
      return feed;
    });
    return true;
  }();
  (void)installed;
  RefreshClockCache();
  const uint8_t mode = data[0];
  ++data;
  --size;

  std::vector<std::shared_ptr<Timer>> timers;
  std::vector<std::function<void()>> posted;
  DataPipeThreadConfig config;
  config.add_timer = [&timers](std::shared_ptr<Timer> timer) { timers.push_back(std::move(timer)); };
  config.post = [&posted](std::function<void()>&& function) { posted.push_back(std::move(function)); };
  config.is_running = [] { return true; };
  config.completion_queue = [] { return -1; };

  std::unique_ptr<RelayedSocket> stream = RelayConnection::OpenRelayedSocket(
      context, config, SockAddr::Parse("127.0.0.1:3000"), PeerID::FromString("20000000000000000000000000000000000012AB"));
  if (!stream || RelayConnection::Registered().size() != 1) abort();
  // Held, so that the connection outlives the reads even once it is lost.
  const std::shared_ptr<RelayConnection> connection = RelayConnection::Registered()[0];
  Feed* const feed = g_feed;
  Upper upper;
  DataPipe::Attach(upper, std::move(stream));
  if (mode & 1) feed->Report(DataPipe::State::kConnected);

  uint32_t cut = mode * 2654435761u + 1;
  size_t at = 0;
  while (at < size && connection->state() < DataPipe::State::kFailed) {
    cut = cut * 1103515245u + 12345u;
    const size_t step = std::min<size_t>(size - at, 1 + (cut >> 16) % 1600);
    ArenaSpan span = ArenaSpan::NewHeap(step);
    std::copy(data + at, data + at + step, span.data());
    connection->DataPipeOnData(feed, std::move(span));
    at += step;
    if (upper.received > at) abort();
  }

  upper.SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
  RelayConnection::CloseAll();
  if (!connection->streams().empty()) abort();
  for (auto& function : posted) function();
  upper.DeleteLower();
  return 0;
}
