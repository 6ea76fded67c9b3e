#pragma once
// Speed tests played on the test's own thread: two tunnels joined by
// LinkPipes that hold what a tunnel writes until the test pumps it to the
// other end, the tests' and streams' timers on a timer list the test ticks
// after moving a fake clock. Each end is either a NetSpeedTest or a raw
// stream the test reads and writes itself, so the bytes on the stream can be
// checked and forged.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/signal.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "discovery/tunnel_connection.h"
#include "discovery/tunnelled_socket.h"
#include "discovery/tunnelled_socket_opener.h"
#include "identity/folder_key.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "net/arena_span.h"
#include "net/data_pipe.h"
#include "net/data_pipe_thread_config.h"
#include "net/in_proc_stack.h"
#include "platform/clock_cache.h"
#include "platform/timer_list.h"
#include "settings/setting_ids.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "speed_test/net_speed_test.h"
#include "support/fake_clock.h"

namespace zuza {

inline constexpr char kSpeedSecret[] = "AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G";
inline constexpr uint32_t kPeerVersion = 0x03010002;

// The bottom of a tunnel: keeps what the tunnel writes until pumped, and
// the transport options it is given.
class LinkPipe : public DataPipe {
 public:
  LinkPipe() : DataPipe(Address(), TRANSPORT::uTP3, false) {}

  static SockAddr Address() {
    SockAddr address;
    address.family = SockAddr::kFamilyInProcess;
    address.port = 1;
    return address;
  }

  void Connect() { MoveStateDown(State::kConnected, DataPipeError()); }
  bool Write(DataPipe*, ArenaSpan&& span) override {
    pending.push_back(std::move(span));
    return true;
  }
  void SetOpt(int32_t option, int64_t value) override { options.emplace_back(option, value); }

  std::deque<ArenaSpan> pending;
  std::vector<std::pair<int32_t, int64_t>> options;
};

// Opens streams on one tunnel, or refuses.
class TunnelOpener final : public TunnelledSocketOpener {
 public:
  TunnelOpener(const TransferSettings& settings, TunnelConnection* tunnel) : settings_(settings), tunnel_(tunnel) {}
  const TransferSettings& socket_settings() const override { return settings_; }
  bool OpenTunneledConnection(const PeerID&, const std::shared_ptr<TunnelledSocket>& socket) override {
    if (!tunnel_) return false;
    tunnel_->OpenSocket(socket);
    return true;
  }

 private:
  const TransferSettings& settings_;
  TunnelConnection* tunnel_;
};

// A stream end the test drives: it reads every message of packet_size
// bytes (5 for acknowledgements), keeping each header and checking that a
// block's filler is one byte value, and sends forged bytes.
class RawEnd : public TunnelledSocket::Listener {
 public:
  explicit RawEnd(uint64_t packet_size) : packet_size_(packet_size) {}
  RawEnd(const RawEnd&) = delete;
  RawEnd& operator=(const RawEnd&) = delete;
  ~RawEnd() {
    if (socket) socket->SetListener(nullptr);
  }

  void Listen(std::shared_ptr<TunnelledSocket> stream) {
    socket = std::move(stream);
    socket->SetListener(this);
  }

  void OnData(TunnelledSocket* stream) override {
    SpanViewQueue& queue = stream->receive_queue();
    std::vector<uint8_t> chunk;
    while (queue.bytes() > 0) {
      chunk.resize(std::min<uint64_t>(queue.bytes(), 65536));
      queue.Read(chunk.data(), chunk.size());
      Take(chunk);
    }
  }
  void OnStateChanged(TunnelledSocket* stream) override { states.push_back(stream->state()); }

  void Send(std::string_view bytes) {
    ArenaSpan span = socket->AllocSpan(bytes.size());
    std::memcpy(span.data(), bytes.data(), bytes.size());
    EXPECT_TRUE(socket->Send(std::move(span)));
  }

  uint64_t bytes() const { return bytes_; }

  std::shared_ptr<TunnelledSocket> socket;
  std::vector<std::string> headers;  // the first 5 bytes of each message
  bool uniform_filler = true;
  std::vector<DataPipe::State> states;

 private:
  // Headers byte by byte; a filler a run at a time, compared whole with a
  // run of its first byte.
  void Take(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
      const uint64_t at = bytes_ % packet_size_;
      if (at == 0) headers.emplace_back();
      if (at < NetSpeedTest::kHeaderSize) {
        headers.back().push_back(static_cast<char>(bytes.front()));
        ++bytes_;
        bytes = bytes.subspan(1);
        continue;
      }
      if (at == NetSpeedTest::kHeaderSize) filler_.assign(packet_size_, bytes.front());
      const size_t run = static_cast<size_t>(std::min<uint64_t>(packet_size_ - at, bytes.size()));
      if (std::memcmp(bytes.data(), filler_.data(), run) != 0) uniform_filler = false;
      bytes_ += run;
      bytes = bytes.subspan(run);
    }
  }

  const uint64_t packet_size_;
  uint64_t bytes_ = 0;
  std::vector<uint8_t> filler_;
};

struct StatusLine {
  std::string text;
  bool complete;
  friend bool operator==(const StatusLine&, const StatusLine&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const StatusLine& line) {
  return out << "{\"" << line.text << "\", " << (line.complete ? "final" : "status") << "}";
}

// A speed test with what it signalled.
struct SpeedSide {
  explicit SpeedSide(const DataPipeThreadConfig& config) : test(std::make_unique<NetSpeedTest>(config)) {
    connection = test->status_signal().Connect(
        [this](std::string text, bool complete) { lines.push_back({std::move(text), complete}); });
  }

  size_t FinalLines() const {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const StatusLine& l) { return l.complete; }));
  }
  bool HasLine(const StatusLine& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  std::vector<std::string> Texts(bool complete) const {
    std::vector<std::string> texts;
    for (const StatusLine& line : lines) {
      if (line.complete == complete) texts.push_back(line.text);
    }
    return texts;
  }

  std::unique_ptr<NetSpeedTest> test;
  std::vector<StatusLine> lines;
  ScopedConnection connection;
};

class SpeedTestPair : public ::testing::Test {
 protected:
  struct End {
    std::unique_ptr<TunnelConnection> tunnel;
    LinkPipe* link = nullptr;
    std::vector<std::shared_ptr<TunnelledSocket>> incoming;
  };

  SpeedTestPair() {
    config_.add_timer = [this](std::shared_ptr<Timer> timer) { timers_.Add(std::move(timer)); };
    RefreshClockCache();
    context_ = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
    context_->settings()->SetByIndex<bool>(kFolderDefaultsUseRelay, false);
    context_->settings()->SetByIndex<bool>(kFolderDefaultsUseTracker, false);
    MakeEnd(a_, peer_a_, peer_b_);
    MakeEnd(b_, peer_b_, peer_a_);
  }

  ~SpeedTestPair() override {
    sides_.clear();
    for (End* end : {&a_, &b_}) {
      if (end->tunnel->state() <= DataPipe::State::kConnected) end->tunnel->Close();
    }
    for (End* end : {&a_, &b_}) {
      end->incoming.clear();
      StopStack(std::move(end->tunnel), [] {});
    }
  }

  // A started test on the pair's timers whose key carries the id; its
  // outgoing streams open on the end's tunnel.
  SpeedSide& AddSide(End& end, const PeerID& own, int32_t direction,
                     const std::function<void(NetSpeedTest&)>& configure = nullptr) {
    sides_.push_back(std::make_unique<SpeedSide>(config_));
    SpeedSide& side = *sides_.back();
    std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(kSpeedSecret);
    key->SetPeerId(own);
    side.test->SetFolderKey(std::move(key));
    side.test->SetRunContext(context_);
    side.test->SetDirection(direction);
    openers_.push_back(std::make_unique<TunnelOpener>(*context_->settings(), end.tunnel.get()));
    side.test->SetSocketOpener(openers_.back().get());
    if (configure) configure(*side.test);
    side.test->Start();
    return side;
  }

  // The end's incoming streams go to the test.
  static void IncomingTo(End& end, NetSpeedTest& test, const PeerID& from) {
    end.tunnel->SetIncomingSocketCallback([&test, from](TunnelConnection*, TunnelledSocket* socket) {
      test.OnIncomingConnection(from, socket->shared_from_this());
    });
  }
  // The end's incoming streams go to the raw end.
  static void IncomingTo(End& end, RawEnd& raw) {
    end.tunnel->SetIncomingSocketCallback(
        [&raw](TunnelConnection*, TunnelledSocket* socket) { raw.Listen(socket->shared_from_this()); });
  }
  // A raw stream opened from the end.
  void OpenRaw(End& end, RawEnd& raw) {
    raw.Listen(std::make_shared<TunnelledSocket>(*context_->settings(), config_));
    end.tunnel->OpenSocket(raw.socket);
  }

  static void Found(NetSpeedTest& test, const PeerID& peer) {
    test.OnPeerFound(peer, LinkPipe::Address(), TRANSPORT::uTP3, kPeerVersion, ByteVector(), false);
  }

  // Hands pending spans to the other end, at most max_spans of them; true
  // when both ends went quiet.
  bool Pump(int max_spans = 1000000) {
    for (int moved = 0; moved < max_spans;) {
      bool any = false;
      for (auto [from, to] : {std::pair{&a_, &b_}, std::pair{&b_, &a_}}) {
        if (from->link->pending.empty()) continue;
        ArenaSpan span = std::move(from->link->pending.front());
        from->link->pending.pop_front();
        to->tunnel->DataPipeOnData(to->link, std::move(span));
        any = true;
        ++moved;
      }
      if (!any) return true;
    }
    return a_.link->pending.empty() && b_.link->pending.empty();
  }

  // Moves the clock a second at a time, ticking the timers each second.
  void AdvanceSeconds(uint64_t seconds) {
    for (uint64_t i = 0; i < seconds; ++i) {
      clock_.AdvanceSeconds(1);
      RefreshClockCache();
      timers_.Tick();
    }
  }

  // The test's thread is the pipe config's thread, the core message thread
  // with the default config: it holds the core lock, as that thread does for
  // each pass. First, so it is held until everything below has gone.
  CoreLock core_lock_;
  FakeClock clock_;
  TimerList timers_{0};
  DataPipeThreadConfig config_;
  std::shared_ptr<RunContext> context_;
  const PeerID peer_a_ = PeerID::FromString("2000000000000000000000000000000000000001");
  const PeerID peer_b_ = PeerID::FromString("1000000000000000000000000000000000000002");
  End a_;
  End b_;
  std::vector<std::unique_ptr<TunnelOpener>> openers_;
  // Last: the tests go first, closing their streams on live tunnels.
  std::vector<std::unique_ptr<SpeedSide>> sides_;

 private:
  void MakeEnd(End& end, const PeerID& local, const PeerID& remote) {
    DataPipe prototype;
    end.tunnel = std::make_unique<TunnelConnection>(prototype, context_, remote, local, kPeerVersion, 0,
                                                    LinkPipe::Address(), config_);
    auto link = std::make_unique<LinkPipe>();
    link->Connect();
    end.link = link.get();
    DataPipe::Attach(*end.tunnel, std::move(link));
    end.tunnel->SetIncomingSocketCallback(
        [&end](TunnelConnection*, TunnelledSocket* socket) { end.incoming.push_back(socket->shared_from_this()); });
  }
};

// The 5 header bytes of a message: type and big-endian index.
inline std::string Header(uint8_t type, uint32_t index) {
  const std::array<char, 5> bytes = {static_cast<char>(type), static_cast<char>(index >> 24),
                                     static_cast<char>(index >> 16), static_cast<char>(index >> 8),
                                     static_cast<char>(index)};
  return std::string(bytes.data(), bytes.size());
}

}  // namespace zuza
