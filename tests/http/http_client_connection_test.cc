// The client connection's wire form, reply parsing, limits and timeout,
// over a stand-in stack on the test's own thread.

#include "http/http_client_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_error_codes.h"
#include "client_stand_in.h"
#include "codec/gzip.h"
#include "platform/vavo_error.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza::http_client_test {
namespace {


std::string Body(const HttpClientResponse& response) { return response.GetBodyAsString(); }

// A gzip member of "hello gzip", made with gzip -n.
const std::string kGzipHello(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x57\x48\xaf\xca\x2c\x00\x00\x19\x6a"
    "\xd2\xdf\x0a\x00\x00\x00",
    30);

using ClientConnectionTest = ClientStandInTest;

TEST_F(ClientConnectionTest, SingleExchangeWritesTheRequestLinesInOrder) {
  Outcome outcome;
  SendConnected(HttpRequest(HttpRequest::kGet, "http://u:p@127.0.0.1:8123/a?b=1"), false, outcome);
  EXPECT_EQ(stack_->written,
            "GET /a?b=1 HTTP/1.1\r\n"
            "Host: 127.0.0.1:8123\r\n"
            "Authorization: Basic dTpw\r\n"
            "User-Agent: Quorvik Zuza\r\n"
            "Accept-Encoding: gzip\r\n"
            "Connection: close\r\n"
            "\r\n");

  Outcome kept;
  HttpRequest post(HttpRequest::kPost, "http://example.org");
  post.SetBody("{}");
  SendConnected(std::move(post), true, kept);
  EXPECT_EQ(stack_->written,
            "POST / HTTP/1.1\r\n"
            "Host: example.org\r\n"
            "Content-Length: 2\r\n"
            "Content-Type: application/json\r\n"
            "User-Agent: Quorvik Zuza\r\n"
            "Accept-Encoding: gzip\r\n"
            "Connection: keep-alive\r\n"
            "\r\n{}");
}

struct ReplyCase {
  const char* name;
  int32_t method;
  std::string reply;
  bool end_after;  // the server closes after the reply
  int32_t error;
  const char* error_text;
  int32_t status;
  std::string body;
};

TEST_F(ClientConnectionTest, RepliesWholeAndByteByByte) {
  const std::vector<ReplyCase> cases = {
      {"chunked", HttpRequest::kGet, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       false, 0, "", 200, "hello"},
      {"chunk extension", HttpRequest::kGet,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na;name=v\r\n0123456789\r\n0\r\n\r\n", false, 0, "", 200,
       "0123456789"},
      {"by length", HttpRequest::kGet, "HTTP/1.1 201 Made\r\nContent-Length: 3\r\n\r\nabc", false, 0, "", 201, "abc"},
      {"LF alone", HttpRequest::kGet, "HTTP/1.0 200 OK\nContent-Length: 3\n\nabc", false, 0, "", 200, "abc"},
      {"HEAD ends at the headers", HttpRequest::kHead, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", false, 0, "",
       200, ""},
      {"204 without length", HttpRequest::kGet, "HTTP/1.1 204 No Content\r\n\r\n", false, 0, "", 204, ""},
      {"304 without length", HttpRequest::kGet, "HTTP/1.1 304 Not Modified\r\n\r\n", false, 0, "", 304, ""},
      {"no blank after the colon", HttpRequest::kGet, "HTTP/1.1 200 OK\r\nContent-Length:12\r\n\r\nto the end",
       true, 0, "", 200, "to the end"},
      {"status outside 2xx", HttpRequest::kGet, "HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\n\r\nx", false, 0,
       "", 404, "x"},
      {"gzip by length", HttpRequest::kGet,
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 30\r\n\r\n" + kGzipHello, false, 0, "", 200,
       "hello gzip"},
      {"GZIP is no encoding", HttpRequest::kGet, "HTTP/1.1 200 OK\r\nContent-Encoding: GZIP\r\nContent-Length: 2\r\n\r\nab",
       false, 0, "", 200, "ab"},
      {"second protocol", HttpRequest::kGet, "HTTP/2 200 OK\r\n\r\n", false, kClientError, "invalid http reply", 0,
       ""},
      {"no reason", HttpRequest::kGet, "HTTP/1.1 200\r\n\r\n", false, kClientError, "invalid http reply", 0, ""},
      {"Chunked", HttpRequest::kGet, "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n", false, kClientError,
       "invalid transfer encoding", 200, ""},
      {"cut after the status line", HttpRequest::kGet, "HTTP/1.1 200 OK\r\n", true, kIncompleteHeader,
       "Incomplete HTTP header", 200, ""},
      {"cut body", HttpRequest::kGet, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd", true, kIncompleteBody,
       "Incomplete HTTP response body", 200, "abcd"},
      {"cut chunked body", HttpRequest::kGet, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n",
       true, kIncompleteBody, "Incomplete HTTP response body", 200, "abc"},
      {"undecodable gzip", HttpRequest::kGet,
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\nnope", false, kClientError,
       "invalid gzip body", 200, ""},
  };
  for (const ReplyCase& c : cases) {
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bytewise ? " byte by byte" : " whole"));
      Outcome outcome;
      HttpClientConnection* connection = SendConnected(HttpRequest(c.method, "http://h/x"), true, outcome);
      if (bytewise) {
        stack_->DeliverBytewise(c.reply);
      } else {
        stack_->Deliver(c.reply);
      }
      if (c.end_after) {
        EXPECT_EQ(outcome.calls, 0);
        stack_->End();
      }
      ASSERT_EQ(outcome.calls, 1);
      EXPECT_EQ(outcome.response.error, c.error);
      EXPECT_EQ(outcome.response.error_text, c.error_text);
      EXPECT_EQ(outcome.response.status, c.status);
      EXPECT_EQ(Body(outcome.response), c.body);
      // Only a clean reply leaves a kept connection open for the next one.
      const bool kept = c.error == 0 && !c.end_after;
      EXPECT_EQ(connection->IsIdle(), kept);
      EXPECT_EQ(stack_->state() == DataPipe::State::kConnected, kept);
    }
  }
}

struct ChunkCutCase {
  const char* name;
  std::vector<std::string> reads;  // after the status and header lines
  std::string body;
};

// A chunk's data is taken from the received reads as they came: whole reads
// move into the body, a read cut by the chunk's end is split. Whatever the
// cuts, the body is the chunks' bytes in order, and what follows the reply
// on the kept connection is read from where the reply ended.
TEST_F(ClientConnectionTest, ChunkDataCutAtAnyReadComesWholeAndInOrder) {
  const std::vector<ChunkCutCase> cases = {
      {"each chunk's data a read of its own", {"5\r\n", "hello", "\r\n6\r\n", "world!", "\r\n0\r\n\r\n"},
       "helloworld!"},
      {"data in two reads", {"5\r\nhe", "llo\r\n6\r\nwor", "ld!\r\n0\r\n\r\n"}, "helloworld!"},
      {"a whole read between two cut ones", {"6\r\nw", "orl", "d!\r\n0\r\n\r\n"}, "world!"},
      {"whole reads then a cut one", {"6\r\n", "wo", "rl", "d!\r\n0", "\r\n\r\n"}, "world!"},
      {"one-byte chunks", {"1\r\n", "a", "\r\n1\r\n", "b", "\r\n", "1\r\n", "c", "\r\n0\r\n\r\n"}, "abc"},
  };
  for (const ChunkCutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome;
    HttpClientConnection* connection = SendConnected(HttpRequest(HttpRequest::kGet, "http://h/1"), true, outcome);
    stack_->Deliver("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    for (const std::string& read : c.reads) stack_->Deliver(read);
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.response.error, 0);
    EXPECT_EQ(Body(outcome.response), c.body);
    ASSERT_TRUE(connection->IsIdle());

    Outcome next;
    connection->SendRequest(HttpRequest(HttpRequest::kGet, "http://h/2"), [&next](HttpClientConnection* done) {
      ++next.calls;
      next.response = done->response();
    });
    stack_->Deliver("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext");
    ASSERT_EQ(next.calls, 1);
    EXPECT_EQ(next.response.error, 0);
    EXPECT_EQ(Body(next.response), "next");
    EXPECT_TRUE(connection->IsIdle());
  }
}

TEST_F(ClientConnectionTest, HeadersAreKeptInOrderAndReadIgnoringCase) {
  Outcome outcome;
  SendConnected(HttpRequest(HttpRequest::kGet, "http://h/"), false, outcome);
  stack_->Deliver(
      "HTTP/1.1 200 OK\r\nETag: one\r\netag: two\r\nConnection: Close\r\nbad line\r\nX:  \r\nContent-Length: 0\r\n\r\n");
  ASSERT_EQ(outcome.calls, 1);
  const auto& headers = outcome.response.headers;
  ASSERT_EQ(headers.size(), 5u);
  EXPECT_EQ(headers[0], std::make_pair(std::string("ETag"), std::string("one")));
  EXPECT_EQ(headers[2], std::make_pair(std::string("Connection"), std::string("Close")));
  // Of two blanks after the colon the last one is the value.
  EXPECT_EQ(headers[3], std::make_pair(std::string("X"), std::string(" ")));
  EXPECT_EQ(outcome.response.GetHeader("ETAG"), "one");
  EXPECT_EQ(outcome.response.content_length, 0);
}

TEST_F(ClientConnectionTest, KeptConnectionCarriesTheNextRequestAndRefusesStrayBytes) {
  Outcome first;
  HttpClientConnection* connection = SendConnected(HttpRequest(HttpRequest::kGet, "http://h/1"), true, first);
  stack_->Deliver("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nA");
  ASSERT_EQ(first.calls, 1);
  ASSERT_TRUE(connection->IsIdle());

  Outcome second;
  stack_->written.clear();
  connection->SendRequest(HttpRequest(HttpRequest::kGet, "http://h/2"), [&](HttpClientConnection* done) {
    ++second.calls;
    second.response = done->response();
  });
  EXPECT_TRUE(stack_->written.starts_with("GET /2 HTTP/1.1\r\n"));
  // A reply with bytes after it: delivered, then the stray bytes fail the
  // idle connection without a second call.
  stack_->Deliver("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nBjunk");
  ASSERT_EQ(second.calls, 1);
  EXPECT_EQ(second.response.error, 0);
  EXPECT_EQ(Body(second.response), "B");
  EXPECT_FALSE(connection->IsIdle());
  EXPECT_EQ(connection->phase(), HttpClientConnection::Phase::kFailed);
  EXPECT_EQ(stack_->closed_with.message, "unexpected data");
}

TEST_F(ClientConnectionTest, SendingDuringAnExchangeDoesNothing) {
  Outcome outcome;
  HttpClientConnection* connection = SendConnected(HttpRequest(HttpRequest::kGet, "http://h/1"), true, outcome);
  stack_->Deliver("HTTP/1.1 200 OK\r\n");
  ASSERT_EQ(connection->phase(), HttpClientConnection::Phase::kHeaders);
  const std::string written = stack_->written;
  bool called = false;
  connection->SendRequest(HttpRequest(HttpRequest::kGet, "http://h/2"), [&](HttpClientConnection*) { called = true; });
  EXPECT_EQ(stack_->written, written);
  stack_->Deliver("Content-Length: 0\r\n\r\n");
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_FALSE(called);
}

TEST_F(ClientConnectionTest, CloseDropsTheCallbackAndAbortCallsItOnce) {
  Outcome closed;
  HttpClientConnection* connection = SendConnected(HttpRequest(HttpRequest::kGet, "http://h/"), true, closed);
  connection->Close();
  stack_->End();
  EXPECT_EQ(closed.calls, 0);
  EXPECT_EQ(stack_->state(), DataPipe::State::kClosed);

  Outcome aborted;
  connection = SendConnected(HttpRequest(HttpRequest::kGet, "http://h/"), true, aborted);
  connection->Abort();
  stack_->End();
  ASSERT_EQ(aborted.calls, 1);
  EXPECT_EQ(aborted.response.error, static_cast<int32_t>(VAVO_ERROR::SE_NET_RESTART));
  EXPECT_EQ(aborted.response.error_text, "aborted");
}

struct TimeoutCase {
  const char* name;
  std::vector<std::string> pieces;  // one per second
  bool times_out;
};

TEST_F(ClientConnectionTest, TimeoutCountsFromTheRequestAndRestartsWithBodyBytes) {
  SetTimeout(2);
  const std::vector<TimeoutCase> cases = {
      {"silent server", {"", ""}, true},
      // The status line and the headers must all come within one interval.
      {"slow headers", {"HTTP/1.1 200 OK\r\n", "Content-Length: 3\r\n"}, true},
      {"body bytes re-arm it", {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\na", "b", "c", "d"}, false},
      {"chunks re-arm it",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n", "1\r\nb\r\n", "0\r\n", "\r\n"},
       false},
  };
  for (const TimeoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome;
    HttpClientConnection* connection = SendConnected(HttpRequest(HttpRequest::kGet, "http://h/"), true, outcome);
    Advance(1);
    for (const std::string& piece : c.pieces) {
      if (!piece.empty()) stack_->Deliver(piece);
      Advance(1);
    }
    ASSERT_EQ(outcome.calls, 1);
    if (c.times_out) {
      EXPECT_EQ(outcome.response.error, kClientError);
      EXPECT_EQ(outcome.response.error_text, "timeout");
      // Raised on the stack first, so the layers below see the timeout.
      EXPECT_EQ(stack_->first_error.code, VAVO_ERROR::SE_NET_TIMEOUT);
    } else {
      EXPECT_EQ(outcome.response.error, 0);
      EXPECT_TRUE(connection->IsIdle());
      // An idle kept connection has no timer running.
      Advance(10);
      EXPECT_EQ(outcome.calls, 1);
      EXPECT_TRUE(connection->IsIdle());
    }
  }
}

struct DeadlineCase {
  const char* name;
  bool deadline;  // 10 s and a second per 100 bytes
  size_t request_body;
  std::string head;   // the reply's start, at once
  size_t per_second;  // then this many bytes every second
  size_t seconds;     // for this many seconds
  bool close_after;   // the server then ends a reply without a length
  uint64_t cut_at;    // the second the deadline ends the exchange; 0: it completes
};

TEST_F(ClientConnectionTest, DeadlineCutsAReplyThatTricklesInWhateverItsLength) {
  // Bytes come every second, so the idle timeout never falls due.
  SetTimeout(5);
  const std::string by_length = "HTTP/1.1 200 OK\r\nContent-Length: ";
  const std::vector<DeadlineCase> cases = {
      {"trickle", true, 0, by_length + "100\r\n\r\n", 1, 40, false, 11},
      {"at the minimum rate", true, 0, by_length + "2000\r\n\r\n", 100, 20, false, 0},
      {"the request's body has its time", true, 1000, by_length + "100\r\n\r\n", 1, 40, false, 21},
      {"a chunk has the time it announces", true, 0,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n", 1, 40, false, 30},
      {"to the end: a trickle", true, 0, "HTTP/1.1 200 OK\r\n\r\n", 1, 40, true, 11},
      {"to the end: what came has its time", true, 0, "HTTP/1.1 200 OK\r\n\r\n", 200, 40, true, 0},
      {"no deadline", false, 0, by_length + "40\r\n\r\n", 1, 40, false, 0},
  };
  for (const DeadlineCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request(HttpRequest::kPut, "http://h/");
    if (c.request_body > 0) {
      const std::string body(c.request_body, 'q');
      request.SetBody(ByteVector(body.data(), body.size()), kHttpContentOctetStream);
    }
    if (c.deadline) request.SetDeadline(ExchangeDeadline{10, 100});
    Outcome outcome;
    SendConnected(std::move(request), false, outcome);
    stack_->Deliver(c.head);
    uint64_t ended_at = 0;
    for (uint64_t second = 1; second <= c.seconds && ended_at == 0; ++second) {
      Advance(1);
      if (outcome.calls > 0) {
        ended_at = second;
        break;
      }
      stack_->Deliver(std::string(c.per_second, 'b'));
    }
    if (c.cut_at != 0) {
      EXPECT_EQ(ended_at, c.cut_at);
      ASSERT_EQ(outcome.calls, 1);
      EXPECT_EQ(outcome.response.error, kClientError);
      EXPECT_EQ(outcome.response.error_text, "deadline passed");
      EXPECT_EQ(stack_->first_error.code, VAVO_ERROR::SE_NET_TIMEOUT);
      continue;
    }
    EXPECT_EQ(ended_at, 0u);
    if (c.close_after) stack_->End();
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.response.error, 0) << outcome.response.error_text;
    EXPECT_EQ(outcome.response.body.size(), c.per_second * c.seconds);
  }
}

struct LimitCase {
  const char* name;
  std::string head;  // sent first
  char filler;       // then pieces of this byte until the exchange ends
  const char* error_text;
  std::string piece = std::string();  // sent instead of the filler's pieces
};

TEST_F(ClientConnectionTest, OversizedRepliesFailWithBoundedMemory) {
  const std::string status = "HTTP/1.1 200 OK\r\n";
  const std::string header_line = "X-Filler: " + std::string(1000, 'v') + "\r\n";
  std::string many_headers;
  while (many_headers.size() <= HttpClientConnection::kMaxHeaderBytes) many_headers += header_line;
  const std::vector<LimitCase> cases = {
      {"status line", "", 'H', "invalid http reply"},
      {"header line", status + "X-Long: ", 'v', "invalid http reply"},
      {"header block", status + many_headers, 'x', "invalid http reply"},
      {"chunk size above 2^31", status + "Transfer-Encoding: chunked\r\n\r\n80000001\r\n", '\0',
       "invalid chunk size"},
      {"nine hex digits", status + "Transfer-Encoding: chunked\r\n\r\n000000001\r\n", '\0', "invalid chunk size"},
      {"chunk size line", status + "Transfer-Encoding: chunked\r\n\r\n", '0', "invalid http reply"},
      {"announced length",
       status + "Content-Length: " + std::to_string(HttpClientConnection::kMaxBodyBytes + 1) + "\r\n\r\n", '\0',
       "response too large"},
      {"negative length", status + "Content-Length: -5\r\n\r\n", '\0', "response too large"},
      {"chunks in sum", status + "Transfer-Encoding: chunked\r\n\r\n", '\0', "response too large",
       "100000\r\n" + std::string(1 << 20, 'b') + "\r\n"},
      {"streamed body", status + "\r\n", 'b', "response too large"},
  };
  const size_t piece_size = 1 << 20;
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome;
    HttpClientConnection* connection = SendConnected(HttpRequest(HttpRequest::kGet, "http://h/"), true, outcome);
    stack_->Deliver(c.head);
    const std::string piece = c.piece.empty() ? std::string(piece_size, c.filler) : c.piece;
    uint64_t sent = 0;
    // Well past every limit: the exchange must end long before.
    while (outcome.calls == 0 && sent < 2 * HttpClientConnection::kMaxBodyBytes) {
      stack_->Deliver(piece);
      sent += piece.size();
    }
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.response.error, kClientError);
    EXPECT_EQ(outcome.response.error_text, c.error_text);
    EXPECT_LE(sent, HttpClientConnection::kMaxBodyBytes + 2 * piece_size);
    EXPECT_FALSE(connection->IsIdle());
    EXPECT_EQ(stack_->state(), DataPipe::State::kClosed);
    // The limit of a line holds when it comes byte by byte too.
    if (c.filler == 'H' || c.filler == 'v') {
      Outcome bytewise;
      SendConnected(HttpRequest(HttpRequest::kGet, "http://h/"), true, bytewise);
      stack_->Deliver(c.head);
      size_t bytes = 0;
      for (; bytewise.calls == 0 && bytes < 4 * HttpClientConnection::kMaxLineBytes; ++bytes) {
        stack_->Deliver(std::string(1, c.filler));
      }
      ASSERT_EQ(bytewise.calls, 1);
      EXPECT_EQ(bytewise.response.error_text, c.error_text);
      EXPECT_LE(bytes, HttpClientConnection::kMaxLineBytes + 2);
    }
  }
}

TEST_F(ClientConnectionTest, LinesUpToTheLimitPass) {
  Outcome outcome;
  SendConnected(HttpRequest(HttpRequest::kGet, "http://h/"), true, outcome);
  const std::string value(HttpClientConnection::kMaxLineBytes - 3, 'v');
  stack_->Deliver("HTTP/1.1 200 OK\r\nX: " + value + "\r\nContent-Length: 0\r\n\r\n");
  ASSERT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.response.error, 0);
  EXPECT_EQ(outcome.response.GetHeader("x"), value);
}

TEST_F(ClientConnectionTest, LogShowsNoCredentialCookieOrToken) {
  ScopedLogMask mask(0x1);
  CaptureLog log;
  Outcome outcome;
  HttpRequest request(HttpRequest::kGet, "https://user:hunter2@h/p?access_token=tok1&Signature=sig1&plain=seen");
  request.SetHeader("Cookie", "session=cookie1");
  request.SetHeader("X-Api-Key", "key1");
  request.SetHeader("Proxy-Authorization", "Basic cHJveHk=");
  SendConnected(std::move(request), false, outcome);
  stack_->Deliver(
      "HTTP/1.1 200 OK\r\nSet-Cookie: id=cookie2\r\nX-Secret-Thing: sec1\r\nETag: visible\r\nContent-Length: 0\r\n\r\n");
  ASSERT_EQ(outcome.calls, 1);
  // The wire is unchanged.
  EXPECT_NE(stack_->written.find("access_token=tok1"), std::string::npos);
  EXPECT_NE(stack_->written.find("Cookie: session=cookie1"), std::string::npos);

  std::string all;
  for (const std::string& line : log.Lines()) all += line + "\n";
  for (const char* secret : {"hunter2", "dXNlcjpodW50ZXIy", "tok1", "sig1", "cookie1", "key1", "cHJveHk=",
                             "cookie2", "sec1"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
  }
  EXPECT_NE(all.find("[credentials]@h"), std::string::npos) << all;
  EXPECT_NE(all.find("plain=seen"), std::string::npos) << all;
  EXPECT_NE(all.find("RESP_HEADER: ETag = \"visible\""), std::string::npos) << all;
  EXPECT_NE(all.find("[redacted]"), std::string::npos) << all;
}

}  // namespace
}  // namespace zuza::http_client_test
