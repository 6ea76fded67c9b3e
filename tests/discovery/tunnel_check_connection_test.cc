// The check connection on the test's own thread: a feed pipe below it stands
// for the encryption layer (what it is given comes up as deliveries, what the
// connection writes is kept), its timer sits on a timer list the test ticks
// after moving a fake clock, and a recording callback hears its events.

#include "discovery/tunnel_check_connection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "discovery/tunnel_check_connection_callback.h"
#include "net/arena_span.h"
#include "net/data_pipe.h"
#include "net/data_pipe_thread_config.h"
#include "net/feed_pipe.h"
#include "net/in_proc_stack.h"
#include "platform/clock_cache.h"
#include "platform/timer_list.h"
#include "settings/settings_view.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"

namespace zuza {
namespace check_connection_test {

std::string Be32(uint32_t n) {
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)};
}

std::string Frame(std::string_view body) { return Be32(static_cast<uint32_t>(body.size())) + std::string(body); }

std::string Encoded(const BencodedDict& dict) {
  const ByteVector bytes = dict.Encode();
  return std::string(bytes.begin(), bytes.end());
}

const std::string kConnect =
    "d19:encryption_requiredi1e3:ifpi100e1:m14:tunnel_connect1:p20:ABCDEFGHIJKLMNOPQRST1:v5:3.1.2e";

// Below the connection, as an incoming or outgoing TCP stream.
std::unique_ptr<FeedPipe> MakeFeed(bool incoming) {
  return std::make_unique<FeedPipe>(SockAddr::Parse("192.0.2.7:4000"), TRANSPORT::TCP, incoming);
}

class RecordingCallback : public TunnelCheckConnectionCallback {
 public:
  void OnTunnelData(TunnelCheckConnection* connection) override {
    events.push_back("data " + std::to_string(connection->buffered_bytes()));
  }
  void OnTunnelMessage(TunnelCheckConnection* connection, const BencodedDict& message) override {
    events.push_back("message " + Encoded(message));
    if (on_message) on_message(connection);
  }
  void OnTunnelConnected(TunnelCheckConnection*) override { events.push_back("connected"); }
  void OnTunnelError(TunnelCheckConnection* connection) override {
    events.push_back("error " + std::to_string(static_cast<int>(connection->error().code)));
  }

  std::vector<std::string> events;
  std::function<void(TunnelCheckConnection*)> on_message;
};

class CheckConnectionTest : public ::testing::Test {
 protected:
  CheckConnectionTest() {
    config_.add_timer = [this](std::shared_ptr<Timer> timer) { timers_.Add(std::move(timer)); };
    config_.post = [this](std::function<void()>&& function) { posted_.push_back(std::move(function)); };
    config_.is_running = [] { return true; };
    config_.completion_queue = [] { return -1; };
    RefreshClockCache();
  }

  ~CheckConnectionTest() override {
    if (connection_) StopStack(std::move(connection_), [] {});
  }

  // An outgoing connection (with the callback) or an incoming one (without),
  // on a connected feed pipe.
  void Make(bool outgoing) {
    DataPipe prototype;
    if (outgoing) {
      connection_ = std::make_unique<TunnelCheckConnection>(prototype, context_, &callback_, nullptr,
                                                            PeerID::FromString(kPeer), config_);
    } else {
      connection_ = std::make_unique<TunnelCheckConnection>(prototype, context_, config_);
    }
    auto feed = MakeFeed(!outgoing);
    feed_ = feed.get();
    if (outgoing) {
      DataPipe::Attach(*connection_, std::move(feed));
      feed_->Report(DataPipe::State::kConnected);
    } else {
      feed->Report(DataPipe::State::kConnected);
      std::unique_ptr<DataPipe> lower = std::move(feed);
      ASSERT_TRUE(connection_->Accept(lower));
    }
    callback_.events.clear();
  }

  void AdvanceSeconds(uint64_t seconds) {
    clock_.AdvanceSeconds(seconds);
    RefreshClockCache();
    timers_.Tick();
  }

  size_t MessageCount() const {
    size_t n = 0;
    for (const std::string& event : callback_.events) n += event.rfind("message ", 0) == 0;
    return n;
  }

  static constexpr const char* kPeer = "00000000000000000000000000000000000012AB";

  // The test's thread is the connection's thread, the core message thread:
  // it holds the core lock, as that thread does for each pass. First, so it
  // is held until everything below has gone.
  CoreLock core_lock_;
  FakeClock clock_;
  TimerList timers_{0};
  DataPipeThreadConfig config_;
  std::vector<std::function<void()>> posted_;
  std::shared_ptr<RunContext> context_ = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
  RecordingCallback callback_;
  std::unique_ptr<TunnelCheckConnection> connection_;
  FeedPipe* feed_ = nullptr;
};

TEST_F(CheckConnectionTest, AMessageSplitAnywhereIsProcessedOnceWhenComplete) {
  const std::string frame = Frame(kConnect);
  struct Case {
    const char* name;
    std::vector<size_t> cuts;  // delivery boundaries inside the frame
  };
  std::vector<size_t> every_byte;
  for (size_t at = 1; at < frame.size(); ++at) every_byte.push_back(at);
  const std::vector<Case> cases = {
      {"whole", {}},
      {"byte by byte", every_byte},
      {"inside the length after 1", {1}},
      {"inside the length after 2", {2}},
      {"inside the length after 3", {3}},
      {"length, then body", {4}},
      {"length and one body byte, then the rest", {5}},
      {"in the body, twice", {20, 60}},
      {"one byte short, then the last", {frame.size() - 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(true);
    callback_.events.clear();
    size_t from = 0;
    std::vector<size_t> cuts = c.cuts;
    cuts.push_back(frame.size());
    for (size_t cut : cuts) {
      EXPECT_EQ(MessageCount(), 0u) << "processed before byte " << from;
      feed_->Deliver(std::string_view(frame).substr(from, cut - from));
      from = cut;
    }
    EXPECT_EQ(callback_.events, std::vector<std::string>{"message " + kConnect});
    EXPECT_EQ(connection_->buffered_bytes(), 0u);
    EXPECT_TRUE(connection_->received_chunks().empty());
    StopStack(std::move(connection_), [] {});
  }
}

TEST_F(CheckConnectionTest, OneMessageADeliveryAndTheBytesBehindItStayInOrder) {
  Make(true);
  const std::string accept = "d19:encryption_requiredi0e1:m13:tunnel_accept1:p20:ABCDEFGHIJKLMNOPQRST1:v5:3.1.2e";
  const std::string tunnel_frames = std::string("\x00\x00\x00\x05\x01" "abcde", 10) + "\x02\x03";
  // The message and the tunnel's first frames in one delivery, then more.
  feed_->Deliver(Frame(accept) + tunnel_frames.substr(0, 7));
  EXPECT_EQ(callback_.events, std::vector<std::string>{"message " + accept});
  EXPECT_EQ(connection_->buffered_bytes(), 7u);
  connection_->HandOver(&callback_, 1100, SockAddr::Parse("192.0.2.7:4000"));
  feed_->Deliver(tunnel_frames.substr(7));
  EXPECT_EQ(callback_.events.back(), "data 12");
  EXPECT_EQ(connection_->received_chunks().size(), 2u);
  EXPECT_EQ(connection_->interface_priority(), 1100);
  const ByteVector rest = connection_->TakeBufferedBytes();
  EXPECT_EQ(std::string(rest.begin(), rest.end()), tunnel_frames);
  EXPECT_EQ(connection_->buffered_bytes(), 0u);
  EXPECT_TRUE(connection_->received_chunks().empty());
}

TEST_F(CheckConnectionTest, TwoMessagesInOneDeliveryGiveOnlyTheFirst) {
  Make(true);
  const std::string second = "d1:m5:errore";
  feed_->Deliver(Frame(kConnect) + Frame(second));
  EXPECT_EQ(callback_.events, std::vector<std::string>{"message " + kConnect});
  EXPECT_EQ(connection_->buffered_bytes(), 4 + second.size());
}

TEST_F(CheckConnectionTest, AnEmptyFrameIsConsumedAndTheNextDeliveryGoesOn) {
  Make(true);
  feed_->Deliver(Be32(0) + Frame(kConnect));
  EXPECT_TRUE(callback_.events.empty());
  EXPECT_EQ(connection_->buffered_bytes(), 4 + kConnect.size());
  feed_->Deliver("");
  EXPECT_EQ(callback_.events, std::vector<std::string>{"message " + kConnect});
}

TEST_F(CheckConnectionTest, AFirstMessageThatIsNoDictionaryClosesTheConnection) {
  ScopedLogMask mask(0x10000001);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"integer", "i5e"}, {"list", "l1:ae"}, {"string", "4:spam"}, {"cut dictionary", "d1:m4:pin"}, {"garbage", "xyz"},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    CaptureLog log;
    Make(true);
    feed_->Deliver(Frame(body));
    EXPECT_TRUE(callback_.events.empty());
    EXPECT_EQ(connection_->state(), DataPipe::State::kClosed);
    EXPECT_EQ(feed_->states_down, std::vector<int>{3});
    EXPECT_EQ(connection_->callback(), nullptr);
    EXPECT_TRUE(log.Contains("TunnelCheckConnection[") && log.Contains("] [12AB]: received an invalid benc-packet"))
        << "no line for " << name;
    StopStack(std::move(connection_), [] {});
  }
}

TEST_F(CheckConnectionTest, AnIncomingConnectionWithoutAFolderIsClosedWithoutAWord) {
  Make(false);
  EXPECT_FALSE(connection_->IsOutgoing());
  feed_->Deliver(Frame(kConnect));
  EXPECT_EQ(connection_->state(), DataPipe::State::kClosed);
  // No error message went down.
  EXPECT_TRUE(feed_->writes.empty());
}

TEST_F(CheckConnectionTest, ALengthAboveTheBoundIsRefusedAtOnce) {
  struct Case {
    const char* name;
    bool outgoing;
    uint32_t length;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"outgoing, at the bound", true, TunnelCheckConnection::kMaxMessageSize, false},
      {"outgoing, one above", true, TunnelCheckConnection::kMaxMessageSize + 1, true},
      {"outgoing, largest", true, 0xFFFFFFFFu, true},
      {"incoming, one above", false, TunnelCheckConnection::kMaxMessageSize + 1, true},
  };
  ScopedLogMask mask(0x20000001);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log;
    callback_.events.clear();
    Make(c.outgoing);
    feed_->Deliver(Be32(c.length) + "d1:");
    if (!c.refused) {
      EXPECT_EQ(connection_->state(), DataPipe::State::kConnected);
      EXPECT_TRUE(callback_.events.empty());
    } else {
      EXPECT_GE(connection_->state(), DataPipe::State::kFailed);
      EXPECT_TRUE(log.Contains("SE_NET_STREAM_ERROR TunnelCheckConnection error: received packet with invalid size"));
      // The failure went down the stack.
      ASSERT_FALSE(feed_->states_down.empty());
      EXPECT_GE(feed_->states_down.front(), 2);
      if (c.outgoing) {
        EXPECT_EQ(connection_->error().code, VAVO_ERROR::SE_NET_STREAM_ERROR);
        EXPECT_EQ(connection_->error().message, "received packet with invalid size");
        EXPECT_EQ(callback_.events, std::vector<std::string>{"error 32777"});
      }
      if (!c.outgoing) {
        EXPECT_EQ(connection_->state(), DataPipe::State::kClosed);
      }
    }
    StopStack(std::move(connection_), [] {});
  }
}

TEST_F(CheckConnectionTest, SilenceForTheTimeoutEndsTheConnectionAndEveryDeliveryRestartsIt) {
  ScopedLogMask mask(0x30000001);
  CaptureLog log;
  Make(true);
  EXPECT_EQ(connection_->timeout_seconds(), 30);
  // Connected: the first arming came with Accept / Connect in real stacks;
  // here the first delivery arms it.
  feed_->Deliver(std::string(1, '\0'));
  AdvanceSeconds(29);
  feed_->Deliver(std::string(1, '\0'));
  AdvanceSeconds(29);
  BencodedDict hello;
  hello.SetText("m", "hello");
  connection_->SendMessage(hello);
  AdvanceSeconds(29);
  EXPECT_TRUE(callback_.events.empty());
  EXPECT_EQ(connection_->state(), DataPipe::State::kConnected);
  AdvanceSeconds(1);
  EXPECT_EQ(callback_.events, std::vector<std::string>{"message de"});
  EXPECT_EQ(connection_->callback(), nullptr);
  EXPECT_EQ(connection_->state(), DataPipe::State::kFailed);
  EXPECT_EQ(connection_->error().code, VAVO_ERROR::SE_NET_TIMEOUT);
  EXPECT_EQ(connection_->error().message, "timeout");
  EXPECT_TRUE(log.Contains("SE_NET_TIMEOUT TunnelCheckConnection error: timeout"));
  // The end is reported once: the stack closing afterwards says nothing.
  feed_->Report(DataPipe::State::kClosed);
  AdvanceSeconds(60);
  EXPECT_EQ(callback_.events.size(), 1u);
}

TEST_F(CheckConnectionTest, AnUnmatchedIncomingConnectionTimesOutClosed) {
  ScopedLogMask mask(0x30000001);
  CaptureLog log;
  Make(false);  // Accept armed the timer
  AdvanceSeconds(29);
  EXPECT_EQ(connection_->state(), DataPipe::State::kConnected);
  AdvanceSeconds(1);
  EXPECT_EQ(connection_->state(), DataPipe::State::kClosed);
  EXPECT_EQ(feed_->states_down, (std::vector<int>{2, 3}));
  EXPECT_TRUE(log.Contains("SE_NET_TIMEOUT TunnelCheckConnection error: timeout"));
}

TEST_F(CheckConnectionTest, StateChangesReachTheCallbackOnce) {
  struct Case {
    const char* name;
    DataPipe::State state;
    VAVO_ERROR code;
    std::vector<std::string> events;
    bool keeps_callback;
  };
  const std::vector<Case> cases = {
      {"failure with a code", DataPipe::State::kFailed, VAVO_ERROR::SE_NET_TCP_ERROR, {"error 32773"}, true},
      {"clean close", DataPipe::State::kClosed, VAVO_ERROR::SE_NO_ERROR, {"message de"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    callback_.events.clear();
    DataPipe prototype;
    connection_ = std::make_unique<TunnelCheckConnection>(prototype, context_, &callback_, nullptr, PeerID(), config_);
    auto feed = MakeFeed(false);
    feed_ = feed.get();
    DataPipe::Attach(*connection_, std::move(feed));
    feed_->Report(DataPipe::State::kConnected);
    EXPECT_EQ(callback_.events, std::vector<std::string>{"connected"});
    callback_.events.clear();
    DataPipeError error;
    if (c.code != VAVO_ERROR::SE_NO_ERROR) error.InitWithText(c.code, "FeedPipe", "gone");
    feed_->Report(c.state, error);
    EXPECT_EQ(callback_.events, c.events);
    EXPECT_EQ(connection_->callback() != nullptr, c.keeps_callback);
    // A later change reports nothing more.
    feed_->Report(DataPipe::State::kClosed);
    EXPECT_EQ(callback_.events, c.events);
    StopStack(std::move(connection_), [] {});
  }
}

TEST_F(CheckConnectionTest, AnIncomingConnectionIsNotToldItConnected) {
  DataPipe prototype;
  connection_ = std::make_unique<TunnelCheckConnection>(prototype, context_, config_);
  auto feed = MakeFeed(true);
  feed_ = feed.get();
  std::unique_ptr<DataPipe> lower = std::move(feed);
  ASSERT_TRUE(connection_->Accept(lower));
  connection_->HandOver(&callback_, 100, SockAddr());
  feed_->Report(DataPipe::State::kConnected);
  EXPECT_TRUE(callback_.events.empty());
}

TEST_F(CheckConnectionTest, SentMessagesAreFramedInOneWrite) {
  Make(true);
  BencodedDict connect;
  connect.SetText("m", "tunnel_connect");
  connect.SetText("v", "3.1.2");
  connection_->SendMessage(connect);
  ASSERT_EQ(feed_->writes.size(), 1u);
  EXPECT_EQ(feed_->writes[0], Frame("d1:m14:tunnel_connect1:v5:3.1.2e"));

  // Writes from above are taken and dropped.
  EXPECT_TRUE(connection_->Write(nullptr, SpanOf("above")));
  EXPECT_EQ(feed_->writes.size(), 1u);

  DataPipeError with_text;
  with_text.InitWithText(VAVO_ERROR::SE_NET_PROTOCOL_DISABLED, "Discovery", "Protocol uTP is disabled");
  connection_->SendError(with_text);
  ASSERT_EQ(feed_->writes.size(), 2u);
  EXPECT_EQ(feed_->writes[1], Frame("d4:codei32778e1:m5:error7:message24:Protocol uTP is disablede"));

  DataPipeError bare;
  bare.code = VAVO_ERROR::SE_NET_PEER_DISALLOWED;
  connection_->CloseWithError(bare);
  ASSERT_EQ(feed_->writes.size(), 3u);
  const std::string text = GetVavoErrorText(VAVO_ERROR::SE_NET_PEER_DISALLOWED);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(feed_->writes[2],
            Frame("d4:codei32779e1:m5:error7:message" + std::to_string(text.size()) + ":" + text + "e"));
  EXPECT_EQ(connection_->state(), DataPipe::State::kClosed);
  EXPECT_TRUE(callback_.events.empty());
}

TEST_F(CheckConnectionTest, TransportsWithoutAStackFailAtOnce) {
  for (TRANSPORT transport : {TRANSPORT::uTP, TRANSPORT::uTP2, TRANSPORT::uTP3}) {
    SCOPED_TRACE(GetTransportName(transport));
    callback_.events.clear();
    DataPipe prototype;
    connection_ = std::make_unique<TunnelCheckConnection>(prototype, context_, &callback_, nullptr,
                                                          PeerID::FromString(kPeer), config_);
    connection_->Connect(SockAddr::Parse("192.0.2.9:5000"), transport, true);
    EXPECT_EQ(callback_.events, std::vector<std::string>{"error 32778"});
    EXPECT_EQ(connection_->state(), DataPipe::State::kFailed);
    EXPECT_EQ(connection_->lower(), nullptr);
    StopStack(std::move(connection_), [] {});
  }
}

TEST_F(CheckConnectionTest, AcceptRefusesALowerStackThatAlreadyEnded) {
  ScopedLogMask mask(0x10000001);
  CaptureLog log;
  DataPipe prototype;
  connection_ = std::make_unique<TunnelCheckConnection>(prototype, context_, config_);
  auto feed = MakeFeed(true);
  DataPipeError error;
  error.InitWithText(VAVO_ERROR::SE_NET_TCP_ERROR, "FeedPipe", "reset");
  feed->Report(DataPipe::State::kFailed, error);
  std::unique_ptr<DataPipe> lower = std::move(feed);
  EXPECT_FALSE(connection_->Accept(lower));
  ASSERT_NE(lower, nullptr);  // still the caller's
  EXPECT_EQ(connection_->lower(), nullptr);
  EXPECT_TRUE(log.Contains("] [0000]: Accept() called for already closed pipe, error 32773"));
  StopStack(std::move(lower), [] {});
}

}  // namespace check_connection_test
}  // namespace zuza
