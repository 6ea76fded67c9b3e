// The message layer on an outgoing loopback TCP stack, with the network
// thread and the core message thread running, against a plain socket whose
// timing the test controls.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/connection_pool.h"
#include "net/outgoing_connection_builder.h"
#include "net/tcp_stack_fixture.h"
#include "net/vavo_message_socket.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {
namespace vavo_message_socket_tcp_test {

using namespace std::string_literals;

// Called on the core message thread; read by the test under the lock.
class WaitingListener : public VavoMessageSocket::Listener, public EventRecord {
 public:
  void OnConnected(VavoMessageSocket*) override { Add("connected"); }
  void OnMessage(VavoMessageSocket*, ByteVector& body) override {
    Add(body.size() > 64 ? "message of " + std::to_string(body.size()) + " bytes"
                         : "message " + std::string(body.begin(), body.end()));
  }
  void OnClosed(VavoMessageSocket*, const DataPipeError& error) override {
    Add("closed " + std::to_string(static_cast<int>(error.code)) + " " + error.message);
  }

};

std::string Frame(const std::string& body) {
  const auto n = static_cast<uint32_t>(body.size());
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)} +
         body;
}

class VavoMessageSocketTcpTest : public TcpStackTest {
 protected:
  void SetUp() override {
    settings_.max_packet_size.store(32);
    TcpStackTest::SetUp();
  }
  void TearDown() override {
    CloseSocket();
    TcpStackTest::TearDown();
  }

  // Connects a message socket to a plain listener and accepts its
  // connection; the far end has no delay on small writes.
  void Connect() {
    listener_fd_ = PlainListener();
    const uint16_t port = LocalPort(listener_fd_.Get());
    OnCore([&] {
      OutgoingConnectionBuilder builder;
      builder.Init(nullptr, &DataPipeThreadConfig::GetDefaultConfig());
      builder.SetAddress(Loopback(port), TRANSPORT::TCP);
      std::unique_ptr<DataPipe> stack = builder.Build();
      builder.Destroy();
      ASSERT_TRUE(stack);
      socket_ = ConnectionPool::Instance().MakeConnection<VavoMessageSocket>(&listener_, SettingsView(settings_));
      ASSERT_TRUE(socket_);
      DataPipe::Attach(*socket_, std::move(stack));
    });
    far_ = AcceptWithin(listener_fd_.Get());
    ASSERT_TRUE(far_.IsValid());
    int on = 1;
    setsockopt(far_.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ASSERT_TRUE(listener_.WaitForCount(1));
    ASSERT_EQ(listener_.events()[0], "connected");
  }

  void SendFromCore(const std::string& body, uint64_t room) {
    OnCore([&] {
      ArenaSpan span = ArenaSpan::NewHeap(room + body.size());
      span.Consume(room);
      std::memcpy(span.data(), body.data(), body.size());
      socket_->Send(std::move(span));
    });
  }

  void CloseSocket() {
    if (!socket_) return;
    OnCore([&] {
      socket_->Close();
      socket_.reset();
    });
  }

  WaitingListener listener_;
  std::shared_ptr<VavoMessageSocket> socket_;  // core message thread
  UniqueFd listener_fd_;
  UniqueFd far_;
  MainSettings settings_;  // the socket's
};

TEST_F(VavoMessageSocketTcpTest, FramesArriveWholeInOrderWithoutKeepAlives) {
  Connect();
  const std::string frame = Frame("byte by byte");
  for (char byte : frame) ASSERT_TRUE(SendAll(far_.Get(), std::string(1, byte)));
  ASSERT_TRUE(listener_.WaitForCount(2));
  ASSERT_TRUE(
      SendAll(far_.Get(), Frame("") + Frame("one") + Frame("") + Frame("two") + Frame("three") + Frame("")));
  ASSERT_TRUE(listener_.WaitForCount(5));
  // A last frame shows that nothing else was delivered in between.
  ASSERT_TRUE(SendAll(far_.Get(), Frame("end")));
  ASSERT_TRUE(listener_.WaitForCount(6));
  EXPECT_EQ(listener_.events(), (std::vector<std::string>{"connected", "message byte by byte", "message one",
                                                          "message two", "message three", "message end"}));
}

TEST_F(VavoMessageSocketTcpTest, ALengthAboveTheLimitClosesTheConnection) {
  ScopedLogMask mask(0x20000001);
  CaptureLog log;
  Connect();
  ASSERT_TRUE(SendAll(far_.Get(), "\x02\x00\x00\x00"s + std::string(32 << 20, 'z')));
  ASSERT_TRUE(listener_.WaitForCount(2));
  EXPECT_EQ(listener_.events()[1], "message of 33554432 bytes");

  ASSERT_TRUE(SendAll(far_.Get(), "\x02\x00\x00\x01"s));
  ASSERT_TRUE(listener_.WaitForCount(3));
  EXPECT_EQ(listener_.events()[2], "closed 32777 received packet with invalid size");
  EXPECT_TRUE(log.Contains("]: ERROR: packet size is too big, size = 33554433"));
  // The failed stack closes the connection.
  EXPECT_TRUE(ReadToEnd(far_.Get()).second);
}

TEST_F(VavoMessageSocketTcpTest, SentFramesReachTheFarEnd) {
  Connect();
  SendFromCore("", 16);
  SendFromCore("hello", 16);
  SendFromCore("no room", 0);
  const std::string expected = "\0\0\0\0"s + "\0\0\0\x05hello"s + "\0\0\0\x07no room"s;
  EXPECT_EQ(ReadBytes(far_.Get(), expected.size()), expected);
}

TEST_F(VavoMessageSocketTcpTest, AfterCloseTheListenerHearsNothing) {
  Connect();
  CloseSocket();
  EXPECT_TRUE(ReadToEnd(far_.Get()).second);
  SendAll(far_.Get(), Frame("late"));
  far_.Reset();
  // A round trip through the core thread after the far end's close: any
  // report would have been queued before it.
  OnCore([] {});
  EXPECT_EQ(listener_.events(), std::vector<std::string>{"connected"});
}

// The owner's connect time-out: the timer fires on the core message thread
// and fails the stack, which closes the connection.
TEST_F(VavoMessageSocketTcpTest, TheTimerFiresOnTheCoreThreadAndClosesTheConnection) {
  Connect();
  OnCore([&] { socket_->SetTimerIntervalMicros(1000); });
  ASSERT_TRUE(listener_.WaitForCount(2));
  EXPECT_EQ(listener_.events()[1], "closed 32772 timeout");
  EXPECT_TRUE(ReadToEnd(far_.Get()).second);
}

}  // namespace vavo_message_socket_tcp_test
}  // namespace zuza
