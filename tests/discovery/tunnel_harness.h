#pragma once
// Tunnels under test, played on the test's own thread: the tunnels' and the
// streams' timers sit on a timer list the test ticks after moving a fake
// clock, and each tunnel stands on a WirePipe that records what the tunnel
// writes down and holds it until the test pumps it to the other end. Pumping
// instead of handing data over inside Write keeps one tunnel from being
// called back while it is still writing.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/run_context.h"
#include "discovery/tunnel_connection.h"
#include "discovery/tunnelled_socket.h"
#include "identity/peer_id.h"
#include "net/arena_span.h"
#include "net/data_pipe.h"
#include "net/data_pipe_thread_config.h"
#include "net/in_proc_stack.h"
#include "platform/clock_cache.h"
#include "platform/timer_list.h"
#include "settings/setting_ids.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/fake_clock.h"

namespace zuza {

inline constexpr uint32_t kVersion312 = 0x03010002;
inline constexpr uint32_t kVersion25 = 0x02050010;

// The bottom of a tunnel's stack: keeps every span written down (its bytes
// as they were, and where they lay) until the test takes or pumps them.
class WirePipe : public DataPipe {
 public:
  struct Written {
    std::string bytes;
    const uint8_t* data;
  };

  explicit WirePipe(TRANSPORT transport = TRANSPORT::INPROC, const SockAddr& remote = InProcAddress(), bool incoming = false)
      : DataPipe(remote, transport, incoming) {}

  static SockAddr InProcAddress() {
    SockAddr address;
    address.family = SockAddr::kFamilyInProcess;
    address.port = 1;
    return address;
  }

  void Connect() { MoveStateDown(State::kConnected, DataPipeError()); }
  // A failure of the transport, reported up the stack.
  void Fail(VAVO_ERROR code, const char* message) {
    DataPipeError error;
    error.InitWithText(code, "WirePipe", message);
    MoveStateUp(State::kFailed, error);
  }

  bool Write(DataPipe*, ArenaSpan&& span) override {
    written.push_back({std::string(reinterpret_cast<const char*>(span.data()), span.size()), span.data()});
    stream.append(written.back().bytes);
    pending.push_back(std::move(span));
    return true;
  }
  void ConnectionIdle() override { ++idle_calls; }

  std::vector<Written> written;  // every Write, in order
  std::string stream;            // all bytes written, in order
  std::deque<ArenaSpan> pending; // not yet pumped to the other end
  int idle_calls = 0;
};

// One tunnel on a WirePipe, owned the way its owner would hold it.
struct TunnelEnd {
  std::unique_ptr<TunnelConnection> tunnel;
  WirePipe* wire = nullptr;
  std::vector<std::shared_ptr<TunnelledSocket>> incoming;  // from the callback
  int closed_calls = 0;
};

// A listener that records what a socket tells it and reads all data.
// It stops listening when it goes, so that a socket outliving it (the
// fixture closes the tunnels last) calls nobody.
class RecordingListener : public TunnelledSocket::Listener {
 public:
  RecordingListener() = default;
  RecordingListener(const RecordingListener&) = delete;
  RecordingListener& operator=(const RecordingListener&) = delete;
  ~RecordingListener() {
    for (const auto& weak : sockets_) {
      if (auto socket = weak.lock()) socket->SetListener(nullptr);
    }
  }

  void Listen(TunnelledSocket& socket) {
    socket.SetListener(this);
    sockets_.push_back(socket.weak_from_this());
  }

  void OnData(TunnelledSocket* socket) override {
    ++data_calls;
    SpanViewQueue& queue = socket->receive_queue();
    std::string bytes(queue.bytes(), '\0');
    queue.Read(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
    received += bytes;
  }
  void OnStateChanged(TunnelledSocket* socket) override {
    states.push_back(static_cast<int>(socket->state()));
    last_error = socket->error();
  }

  int data_calls = 0;
  std::string received;
  std::vector<int> states;
  DataPipeError last_error;

 private:
  std::vector<std::weak_ptr<TunnelledSocket>> sockets_;
};

class TunnelTest : public ::testing::Test {
 protected:
  TunnelTest() {
    config_.add_timer = [this](std::shared_ptr<Timer> timer) { timers_.Add(std::move(timer)); };
    RefreshClockCache();
    context_ = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
    peer_a_ = PeerID::FromString("2000000000000000000000000000000000000001");
    peer_b_ = PeerID::FromString("1000000000000000000000000000000000000002");
  }

  ~TunnelTest() override {
    for (TunnelEnd* end : {&a_, &b_}) {
      if (end->tunnel && end->tunnel->state() <= DataPipe::State::kConnected) end->tunnel->Close();
    }
    for (TunnelEnd* end : {&a_, &b_}) {
      end->incoming.clear();
      if (end->tunnel) StopStack(std::move(end->tunnel), [] {});
    }
  }

  // A tunnel whose remote end announced peer_version, connected.
  void MakeEnd(TunnelEnd& end, const PeerID& local, const PeerID& remote, uint32_t peer_version,
               TRANSPORT transport = TRANSPORT::INPROC, const SockAddr& remote_address = WirePipe::InProcAddress(),
               bool incoming = false, int32_t priority = 0, const SockAddr& peer_address = SockAddr()) {
    DataPipe prototype;
    end.tunnel = std::make_unique<TunnelConnection>(prototype, context_, remote, local, peer_version, priority,
                                                    peer_address, config_);
    auto wire = std::make_unique<WirePipe>(transport, remote_address, incoming);
    wire->Connect();
    end.wire = wire.get();
    DataPipe::Attach(*end.tunnel, std::move(wire));
    end.tunnel->SetIncomingSocketCallback(
        [&end](TunnelConnection*, TunnelledSocket* socket) { end.incoming.push_back(socket->shared_from_this()); });
    end.tunnel->SetClosedCallback([&end](TunnelConnection*) { ++end.closed_calls; });
  }

  static void StopStackAfterClose(TunnelEnd& end) {
    end.tunnel->Close();
    end.incoming.clear();
    StopStack(std::move(end.tunnel), [] {});
  }

  // Both ends announced the same version (V2 for 3.1.2, V1 for 2.5.x).
  void MakePair(uint32_t version) {
    MakeEnd(a_, peer_a_, peer_b_, version);
    MakeEnd(b_, peer_b_, peer_a_, version, TRANSPORT::INPROC, WirePipe::InProcAddress(), true);
  }

  // Hands every pending span to the other end until both are quiet.
  void Pump() {
    for (int round = 0; round < 10000; ++round) {
      bool moved = false;
      for (auto [from, to] : {std::pair{&a_, &b_}, std::pair{&b_, &a_}}) {
        if (!from->wire || from->wire->pending.empty()) continue;
        ArenaSpan span = std::move(from->wire->pending.front());
        from->wire->pending.pop_front();
        moved = true;
        if (to->tunnel) to->tunnel->DataPipeOnData(to->wire, std::move(span));
      }
      if (!moved) return;
    }
    FAIL() << "the ends never went quiet";
  }

  std::shared_ptr<TunnelledSocket> NewSocket() {
    return std::make_shared<TunnelledSocket>(*context_->settings(), config_);
  }

  // Feeds bytes to an end as if its transport delivered them.
  static void Deliver(TunnelEnd& end, std::string_view bytes) { end.tunnel->DataPipeOnData(end.wire, SpanOf(bytes)); }

  void AdvanceSeconds(uint64_t seconds) {
    clock_.AdvanceSeconds(seconds);
    RefreshClockCache();
    timers_.Tick();
  }

  FakeClock clock_;
  TimerList timers_{0};
  DataPipeThreadConfig config_;
  std::shared_ptr<RunContext> context_;
  PeerID peer_a_;
  PeerID peer_b_;
  TunnelEnd a_;
  TunnelEnd b_;
};

}  // namespace zuza
