// Relay connections on the test's own thread: a feed pipe stands for the TCP
// stack to each relay server (what the connection writes is kept, the test's
// bytes and state reports come up from it), the connection's timer sits on a
// timer list the test ticks after moving a fake clock, and recording pipes
// sit above the streams.

#include "discovery/relay_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_lock.h"
#include "core/run_context.h"
#include "discovery/relayed_socket.h"
#include "discovery/tunnel_check_connection.h"
#include "discovery/tunnel_check_connection_callback.h"
#include "encryption/encrypt_handler_pipe.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "identity/peer_id.h"
#include "jobs/worker_pool.h"
#include "net/arena_span.h"
#include "net/connection_pool.h"
#include "net/data_pipe.h"
#include "net/data_pipe_thread_config.h"
#include "net/feed_pipe.h"
#include "net/in_proc_stack.h"
#include "platform/clock_cache.h"
#include "platform/timer_list.h"
#include "platform/vavo_error.h"
#include "settings/settings_view.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"

namespace zuza {
namespace relay_connection_test {

constexpr const char* kOwn = "20000000000000000000000000000000000000AA";
constexpr const char* kPeer = "20000000000000000000000000000000000012AB";
constexpr const char* kOther = "20000000000000000000000000000000000034CD";

std::string Bytes(const PeerID& id) { return std::string(id.bytes().begin(), id.bytes().end()); }

// A frame as the relay sends it: size, marker, type, reserved, PeerID,
// stream id, payload. size: the size field (the real one when 0 is not
// wanted: see the callers).
std::string Frame(uint8_t type, const PeerID& peer, uint32_t id, std::string_view payload = {},
                  uint16_t size = 0, uint8_t marker = 1) {
  const uint16_t n = size ? size : static_cast<uint16_t>(34 + payload.size());
  std::string frame{static_cast<char>(n >> 8), static_cast<char>(n), static_cast<char>(marker),
                    static_cast<char>(type)};
  frame.append(6, '\0');
  frame += Bytes(peer);
  frame += std::string{static_cast<char>(id >> 24), static_cast<char>(id >> 16), static_cast<char>(id >> 8),
                       static_cast<char>(id)};
  frame += payload;
  return frame;
}

struct ParsedFrame {
  uint16_t size;
  uint8_t marker;
  uint8_t type;
  std::string reserved;
  PeerID peer;
  uint32_t id;
  std::string payload;
};

// The frames in a written byte stream; a torn frame fails the test.
std::vector<ParsedFrame> ParseAll(std::string_view bytes) {
  std::vector<ParsedFrame> frames;
  while (!bytes.empty()) {
    EXPECT_GE(bytes.size(), 34u);
    if (bytes.size() < 34) break;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    ParsedFrame frame;
    frame.size = static_cast<uint16_t>(b[0] << 8 | b[1]);
    frame.marker = b[2];
    frame.type = b[3];
    frame.reserved = std::string(bytes.substr(4, 6));
    frame.peer = PeerID::FromBytes(std::span<const uint8_t>(b + 10, 20));
    frame.id = static_cast<uint32_t>(b[30]) << 24 | static_cast<uint32_t>(b[31]) << 16 |
               static_cast<uint32_t>(b[32]) << 8 | b[33];
    EXPECT_GE(frame.size, 34u);
    EXPECT_LE(frame.size, bytes.size());
    if (frame.size < 34 || frame.size > bytes.size()) break;
    frame.payload = std::string(bytes.substr(34, frame.size - 34u));
    bytes.remove_prefix(frame.size);
    frames.push_back(frame);
  }
  return frames;
}



// Above a stream: every delivery (an empty one too) and state.
class UpperPipe final : public DataPipe {
 public:
  void DataPipeOnData(DataPipe*, ArenaSpan&& span) override {
    deliveries.emplace_back(reinterpret_cast<const char*>(span.data()), span.size());
    span.Release();
  }
  void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) override {
    states.push_back(static_cast<int>(state));
    DataPipe::DataPipeOnState(from, state, error);
  }
  bool Send(std::string_view bytes) { return lower()->Write(this, SpanOf(bytes)); }
  RelayedSocket* stream() const { return static_cast<RelayedSocket*>(lower()); }

  std::string Received() const {
    std::string all;
    for (const std::string& delivery : deliveries) all += delivery;
    return all;
  }

  std::vector<std::string> deliveries;
  std::vector<int> states;
};

class RelayConnectionTest : public ::testing::Test {
 protected:
  RelayConnectionTest() : previous_own_(GetLocalPeerId()) {
    config_.add_timer = [this](std::shared_ptr<Timer> timer) { timers_.Add(std::move(timer)); };
    config_.post = [this](std::function<void()>&& function) { posted_.push_back(std::move(function)); };
    config_.is_running = [] { return true; };
    config_.completion_queue = [] { return -1; };
    RefreshClockCache();
    SetLocalPeerId(PeerID::FromString(kOwn));
    RelayConnection::SetStackBuilder([this](const SockAddr& relay) {
      auto feed = std::make_unique<FeedPipe>(relay, TRANSPORT::TCP, /*incoming=*/false);
      feeds_.push_back(feed.get());
      return feed;
    });
  }

  ~RelayConnectionTest() override {
    for (auto& upper : uppers_) {
      upper->SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
      upper->DeleteLower();
    }
    RelayConnection::CloseAll();
    RunPosted();
    held_.clear();
    RelayConnection::SetStackBuilder(nullptr);
    RelayConnection::SetIncomingHandler(nullptr);
    // The pool's cleanup thread may need the core lock for the stacks it
    // stops: it is let go before the wait for that thread.
    core_lock_.Unlock();
    // The teardown finishes here: no thread of the test outlives it (tests
    // that fork wait for a lone thread).
    ConnectionPool::Instance().StopCleanupThread();
    SetLocalPeerId(previous_own_);
  }

  // A stream to the peer through the relay, with a recording pipe above.
  UpperPipe* Open(const char* peer, const char* relay = "127.0.0.1:3000") {
    std::unique_ptr<RelayedSocket> stream =
        RelayConnection::OpenRelayedSocket(context_, config_, SockAddr::Parse(relay), PeerID::FromString(peer));
    EXPECT_TRUE(stream);
    if (!stream) return nullptr;
    // Held to the end of the test, so that no feed is torn down while the
    // test still reads it.
    for (const std::shared_ptr<RelayConnection>& connection : RelayConnection::Registered()) {
      if (std::find(held_.begin(), held_.end(), connection) == held_.end()) held_.push_back(connection);
    }
    auto upper = std::make_unique<UpperPipe>();
    DataPipe::Attach(*upper, std::move(stream));
    uppers_.push_back(std::move(upper));
    return uppers_.back().get();
  }

  // A stream the relay has accepted, its feed connected and its writes so
  // far cleared.
  UpperPipe* OpenAccepted() {
    UpperPipe* upper = Open(kPeer);
    feeds_.back()->Report(DataPipe::State::kConnected);
    feeds_.back()->Deliver(Frame(3, PeerID::FromString(kPeer), upper->stream()->stream_id()));
    feeds_.back()->writes.clear();
    return upper;
  }

  void AdvanceSeconds(uint64_t seconds) {
    clock_.AdvanceSeconds(seconds);
    RefreshClockCache();
    timers_.Tick();
  }

  void RunPosted() {
    for (size_t i = 0; i < posted_.size(); ++i) {
      std::function<void()> function = std::move(posted_[i]);
      function();
    }
    posted_.clear();
  }

  // The test's thread is the connections' thread, the core message thread:
  // it holds the core lock, as that thread does for each pass, from before
  // the first connection to the end of the teardown's core calls.
  CoreLock core_lock_;
  FakeClock clock_;
  TimerList timers_{0};
  DataPipeThreadConfig config_;
  std::vector<std::function<void()>> posted_;
  std::shared_ptr<RunContext> context_ = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
  const PeerID previous_own_;
  // Owned by their connections' stacks.
  std::vector<FeedPipe*> feeds_;
  std::vector<std::shared_ptr<RelayConnection>> held_;
  std::vector<std::unique_ptr<UpperPipe>> uppers_;
};

TEST_F(RelayConnectionTest, StreamsToOneRelayShareOneConnectionThatStartsWithAHello) {
  UpperPipe* first = Open(kPeer);
  UpperPipe* second = Open(kPeer);
  ASSERT_EQ(feeds_.size(), 1u);
  EXPECT_EQ(RelayConnection::Registered().size(), 1u);
  const std::string hello = std::string("\x00\x22\x01\x01", 4) + std::string(6, '\0') +
                            Bytes(PeerID::FromString(kOwn)) + std::string(4, '\0');
  ASSERT_EQ(feeds_[0]->writes.size(), 3u);
  EXPECT_EQ(feeds_[0]->writes[0], hello);
  const std::vector<ParsedFrame> frames = ParseAll(feeds_[0]->Written());
  ASSERT_EQ(frames.size(), 3u);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(frames[i].size, 34u);
    EXPECT_EQ(frames[i].marker, 1u);
    EXPECT_EQ(frames[i].type, 2u);
    EXPECT_EQ(frames[i].reserved, std::string(6, '\0'));
    EXPECT_EQ(frames[i].peer, PeerID::FromString(kPeer));
  }
  EXPECT_EQ(frames[1].id, first->stream()->stream_id());
  EXPECT_EQ(frames[2].id, second->stream()->stream_id());
  EXPECT_NE(frames[1].id, frames[2].id);
  // The stream answers the stack's questions for the relay path.
  EXPECT_EQ(first->GetTransport(), TRANSPORT::RELAY);
  EXPECT_TRUE(first->IsOutgoing());
  EXPECT_TRUE(first->GetDstAddr().Equals(SockAddr::Parse("127.0.0.1:3000")));
  EXPECT_EQ(static_cast<int>(first->state()), 0);

  // Another port is another relay server.
  Open(kPeer, "127.0.0.1:3001");
  ASSERT_EQ(feeds_.size(), 2u);
  EXPECT_EQ(RelayConnection::Registered().size(), 2u);
  EXPECT_EQ(feeds_[1]->writes.front(), hello);
}

TEST_F(RelayConnectionTest, AWriteGoesOutAsDataFramesOfAtMost1400BytesEachHeaderThenPayload) {
  UpperPipe* upper = OpenAccepted();
  EXPECT_EQ(upper->states, (std::vector<int>{1}));
  std::string data(3000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  EXPECT_TRUE(upper->Send(data));
  EXPECT_TRUE(upper->Send(""));
  const std::vector<std::string>& writes = feeds_[0]->writes;
  ASSERT_EQ(writes.size(), 6u);
  const size_t sizes[] = {34, 1400, 34, 1400, 34, 200};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(writes[i].size(), sizes[i]) << i;
  const std::vector<ParsedFrame> frames = ParseAll(feeds_[0]->Written());
  ASSERT_EQ(frames.size(), 3u);
  const uint16_t frame_sizes[] = {1434, 1434, 234};
  std::string payloads;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].size, frame_sizes[i]);
    EXPECT_EQ(frames[i].type, 4u);
    EXPECT_EQ(frames[i].peer, PeerID::FromString(kPeer));
    EXPECT_EQ(frames[i].id, upper->stream()->stream_id());
    payloads += frames[i].payload;
  }
  EXPECT_EQ(payloads, data);
}

TEST_F(RelayConnectionTest, ReceivedFramesParseAlikeHoweverTheStreamIsCut) {
  // Accept, data, an empty data frame, the largest frame allowed, data.
  const std::string big(1499 - 34, 'b');
  for (const size_t cut : {size_t{0}, size_t{1}, size_t{7}, size_t{33}, size_t{35}, size_t{1500}}) {
    SCOPED_TRACE(cut);
    const std::string relay = "127.0.0.1:" + std::to_string(4000 + cut);
    UpperPipe* upper = Open(kPeer, relay.c_str());
    FeedPipe* feed = feeds_.back();
    feed->Report(DataPipe::State::kConnected);
    const PeerID peer = PeerID::FromString(kPeer);
    const uint32_t id = upper->stream()->stream_id();
    const std::string bytes =
        Frame(3, peer, id) + Frame(4, peer, id, "hello") + Frame(4, peer, id) + Frame(4, peer, id, big) +
        Frame(4, peer, id, "end");
    if (cut == 0) {
      feed->Deliver(bytes);
    } else {
      for (size_t at = 0; at < bytes.size(); at += cut) feed->Deliver(std::string_view(bytes).substr(at, cut));
    }
    EXPECT_EQ(upper->deliveries, (std::vector<std::string>{"hello", "", big, "end"}));
    EXPECT_EQ(upper->states, (std::vector<int>{1}));
    EXPECT_EQ(RelayConnection::Registered().back()->state(), DataPipe::State::kConnected);
  }
}

TEST_F(RelayConnectionTest, AnInvalidFrameEndsTheConnectionAndFailsItsStreams) {
  struct Case {
    uint16_t size;
    uint8_t marker;
  };
  const Case cases[] = {{1500, 1}, {0, 1}, {33, 1}, {34, 2}, {65535, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " " << int{c.marker});
    ScopedLogMask mask(kLogNetwork);
    CaptureLog log;
    UpperPipe* upper = OpenAccepted();
    FeedPipe* feed = feeds_.back();
    // The size field 0 is written as given, not as the real length.
    std::string frame = Frame(4, PeerID::FromString(kPeer), upper->stream()->stream_id(), "", c.size, c.marker);
    if (c.size == 0) frame[0] = frame[1] = '\0';
    feed->Deliver(frame + std::string(2000, 'x'));
    EXPECT_TRUE(log.Contains("Relay: Got bad packet from relay size=" + std::to_string(c.size)));
    EXPECT_TRUE(log.Contains("Relay: Connection to the relay[127.0.0.1:3000] has been lost"));
    EXPECT_EQ(upper->states, (std::vector<int>{1, 2}));
    EXPECT_EQ(upper->error().code, VAVO_ERROR::SE_NET_STREAM_ERROR);
    EXPECT_EQ(upper->error().message, "received invalid packet");
    EXPECT_EQ(upper->stream()->relay(), nullptr);
    EXPECT_TRUE(RelayConnection::Registered().empty());
    EXPECT_EQ(feed->states_down, (std::vector<int>{2}));
    // Nothing was delivered, and the stream's own end sends nothing more.
    EXPECT_TRUE(upper->deliveries.empty());
    EXPECT_TRUE(upper->Send("late"));
    EXPECT_TRUE(feed->writes.empty());
    RunPosted();
  }
}

TEST_F(RelayConnectionTest, FramesForUnlistedStreamsAreAnsweredWithACloseExceptACloseItself) {
  UpperPipe* upper = OpenAccepted();
  FeedPipe* feed = feeds_.back();
  const PeerID other = PeerID::FromString(kOther);
  struct Case {
    uint8_t type;
    bool answered;
  };
  const Case cases[] = {{3, true}, {4, true}, {1, true}, {9, true}, {5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.type});
    feed->writes.clear();
    // The listed stream's id under another PeerID is another stream.
    feed->Deliver(Frame(c.type, other, upper->stream()->stream_id(), c.type == 4 ? "data" : ""));
    const std::vector<ParsedFrame> frames = ParseAll(feed->Written());
    if (!c.answered) {
      EXPECT_TRUE(frames.empty());
      continue;
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].size, 34u);
    EXPECT_EQ(frames[0].type, 5u);
    EXPECT_EQ(frames[0].peer, other);
    EXPECT_EQ(frames[0].id, upper->stream()->stream_id());
  }
  EXPECT_TRUE(upper->deliveries.empty());
  EXPECT_EQ(upper->states, (std::vector<int>{1}));
  // Types that mean nothing for a listed stream are ignored.
  feed->writes.clear();
  feed->Deliver(Frame(9, PeerID::FromString(kPeer), upper->stream()->stream_id()));
  feed->Deliver(Frame(1, PeerID::FromString(kPeer), upper->stream()->stream_id()));
  EXPECT_TRUE(feed->writes.empty());
  EXPECT_EQ(upper->states, (std::vector<int>{1}));
}

TEST_F(RelayConnectionTest, StreamsEndByCloseFramesAndCloseFramesOnlyWhileConnected) {
  // Ended by the relay: detached, closed without an error, no answer.
  UpperPipe* closed_by_relay = OpenAccepted();
  FeedPipe* feed = feeds_.back();
  feed->Deliver(Frame(5, PeerID::FromString(kPeer), closed_by_relay->stream()->stream_id()));
  EXPECT_EQ(closed_by_relay->states, (std::vector<int>{1, 3}));
  EXPECT_EQ(closed_by_relay->error().code, VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(closed_by_relay->stream()->relay(), nullptr);
  EXPECT_TRUE(feed->writes.empty());

  // Ended from above while the relay connection is connected.
  UpperPipe* ended = Open(kPeer);
  feed->writes.clear();
  ended->SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
  std::vector<ParsedFrame> frames = ParseAll(feed->Written());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, 5u);
  EXPECT_EQ(frames[0].id, ended->stream()->stream_id());
  EXPECT_EQ(ended->stream()->relay(), nullptr);
  EXPECT_TRUE(RelayConnection::Registered()[0]->streams().empty());

  // Ended from above before the relay connection is up: nothing is sent.
  UpperPipe* early = Open(kPeer, "127.0.0.1:3001");
  FeedPipe* unconnected = feeds_.back();
  unconnected->writes.clear();
  early->SetState(nullptr, DataPipe::State::kFailed, DataPipeError());
  EXPECT_TRUE(unconnected->writes.empty());
  EXPECT_EQ(early->stream()->relay(), nullptr);
  EXPECT_EQ(RelayConnection::Registered()[1]->state(), DataPipe::State::kNotConnected);
}

TEST_F(RelayConnectionTest, AnIdleConnectionTimesOutAndStreamWritesAndReceivedBytesKeepItAlive) {
  ScopedLogMask mask(kLogNetwork);
  CaptureLog log;
  UpperPipe* upper = OpenAccepted();
  FeedPipe* feed = feeds_.back();
  AdvanceSeconds(20);
  upper->Send("x");
  AdvanceSeconds(20);
  feed->Deliver(Frame(4, PeerID::FromString(kPeer), upper->stream()->stream_id(), "y"));
  AdvanceSeconds(29);
  EXPECT_EQ(upper->states, (std::vector<int>{1}));
  // Frames the connection writes itself do not count.
  Open(kPeer);
  AdvanceSeconds(1);
  EXPECT_EQ(upper->states, (std::vector<int>{1, 2}));
  EXPECT_EQ(upper->error().code, VAVO_ERROR::SE_NET_TIMEOUT);
  EXPECT_EQ(upper->error().message, "timeout");
  EXPECT_TRUE(log.Contains("Relay: Connection to the relay[127.0.0.1:3000] has been lost (SE_NET_TIMEOUT"));
  EXPECT_TRUE(RelayConnection::Registered().empty());
  EXPECT_EQ(feed->states_down, (std::vector<int>{2}));
  RunPosted();

  // The next stream makes a new connection.
  Open(kPeer);
  ASSERT_EQ(feeds_.size(), 2u);
  EXPECT_EQ(ParseAll(feeds_[1]->writes.front())[0].type, 1u);
}

TEST_F(RelayConnectionTest, ALostTcpStackFailsTheStreamsWithItsError) {
  UpperPipe* accepted = OpenAccepted();
  UpperPipe* waiting = Open(kPeer);
  DataPipeError error;
  error.InitWithText(VAVO_ERROR::SE_NET_TCP_ERROR, "TcpSocket", "reset");
  feeds_.back()->Report(DataPipe::State::kFailed, error);
  for (UpperPipe* upper : {accepted, waiting}) {
    EXPECT_EQ(upper->states.back(), 2);
    EXPECT_EQ(upper->error().code, VAVO_ERROR::SE_NET_TCP_ERROR);
    EXPECT_EQ(upper->stream()->relay(), nullptr);
  }
  EXPECT_TRUE(RelayConnection::Registered().empty());
}

TEST_F(RelayConnectionTest, AfterCloseAllTheRegistryIsEmptyAndTheNextStreamSaysHelloAgain) {
  UpperPipe* upper = OpenAccepted();
  RelayConnection::CloseAll();
  EXPECT_TRUE(RelayConnection::Registered().empty());
  EXPECT_EQ(upper->states, (std::vector<int>{1, 3}));
  EXPECT_EQ(upper->error().code, VAVO_ERROR::SE_SHUTTING_DOWN);
  EXPECT_EQ(feeds_[0]->states_down, (std::vector<int>{3}));
  Open(kPeer);
  ASSERT_EQ(feeds_.size(), 2u);
  EXPECT_EQ(ParseAll(feeds_[1]->writes.front())[0].type, 1u);
}

TEST_F(RelayConnectionTest, AClosedConnectionNotYetReportedLostIsNotReused) {
  Open(kPeer);
  // Closed by a caller that is not one of its streams; the TCP stack has not
  // reported the end yet.
  RelayConnection::Registered()[0]->SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
  ASSERT_EQ(RelayConnection::Registered().size(), 1u);
  UpperPipe* upper = Open(kPeer);
  ASSERT_EQ(feeds_.size(), 2u);
  ASSERT_EQ(RelayConnection::Registered().size(), 1u);
  EXPECT_EQ(upper->stream()->relay(), RelayConnection::Registered()[0].get());
}

TEST_F(RelayConnectionTest, NoStreamWhileThePoolMakesNoConnections) {
  ConnectionPool::Instance().SetEnabled(false);
  std::unique_ptr<RelayedSocket> stream = RelayConnection::OpenRelayedSocket(
      context_, config_, SockAddr::Parse("127.0.0.1:3000"), PeerID::FromString(kPeer));
  ConnectionPool::Instance().SetEnabled(true);
  EXPECT_FALSE(stream);
  EXPECT_TRUE(RelayConnection::Registered().empty());
  EXPECT_TRUE(feeds_.empty());
}

TEST_F(RelayConnectionTest, ConnectFramesMakeIncomingStreamsAndRepeatsMakeSecondOnes) {
  std::vector<UpperPipe*> incoming;
  RelayConnection::SetIncomingHandler([&](std::unique_ptr<DataPipe> stream) {
    auto upper = std::make_unique<UpperPipe>();
    DataPipe::Attach(*upper, std::move(stream));
    incoming.push_back(upper.get());
    uppers_.push_back(std::move(upper));
  });
  Open(kOther);
  FeedPipe* feed = feeds_.back();
  feed->Report(DataPipe::State::kConnected);
  feed->writes.clear();
  const PeerID peer = PeerID::FromString(kPeer);
  feed->Deliver(Frame(2, peer, 77) + Frame(2, peer, 77));
  RelayConnection::SetIncomingHandler(nullptr);
  std::vector<ParsedFrame> frames = ParseAll(feed->Written());
  ASSERT_EQ(frames.size(), 2u);
  for (const ParsedFrame& frame : frames) {
    EXPECT_EQ(frame.type, 3u);
    EXPECT_EQ(frame.peer, peer);
    EXPECT_EQ(frame.id, 77u);
  }
  ASSERT_EQ(incoming.size(), 2u);
  UpperPipe* older = incoming[0];
  UpperPipe* newer = incoming[1];
  EXPECT_EQ(RelayConnection::Registered()[0]->streams().size(), 3u);
  // Connected as they are handed over, incoming, on the relay path.
  EXPECT_EQ(older->state(), DataPipe::State::kConnected);
  EXPECT_FALSE(older->IsOutgoing());
  EXPECT_EQ(older->GetTransport(), TRANSPORT::RELAY);
  EXPECT_TRUE(older->GetDstAddr().Equals(SockAddr::Parse("127.0.0.1:3000")));
  EXPECT_EQ(older->stream()->peer(), peer);

  // Frames for the pair reach the older stream until it ends.
  feed->writes.clear();
  feed->Deliver(Frame(4, peer, 77, "first"));
  feed->Deliver(Frame(5, peer, 77));
  feed->Deliver(Frame(4, peer, 77, "second"));
  EXPECT_EQ(older->deliveries, std::vector<std::string>{"first"});
  EXPECT_EQ(older->states.back(), 3);
  EXPECT_EQ(older->stream()->relay(), nullptr);
  EXPECT_EQ(newer->deliveries, std::vector<std::string>{"second"});
  EXPECT_TRUE(feed->writes.empty());

  // What an incoming stream writes goes out under the PeerID and id that its
  // connect frame carried.
  EXPECT_TRUE(newer->Send("answer"));
  frames = ParseAll(feed->Written());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, 4u);
  EXPECT_EQ(frames[0].peer, peer);
  EXPECT_EQ(frames[0].id, 77u);
  EXPECT_EQ(frames[0].payload, "answer");
}

TEST_F(RelayConnectionTest, AnIncomingStreamNobodyTakesIsClosedAtOnce) {
  Open(kOther);
  FeedPipe* feed = feeds_.back();
  feed->Report(DataPipe::State::kConnected);
  feed->writes.clear();
  // No incoming handler: the stream is refused as it is handed over.
  feed->Deliver(Frame(2, PeerID::FromString(kPeer), 5));
  const std::vector<ParsedFrame> frames = ParseAll(feed->Written());
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].type, 3u);
  EXPECT_EQ(frames[1].type, 5u);
  EXPECT_EQ(frames[1].id, 5u);
  EXPECT_EQ(RelayConnection::Registered()[0]->streams().size(), 1u);
}

class ErrorCallback final : public TunnelCheckConnectionCallback {
 public:
  void OnTunnelData(TunnelCheckConnection*) override {}
  void OnTunnelMessage(TunnelCheckConnection*, const BencodedDict&) override {}
  void OnTunnelConnected(TunnelCheckConnection*) override {}
  void OnTunnelError(TunnelCheckConnection* connection) override { errors.push_back(connection->error().code); }
  std::vector<VAVO_ERROR> errors;
};

TEST_F(RelayConnectionTest, ACheckConnectionOverARelayIsAnEncryptedStreamToItsPeer) {
  const auto workers = std::make_shared<WorkerPool>(1);
  context_->set_worker_pool(workers);
  const std::optional<std::string> secret = VavoSecret::GenerateReadWrite();
  ASSERT_TRUE(secret);
  const std::shared_ptr<FolderKey> folder = UnmanagedFolderKey::Create(*secret);
  ASSERT_TRUE(folder);
  ErrorCallback callback;
  DataPipe prototype;
  auto connection = std::make_unique<TunnelCheckConnection>(prototype, context_, &callback, folder,
                                                            PeerID::FromString(kPeer), config_);
  connection->Connect(SockAddr::Parse("127.0.0.1:3000"), TRANSPORT::RELAY, true);
  EXPECT_TRUE(callback.errors.empty());
  ASSERT_NE(dynamic_cast<EncryptHandlerPipe*>(connection->lower()), nullptr);
  const auto* stream = dynamic_cast<RelayedSocket*>(connection->lower()->lower());
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(connection->GetTransport(), TRANSPORT::RELAY);
  EXPECT_TRUE(connection->GetDstAddr().Equals(SockAddr::Parse("127.0.0.1:3000")));
  ASSERT_EQ(feeds_.size(), 1u);
  const std::vector<ParsedFrame> frames = ParseAll(feeds_[0]->Written());
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].type, 2u);
  EXPECT_EQ(frames[1].peer, PeerID::FromString(kPeer));
  EXPECT_EQ(frames[1].id, stream->stream_id());
  StopStack(std::move(connection), [] {});
  EXPECT_TRUE(RelayConnection::Registered()[0]->streams().empty());

  // No relay connection while the pool makes none: the attempt fails at once.
  RelayConnection::CloseAll();
  ConnectionPool::Instance().SetEnabled(false);
  connection = std::make_unique<TunnelCheckConnection>(prototype, context_, &callback, folder,
                                                       PeerID::FromString(kPeer), config_);
  connection->Connect(SockAddr::Parse("127.0.0.1:3000"), TRANSPORT::RELAY, true);
  ConnectionPool::Instance().SetEnabled(true);
  EXPECT_EQ(callback.errors, std::vector<VAVO_ERROR>{VAVO_ERROR::SE_NO_RELAY_CONNECTION});
  EXPECT_EQ(connection->state(), DataPipe::State::kFailed);
  EXPECT_EQ(connection->lower(), nullptr);
  StopStack(std::move(connection), [] {});
}

}  // namespace relay_connection_test
}  // namespace zuza
