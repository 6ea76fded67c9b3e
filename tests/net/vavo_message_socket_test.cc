// The message layer over an in-process lower pipe driven by the test: frames
// cut at every place, keep-alives, the length limit, what Send writes, and
// silence after Close.

#include "net/vavo_message_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/arena_span.h"
#include "net/connection_pool.h"
#include "platform/clock_cache.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {
namespace vavo_message_socket_test {

using namespace std::string_literals;

// The lower end of the stack: records every write and lets the test push
// bytes and states up.
class WireEnd : public DataPipe {
 public:
  explicit WireEnd(std::atomic<bool>* destroyed = nullptr) : destroyed_(destroyed) {}
  ~WireEnd() override {
    if (destroyed_) destroyed_->store(true);
  }

  bool Write(DataPipe*, ArenaSpan&& span) override {
    writes.emplace_back(reinterpret_cast<const char*>(span.data()), span.size());
    span.Release();
    return true;
  }
  void SetState(DataPipe* from, State state, const DataPipeError& error) override {
    states_from_above.push_back(static_cast<int>(state));
    DataPipe::SetState(from, state, error);
  }

  void Deliver(const std::string& bytes) {
    ArenaSpan span = ArenaSpan::NewHeap(bytes.size());
    std::memcpy(span.data(), bytes.data(), bytes.size());
    upper()->DataPipeOnData(this, std::move(span));
  }
  void Report(State state, const DataPipeError& error = DataPipeError()) { MoveStateUp(state, error); }

  std::vector<std::string> writes;
  std::vector<int> states_from_above;

 private:
  std::atomic<bool>* destroyed_;
};

// Writes what it hears as lines: "connected", "message <bytes>",
// "closed <code> <context>: <message>".
class RecordingListener : public VavoMessageSocket::Listener {
 public:
  void OnConnected(VavoMessageSocket*) override { events.push_back("connected"); }
  void OnMessage(VavoMessageSocket* socket, ByteVector& body) override {
    events.push_back("message " + std::string(body.begin(), body.end()));
    if (close_on_message) socket->Close();
  }
  void OnClosed(VavoMessageSocket*, const DataPipeError& error) override {
    events.push_back("closed " + std::to_string(static_cast<int>(error.code)) + " " + error.context + ": " +
                     error.message);
  }

  std::vector<std::string> events;
  bool close_on_message = false;
};

std::string Frame(const std::string& body) {
  const auto n = static_cast<uint32_t>(body.size());
  std::string frame = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)};
  return frame + body;
}

class VavoMessageSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.max_packet_size.store(32);
    socket_ = pool_.MakeConnection<VavoMessageSocket>(&listener_, SettingsView(settings_));
    ASSERT_TRUE(socket_);
    auto wire = std::make_unique<WireEnd>(&wire_destroyed_);
    wire_ = wire.get();
    DataPipe::Attach(*socket_, std::move(wire));
  }
  void TearDown() override {
    if (socket_) {
      socket_->Close();
      socket_.reset();
    }
    pool_.StopCleanupThread();
  }

  MainSettings settings_;  // outlives the socket, which reads it
  ConnectionPool pool_;
  RecordingListener listener_;
  std::shared_ptr<VavoMessageSocket> socket_;
  WireEnd* wire_ = nullptr;
  std::atomic<bool> wire_destroyed_{false};
};

// However the stream is cut into reads, the same messages come out, each
// once its last byte is there, and keep-alives never show.
TEST_F(VavoMessageSocketTest, FramesComeOutWholeHoweverTheStreamIsCut) {
  const std::string stream =
      Frame("") + Frame("first") + Frame("") + Frame("") + Frame("second") + Frame("x") + Frame("");
  const std::vector<std::string> expected = {"message first", "message second", "message x"};
  struct Case {
    const char* name;
    std::vector<size_t> cuts;  // read sizes; the rest goes in a last read
  };
  const Case cases[] = {
      {"one read", {}},
      {"inside the first length", {2}},
      {"after each length", {4, 4, 5, 4, 4, 4}},
      {"odd pieces", {3, 7, 1, 9, 2}},
      {"byte by byte", std::vector<size_t>(stream.size() - 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listener_.events.clear();
    size_t at = 0;
    for (size_t cut : c.cuts) {
      wire_->Deliver(stream.substr(at, cut));
      at += cut;
    }
    wire_->Deliver(stream.substr(at));
    EXPECT_EQ(listener_.events, expected);
  }
}

TEST_F(VavoMessageSocketTest, AByteByByteFrameGivesOneMessageAfterItsLastByte) {
  const std::string frame = Frame("hello");
  for (size_t i = 0; i + 1 < frame.size(); ++i) {
    wire_->Deliver(frame.substr(i, 1));
    ASSERT_TRUE(listener_.events.empty()) << "after byte " << i;
  }
  wire_->Deliver(frame.substr(frame.size() - 1));
  EXPECT_EQ(listener_.events, std::vector<std::string>{"message hello"});
}

// With max_packet_size 32 the largest length is 32 MiB: that length waits
// for its body, one more fails the stack.
TEST_F(VavoMessageSocketTest, LengthsAboveTheLimitFailTheStack) {
  ScopedLogMask mask(0x20000001);
  CaptureLog log;
  const std::string at_limit = "\x02\x00\x00\x00"s;  // 33,554,432
  wire_->Deliver(at_limit);
  wire_->Deliver(std::string(1 << 20, 'a'));
  EXPECT_TRUE(listener_.events.empty());
  EXPECT_EQ(socket_->state(), DataPipe::State::kNotConnected);
  wire_->Deliver(std::string((32 << 20) - (1 << 20), 'b'));
  ASSERT_EQ(listener_.events.size(), 1u);
  EXPECT_EQ(listener_.events[0].size(), std::string("message ").size() + (32u << 20));

  listener_.events.clear();
  wire_->Deliver("\x02\x00\x00\x01"s + "body");
  EXPECT_EQ(listener_.events,
            std::vector<std::string>{"closed 32777 MessageSocket: received packet with invalid size"});
  EXPECT_EQ(socket_->state(), DataPipe::State::kFailed);
  EXPECT_EQ(wire_->states_from_above, std::vector<int>{2});
  bool logged = false;
  for (const std::string& line : log.Lines()) {
    if (line.rfind("17VavoMessageSocket[", 0) == 0 &&
        line.find("]: ERROR: packet size is too big, size = 33554433") != std::string::npos)
      logged = true;
  }
  EXPECT_TRUE(logged);

  // Nothing past the refused length is read.
  wire_->Deliver(Frame("later"));
  EXPECT_EQ(listener_.events.size(), 1u);
}

TEST_F(VavoMessageSocketTest, TheLimitFollowsTheSetting) {
  settings_.max_packet_size.store(1);
  wire_->Deliver(Frame(std::string(1 << 20, 'a')));
  ASSERT_EQ(listener_.events.size(), 1u);
  wire_->Deliver("\x00\x10\x00\x01"s);
  ASSERT_EQ(listener_.events.size(), 2u);
  EXPECT_EQ(listener_.events[1], "closed 32777 MessageSocket: received packet with invalid size");

  // A setting of 4096 MiB or more admits every length instead of wrapping
  // to a limit of 0.
  settings_.max_packet_size.store(4096);
  EXPECT_EQ(VavoMessageSocket::MaxFrameLength(SettingsView(settings_)), uint64_t{1} << 32);
}

TEST_F(VavoMessageSocketTest, SendPutsTheLengthInFrontRoomWhenThereIsSome) {
  struct Case {
    const char* name;
    std::string body;
    uint64_t room;
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {"empty: a keep-alive", "", 16, {"\0\0\0\0"s}},
      {"empty without room", "", 0, {"\0\0\0\0"s}},
      {"16 free in front: one write", "hello", 16, {"\0\0\0\x05hello"s}},
      {"exactly 4 free", "hello", 4, {"\0\0\0\x05hello"s}},
      {"3 free: the length first", "hello", 3, {"\0\0\0\x05"s, "hello"}},
      {"no room", "hello", 0, {"\0\0\0\x05"s, "hello"}},
  };
  CachedNowSeconds.store(4321);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wire_->writes.clear();
    ArenaSpan span = ArenaSpan::NewHeap(c.room + c.body.size());
    span.Consume(c.room);
    std::memcpy(span.data(), c.body.data(), c.body.size());
    socket_->Send(std::move(span));
    EXPECT_EQ(wire_->writes, c.writes);
  }
  EXPECT_EQ(socket_->last_write_time(), 4321);
  RefreshClockCache();
}

TEST_F(VavoMessageSocketTest, TheListenerHearsTheStatesFromBelow) {
  wire_->Report(DataPipe::State::kConnected);
  DataPipeError error;
  error.InitWithText(VAVO_ERROR::SE_NET_TCP_ERROR, "TcpSocket", "Connection reset by peer(104)");
  wire_->Report(DataPipe::State::kFailed, error);
  // A pipe passes the code and message up under its own context.
  EXPECT_EQ(listener_.events,
            (std::vector<std::string>{"connected", "closed 32773 : Connection reset by peer(104)"}));
  EXPECT_EQ(socket_->state(), DataPipe::State::kFailed);
}

TEST_F(VavoMessageSocketTest, TimerExpiryFailsTheStack) {
  socket_->OnTimer();
  EXPECT_EQ(listener_.events, std::vector<std::string>{"closed 32772 MessageSocket: timeout"});
  EXPECT_EQ(socket_->state(), DataPipe::State::kFailed);
  EXPECT_EQ(wire_->states_from_above, std::vector<int>{2});
}

TEST_F(VavoMessageSocketTest, AfterCloseNothingIsReported) {
  wire_->Report(DataPipe::State::kConnected);
  wire_->Deliver(Frame("before"));
  socket_->Close();
  EXPECT_EQ(socket_->state(), DataPipe::State::kClosed);
  EXPECT_EQ(wire_->states_from_above, std::vector<int>{3});
  wire_->Deliver(Frame("after"));
  wire_->Report(DataPipe::State::kClosed);
  socket_->OnTimer();
  EXPECT_EQ(listener_.events, (std::vector<std::string>{"connected", "message before"}));
}

// A listener that closes the socket on a message hears nothing of the
// frames that came in the same read.
TEST_F(VavoMessageSocketTest, CloseInsideOnMessageStopsTheRead) {
  listener_.close_on_message = true;
  wire_->Deliver(Frame("one") + Frame("two"));
  EXPECT_EQ(listener_.events, std::vector<std::string>{"message one"});
}

TEST_F(VavoMessageSocketTest, WritesFromAboveAndStateCallsAreIgnored) {
  ArenaSpan span = ArenaSpan::NewHeap(3);
  EXPECT_TRUE(socket_->Write(nullptr, std::move(span)));
  socket_->SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
  EXPECT_EQ(socket_->state(), DataPipe::State::kNotConnected);
  EXPECT_TRUE(wire_->writes.empty());
  EXPECT_TRUE(wire_->states_from_above.empty());
}

// The pool's pointer hands the closed stack to the cleanup thread, which
// deletes it bottom first.
TEST_F(VavoMessageSocketTest, ReleasingTheSocketTearsTheStackDown) {
  socket_->Close();
  socket_.reset();
  pool_.StopCleanupThread();
  EXPECT_TRUE(wire_destroyed_.load());
  EXPECT_TRUE(pool_.CheckAllReleased());
}

}  // namespace vavo_message_socket_test
}  // namespace zuza
