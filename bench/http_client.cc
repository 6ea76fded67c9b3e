// 64 MiB bodies through the HTTP client pool on loopback (the real network
// thread, the pool's thread, the client connection's parser), sent by
// length and chunked in 1 MiB chunks, against a plain loopback socket read
// of the same reply bytes (bytes per second). The reuse counter is the
// share of requests that went out on a kept connection (one run).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "core/message_thread.h"
#include "core/run_context.h"
#include "http/http_client_response.h"
#include "http/http_connection_pool.h"
#include "http/http_request.h"
#include "net/dns_resolver.h"
#include "net/network_thread.h"
#include "platform/thread_record.h"
#include "platform/unique_fd.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"

namespace zuza {
namespace {

constexpr size_t kBodySize = size_t{64} << 20;
constexpr size_t kChunkSize = size_t{1} << 20;

std::string Reply(bool chunked) {
  const std::string chunk(kChunkSize, 'x');
  std::string reply = "HTTP/1.1 200 OK\r\n";
  if (!chunked) {
    reply += "Content-Length: " + std::to_string(kBodySize) + "\r\n\r\n";
    reply.reserve(reply.size() + kBodySize);
    for (size_t at = 0; at < kBodySize; at += kChunkSize) reply += chunk;
    return reply;
  }
  reply += "Transfer-Encoding: chunked\r\n\r\n";
  char size[16];
  snprintf(size, sizeof size, "%zx\r\n", kChunkSize);
  for (size_t at = 0; at < kBodySize; at += kChunkSize) {
    reply += size;
    reply += chunk;
    reply += "\r\n";
  }
  reply += "0\r\n\r\n";
  return reply;
}

bool SendAll(int fd, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Answers every request head on every connection with the reply, keeping
// the connection; counts the connections.
class ReplyServer {
 public:
  explicit ReplyServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = UniqueFd(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(listener_.Get(), 4) == 0 &&
        getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~ReplyServer() {
    shutdown(listener_.Get(), SHUT_RDWR);
    thread_.join();
  }
  uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  // One connection at a time: the pool keeps one per server here.
  void Serve() {
    for (;;) {
      UniqueFd connection(accept(listener_.Get(), nullptr, nullptr));
      if (!connection) return;
      ++connections_;
      std::string pending;
      char buffer[4096];
      for (;;) {
        const ssize_t n = recv(connection.Get(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
          pending.erase(0, end + 4);
          if (!SendAll(connection.Get(), reply_)) break;
        }
      }
    }
  }

  const std::string reply_;
  UniqueFd listener_;
  uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

void ThroughThePool(benchmark::State& state, bool chunked) {
  ThreadRecord core_record;
  if (!GetVavoMessageThread()->Start(&core_record, nullptr)) {
    state.SkipWithError("the core message thread did not start");
    return;
  }
  DnsResolver resolver;
  ThreadRecord network_record;
  Network_Initialize(&network_record, &resolver);
  {
    ReplyServer server(Reply(chunked));
    std::shared_ptr<RunContext> context = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
    HttpConnectionPool pool(context);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/body";
    int64_t requests = 0;
    for (auto _ : state) {
      const HttpClientResponse response = pool.SendRequest(HttpRequest(HttpRequest::kGet, url));
      ++requests;
      if (response.error != 0 || response.body.size() != kBodySize) {
        state.SkipWithError("the exchange failed");
        break;
      }
    }
    state.SetBytesProcessed(requests * static_cast<int64_t>(kBodySize));
    state.counters["reuse"] =
        requests > 0 ? static_cast<double>(requests - server.connections()) / static_cast<double>(requests) : 0;
  }
  Network_Stop(&network_record);
  GetVavoMessageThread()->Stop(&core_record);
  GetVavoMessageThread()->DropPendingMessages();
}

void BM_HttpClientByLength(benchmark::State& state) { ThroughThePool(state, false); }
BENCHMARK(BM_HttpClientByLength)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_HttpClientChunked(benchmark::State& state) { ThroughThePool(state, true); }
BENCHMARK(BM_HttpClientChunked)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// The yardstick: the same reply bytes read whole from a plain loopback
// socket by one thread.
void BM_PlainSocketRead(benchmark::State& state) {
  ReplyServer server(Reply(false));
  UniqueFd client(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(client.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  const size_t reply_size = Reply(false).size();
  std::string body(kBodySize, '\0');
  const std::string request = "GET /body HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (auto _ : state) {
    if (!SendAll(client.Get(), request)) {
      state.SkipWithError("send failed");
      return;
    }
    size_t got = 0;
    char head[4096];
    const size_t head_size = reply_size - kBodySize;
    while (got < head_size) {
      const ssize_t n = recv(client.Get(), head, head_size - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    got = 0;
    while (got < kBodySize) {
      const ssize_t n = recv(client.Get(), body.data() + got, kBodySize - got, 0);
      if (n <= 0) {
        state.SkipWithError("the server went away");
        return;
      }
      got += static_cast<size_t>(n);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBodySize));
  shutdown(client.Get(), SHUT_RDWR);
}
BENCHMARK(BM_PlainSocketRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace
}  // namespace zuza
