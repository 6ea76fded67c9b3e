#pragma once
// The web server on a loopback port for tests: the network thread running on
// a fake clock, a listener on 127.0.0.1, and test connections installed as
// the makers of the web UI and API routes. A test connection records each
// request it parses and answers by its target:
//   /gui/auth        200 "yes" when CheckAuthorization passes, else 401
//   /gui/later       nothing yet: the answer is pending until AnswerPending
//   /gui/poll        parked as a long poll (Parked()) until answered or
//                    dropped by the server
//   /gui/size<N>     200 with a body of N bytes
//   /gui/reply<N>    an HttpServerReply with status N and body "reply body"
//   anything else    200 with the body "seen <route>"
// A raw blocking client reads the answers; it may connect from another
// loopback address (127.0.0.2 stands for another host).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/sockaddr.h"
#include "codec/benc_dict.h"
#include "http/credential_throttle.h"
#include "http/http_connection.h"
#include "http/http_listen_connection.h"
#include "http/http_server_reply.h"
#include "http/reverse_http_connection.h"
#include "net/network_thread.h"
#include "net/socket.h"
#include "net/socket_table.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_config_switches.h"
#include "netconfig/webui_settings.h"
#include "platform/monotonic_clock.h"
#include "platform/thread_record.h"
#include "platform/unique_fd.h"
#include "support/fake_clock.h"

namespace zuza::http_test {

struct SeenRequest {
  std::string route;
  HttpConnection::Method method = HttpConnection::Method::kGet;
  std::string target;
  std::string params_json;
  std::string body;
  std::string content_type;
  std::string user_agent;
  std::string session_id;
  bool close = false;
};

// What the test connections saw; any thread.
class SeenLog {
 public:
  void Add(SeenRequest request) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(request));
  }
  std::vector<SeenRequest> Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<SeenRequest> requests_;
};

inline SeenLog& Seen() {
  static auto* log = new SeenLog();
  return *log;
}

// The connection whose answer is pending (network lock); it holds a
// reference until answered.
inline HttpConnection*& Pending() {
  static HttpConnection* pending = nullptr;
  return pending;
}

class TestConnection;

// The parked long polls, oldest first (network lock); each holds a
// reference until answered or dropped.
inline std::vector<TestConnection*>& Parked() {
  static auto* parked = new std::vector<TestConnection*>();
  return *parked;
}

class TestConnection : public HttpConnection {
 public:
  TestConnection(const SockAddr& remote, std::string route)
      : HttpConnection(remote), route_(std::move(route)) {}

  void HandleRequest() override {
    SeenRequest seen;
    seen.route = route_;
    seen.method = method();
    seen.target = target();
    seen.params_json = params().ToJson();
    seen.body.assign(body().begin(), body().end());
    seen.content_type = content_type();
    seen.user_agent = user_agent().value_or("");
    seen.session_id = session_empty() ? "" : std::string(session_id().text());
    seen.close = close_after_response();
    Seen().Add(seen);

    if (target() == "/gui/auth") {
      const bool ok = CheckAuthorization() == 1;
      Answer(ok ? 200 : 401, ok ? "yes" : "");
    } else if (target() == "/gui/later") {
      set_read_state(ReadState::kAnswerPending);
      AddRef();
      Pending() = this;
    } else if (target() == "/gui/poll") {
      set_read_state(ReadState::kAnswerPending);
      AddRef();
      Parked().push_back(this);
      SetLongPoll(true);
    } else if (target().starts_with("/gui/size")) {
      Answer(200, std::string(std::stoul(target().substr(9)), 's'));
    } else if (target().starts_with("/gui/reply")) {
      HttpServerReply reply;
      reply.Attach(this, "X-After: 1\r\n");
      reply.SetStatus(static_cast<uint32_t>(std::stoul(target().substr(10))));
      reply.SetHeadersAfterStatus("X-First: 1\r\n");
      reply.SetBody("reply body");
      reply.Send(true);
      HandOverForNextRequest();
    } else {
      Answer(200, "seen " + route_);
    }
  }

  void Answer(int status, const std::string& text) {
    SendResponseHeaders(static_cast<int64_t>(text.size()), status, "text/plain", nullptr, false, true,
                        nullptr, false);
    Write(text.data(), text.size());
    HandOverForNextRequest();
  }

  // A parked poll leaves the list when its socket fails, as a web UI
  // session's would.
  void OnSocketError(int) override { Unpark(); }

  // Answers a parked poll (network lock).
  void AnswerPoll() {
    Answer(200, "seen " + route_);
    Unpark();
  }

  // Drops a parked poll unanswered, leaving its reference (network lock).
  void Unpark() {
    auto found = std::find(Parked().begin(), Parked().end(), this);
    if (found == Parked().end()) return;
    Parked().erase(found);
    SetLongPoll(false);
    ReleaseRef();
  }

 private:
  bool session_empty() const { return session_id().empty(); }

  std::string route_;
};

inline HttpConnection* MakeWebui(const SockAddr& remote) {
  return new TestConnection(remote, "webui");
}
inline HttpConnection* MakeApi(const SockAddr& remote) {
  return new TestConnection(remote, "api");
}

// 127.0.0.2: another host, as the server sees it.
inline constexpr uint32_t kOtherHost = INADDR_LOOPBACK + 1;

// A blocking loopback client; reads give up after 20 s (a hang, not timing).
// It connects from the source address (host order), with a receive buffer
// of that many bytes when one is given.
class Client {
 public:
  // From the source address (INADDR_ANY or INADDR_LOOPBACK: the kernel's
  // choice) to the server's at `to`; host-order IPv4 numbers.
  explicit Client(uint16_t port, uint32_t source = INADDR_LOOPBACK, int receive_buffer = 0,
                  uint32_t to = INADDR_LOOPBACK) {
    fd_.Reset(socket(AF_INET, SOCK_STREAM, 0));
    timeval limit{20, 0};
    setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Bounds the connect too.
    setsockopt(fd_.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (receive_buffer > 0)
      setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (source != INADDR_LOOPBACK && source != INADDR_ANY) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = htonl(source);
      EXPECT_EQ(bind(fd_.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << errno;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(to);
    EXPECT_EQ(connect(fd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }

  void Send(std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = send(fd_.Get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        ADD_FAILURE() << "send failed: " << errno;
        return;
      }
      sent += static_cast<size_t>(n);
    }
  }

  // One response: the head, then Content-Length bytes of body. Empty when
  // the connection ends first.
  std::string ReadResponse() {
    for (;;) {
      const size_t head_end = buffer_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        size_t length = 0;
        const size_t field = buffer_.find("Content-Length: ");
        if (field != std::string::npos && field < head_end) length = std::stoul(buffer_.substr(field + 16));
        const size_t total = head_end + 4 + length;
        if (buffer_.size() >= total) {
          std::string response = buffer_.substr(0, total);
          buffer_.erase(0, total);
          return response;
        }
      }
      if (!Receive()) return std::string();
    }
  }

  // Everything until the server closes; nullopt when it does not.
  std::optional<std::string> ReadUntilClosed() {
    while (Receive()) {
    }
    if (!closed_) return std::nullopt;
    return std::exchange(buffer_, std::string());
  }

  // Whether some answer has begun to arrive, without waiting.
  bool HasBytes() {
    if (!buffer_.empty()) return true;
    char byte;
    return recv(fd_.Get(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) > 0;
  }

  // Whether the server has closed, without waiting.
  bool ClosedNow() {
    char byte;
    const ssize_t n = recv(fd_.Get(), &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

  int fd() const { return fd_.Get(); }

 private:
  bool Receive() {
    char chunk[65536];
    const ssize_t n = recv(fd_.Get(), chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer_.append(chunk, static_cast<size_t>(n));
      return true;
    }
    closed_ = n == 0 || errno == ECONNRESET;
    return false;
  }

  UniqueFd fd_;
  std::string buffer_;
  bool closed_ = false;
};

// A socket with work the network loop finds only by looking again (a
// throttled transfer, say): while it lives the loop is busy and waits its
// short timeout, which a wake-up that is not forced leaves alone.
class BusyLoopSocket final : public Socket {
 public:
  void OnEvent(uint32_t /*readiness*/) override {}
  uint32_t GetEventMask() override { return kWantErrors; }
  bool NeedsPromptVisit() const override { return true; }
};

// The server: network thread on a fake clock, a listener (on 127.0.0.1
// unless said otherwise), the test makers, the web UI on, no address
// throttled. Settings it touches are put back by the destructor.
class TestServer {
 public:
  // listen: the listener's host-order IPv4 address.
  explicit TestServer(uint32_t listen = INADDR_LOOPBACK) {
    g_webui_settings.enable = 1;
    g_webui_settings.listen.Set(std::string("0.0.0.0:8888"));
    Seen().Clear();
    Network_Initialize(&record_, nullptr);
    NetworkLockGuard lock;
    SetHttpConnectionMaker(HttpRoute::kWebui, MakeWebui);
    SetHttpConnectionMaker(HttpRoute::kApi, MakeApi);
    // Failures of an earlier test, on a clock of its own, are not this one's.
    CredentialThrottle::Get().Clear();
    SockAddr address;
    address.SetIPv4(listen, 0);
    listener_ = CreateListenSocket(address);
    EXPECT_NE(listener_, nullptr);
    port_ = static_cast<uint16_t>(listener_ ? listener_->GetLocalPort() : 0);
  }

  ~TestServer() {
    {
      NetworkLockGuard lock;
      if (HttpConnection* pending = Pending()) {
        pending->ReleaseRef();
        Pending() = nullptr;
      }
      while (!Parked().empty()) Parked().front()->Unpark();
      SetHttpConnectionMaker(HttpRoute::kWebui, nullptr);
      SetHttpConnectionMaker(HttpRoute::kApi, nullptr);
    }
    Network_Stop(&record_);
    g_webui_settings.enable = 0;
    g_webui_settings.listen.Set(std::nullopt);
    g_webui_settings.username.Set(std::nullopt);
    g_webui_settings.hashword.Set(ByteVector());
    g_webui_settings.salt.Set(std::nullopt);
    SetWebUIListenerConfig({});
    SetApiEnabledCheck(nullptr);
  }

  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  uint16_t port() const { return port_; }
  FakeClock& clock() { return clock_; }

  // Runs the check on the network thread once per loop iteration until it
  // holds; false after a bounded number of iterations.
  bool WaitOnNetworkThread(const std::function<bool()>& check) {
    for (int iteration = 0; iteration < 2000; ++iteration) {
      std::promise<bool> result;
      if (!Network_PostTask([&] { result.set_value(check()); })) return false;
      if (result.get_future().get()) return true;
    }
    return false;
  }

  // Lets the network loop run a few iterations (timers are looked at once per
  // iteration).
  void RunIterations(int count) {
    for (int i = 0; i < count; ++i) WaitOnNetworkThread([] { return true; });
  }

  // Some server connection that holds buffered bytes, on the network thread.
  static bool AnyConnection(const std::function<bool(HttpConnection&)>& test) {
    SocketTable& table = SocketTable::Get();
    for (size_t i = 0; i < table.size(); ++i) {
      auto* connection = dynamic_cast<HttpConnection*>(table.at(i));
      if (connection && connection->state() != TcpState::kClosing && test(*connection)) return true;
    }
    return false;
  }

  void AdvanceSeconds(uint64_t seconds) {
    clock_.AdvanceSeconds(seconds);
    Network_Wakeup(true);
    RunIterations(3);
  }

  // Keeps the network loop busy until the server stops (which deletes the
  // socket that does it).
  void KeepLoopBusy() {
    EXPECT_TRUE(WaitOnNetworkThread([] {
      new BusyLoopSocket();
      return true;
    }));
    // The loop has looked at the socket: busy from here on.
    RunIterations(2);
  }

  // A second of the fake clock that no wake-up has recorded yet (the clock
  // moves on by one when needed): the next wake-up that takes effect
  // records it.
  int64_t FreshWakeupSecond() {
    if (GetMonotonicSeconds() == Network_GetLastWakeupRequest()) clock_.AdvanceSeconds(1);
    return GetMonotonicSeconds();
  }

 private:
  FakeClock clock_;
  ThreadRecord record_;
  HttpListenConnection* listener_ = nullptr;
  uint16_t port_ = 0;
};

// The default answer of a web UI test connection.
inline constexpr char kServed[] =
    "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 10\r\nContent-Type: text/plain\r\n\r\nseen "
    "webui";

inline std::string InvalidRequestResponse(bool keep_alive) {
  return std::string("HTTP/1.1 400 ERROR\r\nConnection: ") + (keep_alive ? "keep-alive" : "close") +
         "\r\nContent-Length: 17\r\nContent-Type: text/html\r\n\r\n\r\ninvalid request";
}

}  // namespace zuza::http_test
