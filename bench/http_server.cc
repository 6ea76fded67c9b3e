// Keep-alive requests per second to the web server on loopback (each request
// routed, parsed, answered and handed back to a fresh routing connection on
// the real network thread), against a plain loopback echo thread that
// answers the same request bytes with the same response (requests per
// second, items_per_second).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <thread>

#include "base/sockaddr.h"
#include "http/http_connection.h"
#include "http/http_listen_connection.h"
#include "http/reverse_http_connection.h"
#include "net/network_thread.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_settings.h"
#include "platform/thread_record.h"
#include "platform/unique_fd.h"

namespace zuza {
namespace {

constexpr char kRequest[] = "GET /gui/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\n\r\n";
constexpr char kResponse[] =
    "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok";

class PingConnection final : public HttpConnection {
 public:
  explicit PingConnection(const SockAddr& remote) : HttpConnection(remote) {}
  void HandleRequest() override {
    SendResponseHeaders(2, 200, "text/plain", nullptr, false, true, nullptr, false);
    Write("ok", 2);
    HandOverForNextRequest();
  }
};

HttpConnection* MakePing(const SockAddr& remote) {
  return new PingConnection(remote);
}

UniqueFd Connect(uint16_t port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM, 0));
  int on = 1;
  setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  return fd;
}

// Sends the request and reads the whole fixed-size response; false on failure.
bool RoundTrip(int fd) {
  if (send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kRequest - 1)) {
    return false;
  }
  char buffer[sizeof kResponse];
  size_t got = 0;
  while (got < sizeof kResponse - 1) {
    const ssize_t n = recv(fd, buffer + got, sizeof kResponse - 1 - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

void RunClient(benchmark::State& state, uint16_t port) {
  UniqueFd client = Connect(port);
  if (!client) {
    state.SkipWithError("connect failed");
    return;
  }
  for (auto _ : state) {
    if (!RoundTrip(client.Get())) {
      state.SkipWithError("round trip failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_HttpServerKeepAlive(benchmark::State& state) {
  ThreadRecord record;
  g_webui_settings.enable = 1;
  Network_Initialize(&record, nullptr);
  uint16_t port = 0;
  {
    NetworkLockGuard lock;
    SetHttpConnectionMaker(HttpRoute::kWebui, MakePing);
    SockAddr address;
    address.SetIPv4(INADDR_LOOPBACK, 0);
    if (HttpListenConnection* listener = CreateListenSocket(address))
      port = static_cast<uint16_t>(listener->GetLocalPort());
  }
  if (port != 0) {
    RunClient(state, port);
  } else {
    state.SkipWithError("listen failed");
  }
  Network_Stop(&record);
  NetworkLockGuard lock;
  SetHttpConnectionMaker(HttpRoute::kWebui, nullptr);
}
BENCHMARK(BM_HttpServerKeepAlive)->UseRealTime();

// The yardstick: a thread that reads each request whole and writes the
// response, over the same loopback TCP.
void BM_LoopbackSocketEcho(benchmark::State& state) {
  UniqueFd listener(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.Get(), 1) != 0 ||
      getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    state.SkipWithError("listen failed");
    return;
  }
  std::thread server([&] {
    UniqueFd connection(accept(listener.Get(), nullptr, nullptr));
    int on = 1;
    setsockopt(connection.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(connection.Get(), buffer, sizeof buffer, 0);
      if (n <= 0) return;
      pending.append(buffer, static_cast<size_t>(n));
      size_t end;
      while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
        pending.erase(0, end + 4);
        if (send(connection.Get(), kResponse, sizeof kResponse - 1, MSG_NOSIGNAL) <= 0) return;
      }
    }
  });
  RunClient(state, ntohs(address.sin_port));
  // The client's close ends the server thread.
  shutdown(listener.Get(), SHUT_RDWR);
  server.join();
}
BENCHMARK(BM_LoopbackSocketEcho)->UseRealTime();

}  // namespace
}  // namespace zuza
