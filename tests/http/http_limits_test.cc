// What a client can make the web server hold: the head, header and body
// limits, the timers on a fake clock, the number of connections served, and
// the bound on the read buffer while an answer is pending.

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/http_connection.h"
#include "http_test_server.h"
#include "netconfig/webui_config_switches.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {
namespace {

using http_test::Client;
using http_test::InvalidRequestResponse;
using http_test::kServed;
using http_test::Seen;
using http_test::TestServer;

// A head of exactly `size` bytes, ending in its empty line.
std::string HeadOfSize(size_t size) {
  const std::string start = "GET /gui/ HTTP/1.1\r\nX-Pad: ";
  const std::string end = "\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'p') + end;
}

std::string HeaderLines(size_t count) {
  std::string head = "GET /gui/ HTTP/1.1\r\n";
  for (size_t i = 0; i < count; ++i) head += "X-Line: " + std::to_string(i) + "\r\n";
  return head + "\r\n";
}

class HttpLimitsTest : public ::testing::Test {
 protected:
  TestServer server_;
};

TEST_F(HttpLimitsTest, RequestsAtTheLimitsAreServed) {
  const std::string cases[] = {
      HeadOfSize(kMaxHeadBytes),
      HeaderLines(kMaxHeaderLines),
      "POST /gui/x HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxBodyBytes) + "\r\n\r\n" +
          std::string(static_cast<size_t>(kMaxBodyBytes), 'b'),
      "POST /gui/x HTTP/1.1\r\nContent-Length:  00012 \r\n\r\n0123456789ab",
  };
  for (const std::string& request : cases) {
    SCOPED_TRACE(request.substr(0, 60));
    Client client(server_.port());
    client.Send(request);
    EXPECT_EQ(client.ReadResponse(), kServed);
    client.Send("GET /gui/ HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.ReadResponse(), kServed);
  }
}

TEST_F(HttpLimitsTest, RequestsBeyondTheLimitsAreRefusedAndClosed) {
  struct Case {
    const char* name;
    std::string request;
    bool force_https = false;
  };
  const Case cases[] = {
      {"a head one byte too long", HeadOfSize(kMaxHeadBytes + 1)},
      {"a head without a line end", "GET /gui/ HTTP/1.1\r\nX-Pad: " + std::string(kMaxHeadBytes, 'p')},
      {"a request line without a line end", "GET /gui/" + std::string(kMaxHeadBytes, 'p')},
      {"a head at the router", "GET /gui/ HTTP/1.1\r\nX-Pad: " + std::string(kMaxHeadBytes, 'p'), true},
      {"one header line too many", HeaderLines(kMaxHeaderLines + 1)},
      {"a body one byte too long",
       "POST /gui/x HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxBodyBytes + 1) + "\r\n\r\n"},
      {"a chunked body", "POST /gui/x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"a negative length", "POST /gui/x HTTP/1.1\r\nContent-Length: -1\r\n\r\n"},
      {"a length given twice", "POST /gui/x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx"},
      {"a length with a sign", "POST /gui/x HTTP/1.1\r\nContent-Length: +1\r\n\r\nx"},
      {"an empty length", "POST /gui/x HTTP/1.1\r\nContent-Length:\r\n\r\n"},
      {"a Host with a bare CR", "GET /gui/ HTTP/1.1\r\nHost: a\rLocation: b\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebUIListenerConfig config;
    config.force_https = c.force_https;
    SetWebUIListenerConfig(config);
    Client client(server_.port());
    client.Send(c.request);
    EXPECT_EQ(client.ReadUntilClosed(), std::optional<std::string>(InvalidRequestResponse(false)));
  }
  EXPECT_TRUE(Seen().Get().empty());
}

TEST_F(HttpLimitsTest, SilentHeadOrBodyIsClosedAfterThirtySeconds) {
  const std::string cases[] = {
      "GET /gui/ HTTP/1.1\r\nHost: x\r\n",  // mid-head, routed
      "GET /gu",                            // mid-head, at the router
      "POST /gui/x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc",
  };
  for (const std::string& partial : cases) {
    SCOPED_TRACE(partial);
    Client client(server_.port());
    client.Send(partial);
    ASSERT_TRUE(server_.WaitOnNetworkThread([&] {
      return TestServer::AnyConnection([&](HttpConnection& c) {
        return c.read_buffered() == partial.size() || c.read_state() >= HttpConnection::ReadState::kHeaders;
      });
    }));
    server_.AdvanceSeconds(29);
    EXPECT_FALSE(client.ClosedNow());
    server_.AdvanceSeconds(1);
    EXPECT_EQ(client.ReadUntilClosed(), std::optional<std::string>(""));
  }
  EXPECT_TRUE(Seen().Get().empty());
}

TEST_F(HttpLimitsTest, BodyDeadlineGrowsWithTheDeclaredLengthAndIgnoresTrickledBytes) {
  struct Case {
    int64_t length;
    uint64_t deadline_ms;  // after the head
  };
  const Case cases[] = {
      {1000, 30061},           // 30 s and 1000 / 16 KiB of a second
      {64 * 1024, 34000},      // 30 s + 4 s
      {kMaxBodyBytes, 94000},  // 30 s + 64 s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Client client(server_.port());
    client.Send("POST /gui/x HTTP/1.1\r\nContent-Length: " + std::to_string(c.length) + "\r\n\r\n");
    ASSERT_TRUE(server_.WaitOnNetworkThread([] {
      return TestServer::AnyConnection(
          [](HttpConnection& c) { return c.read_state() == HttpConnection::ReadState::kBody; });
    }));
    // A byte every 20 s never leaves the body silent for 30 s.
    const uint64_t before_s = (c.deadline_ms - 1) / 1000;
    uint64_t elapsed = 0;
    while (elapsed + 20 < before_s) {
      server_.AdvanceSeconds(20);
      elapsed += 20;
      client.Send("b");
      ASSERT_TRUE(server_.WaitOnNetworkThread([] { return true; }));
    }
    server_.AdvanceSeconds(before_s - elapsed);
    EXPECT_FALSE(client.ClosedNow());
    server_.AdvanceSeconds((c.deadline_ms + 999) / 1000 - before_s);
    EXPECT_EQ(client.ReadUntilClosed(), std::optional<std::string>(""));
  }
  EXPECT_TRUE(Seen().Get().empty());
}

TEST_F(HttpLimitsTest, BodyArrivingWithinItsDeadlineIsServed) {
  // 1 MiB in 16 pieces over 90 s: slower than a byte per 30 s would need,
  // within the 94 s it is given.
  Client client(server_.port());
  client.Send("POST /gui/x HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxBodyBytes) + "\r\n\r\n");
  const std::string piece(static_cast<size_t>(kMaxBodyBytes / 16), 'b');
  for (int i = 0; i < 16; ++i) {
    server_.AdvanceSeconds(i == 0 ? 0 : 6);
    client.Send(piece);
    ASSERT_TRUE(server_.WaitOnNetworkThread([] { return true; }));
  }
  EXPECT_EQ(client.ReadResponse(), kServed);
  ASSERT_EQ(Seen().Get().size(), 1u);
  EXPECT_EQ(Seen().Get()[0].body.size(), static_cast<size_t>(kMaxBodyBytes));
}

TEST_F(HttpLimitsTest, HeadTimerRunsFromTheFirstByteNotTheLast) {
  Client client(server_.port());
  client.Send("GET /gui/ HTTP/1.1\r\n");
  ASSERT_TRUE(server_.WaitOnNetworkThread([] {
    return TestServer::AnyConnection(
        [](HttpConnection& c) { return c.read_state() == HttpConnection::ReadState::kHeaders; });
  }));
  for (int i = 0; i < 3; ++i) {
    server_.AdvanceSeconds(9);
    client.Send("X-Trickle: 1\r\n");
    ASSERT_TRUE(server_.WaitOnNetworkThread([] { return true; }));
  }
  EXPECT_FALSE(client.ClosedNow());
  server_.AdvanceSeconds(3);
  EXPECT_EQ(client.ReadUntilClosed(), std::optional<std::string>(""));
}

TEST_F(HttpLimitsTest, IdleKeptAliveSocketIsClosedAfterTwoMinutesUnlessAnAnswerIsPending) {
  Client idle(server_.port());
  idle.Send("GET /gui/ HTTP/1.1\r\n\r\n");
  EXPECT_EQ(idle.ReadResponse(), kServed);
  Client waiting(server_.port());
  waiting.Send("GET /gui/later HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(server_.WaitOnNetworkThread([] { return http_test::Pending() != nullptr; }));

  server_.AdvanceSeconds(119);
  EXPECT_FALSE(idle.ClosedNow());
  server_.AdvanceSeconds(1);
  EXPECT_EQ(idle.ReadUntilClosed(), std::optional<std::string>(""));
  server_.AdvanceSeconds(600);
  EXPECT_FALSE(waiting.ClosedNow());

  {
    NetworkLockGuard lock;
    auto* pending = static_cast<http_test::TestConnection*>(http_test::Pending());
    pending->Answer(200, "seen webui");
    pending->ReleaseRef();
    http_test::Pending() = nullptr;
  }
  Network_Wakeup(true);
  EXPECT_EQ(waiting.ReadResponse(), kServed);
  server_.AdvanceSeconds(119);
  EXPECT_FALSE(waiting.ClosedNow());
  server_.AdvanceSeconds(1);
  EXPECT_EQ(waiting.ReadUntilClosed(), std::optional<std::string>(""));
}

TEST_F(HttpLimitsTest, ReadBufferStaysBoundedWhileAnAnswerIsPending) {
  Client client(server_.port());
  client.Send("GET /gui/later HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(server_.WaitOnNetworkThread([] { return http_test::Pending() != nullptr; }));
  // Far more than the head limit, as fast as the kernel takes it.
  const std::string flood(64 * 1024 * 1024, 'f');
  size_t sent = 0;
  for (int round = 0; round < 10000 && sent < flood.size(); ++round) {
    const ssize_t n =
        send(client.fd(), flood.data() + sent, flood.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else {
      server_.RunIterations(1);
      if (round > 100) break;  // the kernel buffers are full: the server has stopped reading
    }
  }
  EXPECT_LT(sent, flood.size());
  size_t buffered = 0;
  server_.RunIterations(3);
  ASSERT_TRUE(server_.WaitOnNetworkThread([&] {
    NetworkLockGuard lock;
    buffered = http_test::Pending()->read_buffered();
    return true;
  }));
  EXPECT_GE(buffered, kMaxHeadBytes);
  EXPECT_LE(buffered, kMaxHeadBytes + 128 * 1024);
}

TEST_F(HttpLimitsTest, ClientThatNeverReadsIsClosedOnceItsAnswersPassTheBound) {
  // The close's line tells what was queued at that moment: the server may
  // read many bursts and pass the bound within one loop iteration, between
  // two of the looks below.
  ScopedLogMask mask(kLogNetwork);
  CaptureLog log;
  // A small receive buffer: the kernel takes little of the answers on the
  // client's side.
  Client client(server_.port(), INADDR_LOOPBACK, 4096);
  const std::string request = "GET /gui/size65536 HTTP/1.1\r\n\r\n";
  const std::string burst = [&] {
    std::string requests;
    for (int i = 0; i < 16; ++i) requests += request;
    return requests;
  }();
  size_t most_queued = 0;
  bool refused = false;
  for (int round = 0; round < 2000 && !refused; ++round) {
    const ssize_t n = send(client.fd(), burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      refused = true;  // the server has closed
      break;
    }
    ASSERT_TRUE(server_.WaitOnNetworkThread([&] {
      size_t queued = 0;
      const bool any = TestServer::AnyConnection([&](HttpConnection& c) {
        queued = c.send_queued();
        return true;
      });
      most_queued = std::max(most_queued, queued);
      refused = !any && round > 0;
      return true;
    }));
  }
  EXPECT_TRUE(refused);
  ASSERT_TRUE(server_.WaitOnNetworkThread([] { return HttpConnection::ServerConnectionCount() == 0; }));
  std::optional<size_t> at_close;
  for (const std::string& line : log.Lines()) {
    const size_t end = line.find(" bytes of answers left unread");
    const size_t start = line.rfind(": ", end);
    if (end != std::string::npos && start != std::string::npos)
      at_close = std::stoul(line.substr(start + 2, end - start - 2));
  }
  ASSERT_TRUE(at_close) << "not closed for its unread answers";
  most_queued = std::max(most_queued, *at_close);
  EXPECT_GT(*at_close, kMaxUnreadOutputBytes);
  // The bound, one answer of 64 KiB and its head.
  EXPECT_LE(most_queued, kMaxUnreadOutputBytes + 65536 + 256);
  // What the kernel had taken is still there to read, then the end.
  EXPECT_TRUE(client.ReadUntilClosed().has_value());
}

TEST_F(HttpLimitsTest, PipelinedAnswersWithinTheBoundAreAllServed) {
  // Twenty-four answers of 128 KiB asked at once, 3 MiB queued together.
  Client client(server_.port());
  std::string requests;
  for (int i = 0; i < 24; ++i) requests += "GET /gui/size131072 HTTP/1.1\r\n\r\n";
  client.Send(requests);
  for (int i = 0; i < 24; ++i) {
    SCOPED_TRACE(i);
    const std::string response = client.ReadResponse();
    ASSERT_EQ(response.size(), response.find("\r\n\r\n") + 4 + 131072);
  }
}

}  // namespace
}  // namespace zuza
