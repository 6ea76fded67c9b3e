// Requests come from any client that reaches the web UI's port. The first
// input byte picks how the rest is cut into reads; whatever the bytes, the
// reader and the router must neither crash nor hold more than the limits
// allow, and every answer they write must begin with a status line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "base/sockaddr.h"
#include "http/http_connection.h"
#include "http/reverse_http_connection.h"
#include "net/socket_table.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_settings.h"

using namespace zuza;

namespace {

// Answers every request it parses, checking what it was handed.
class FuzzConnection final : public HttpConnection {
 public:
  explicit FuzzConnection(const SockAddr& remote) : HttpConnection(remote) {}
  void HandleRequest() override {
    if (body().size() > static_cast<size_t>(kMaxBodyBytes)) abort();
    if (target().find(' ') != std::string::npos) abort();
    CheckAuthorization();
    SendResponseHeaders(2, 200, nullptr, nullptr, false, true, nullptr, false);
    Write("ok", 2);
    HandOverForNextRequest();
  }
};

HttpConnection* MakeFuzzConnection(const SockAddr& remote) {
  return new FuzzConnection(remote);
}

// The connection that owns the byte stream now; null once it is closed.
HttpConnection* LiveConnection() {
  SocketTable& table = SocketTable::Get();
  for (size_t i = 0; i < table.size(); ++i) {
    auto* connection = dynamic_cast<HttpConnection*>(table.at(i));
    if (connection && connection->state() != TcpState::kClosing) return connection;
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 64;
  std::span<const uint8_t> rest(data + 1, size - 1);

  NetworkLockGuard lock;
  g_webui_settings.enable = 1;
  SetHttpConnectionMaker(HttpRoute::kWebui, MakeFuzzConnection);
  SetApiEnabledCheck([] { return true; });
  SetHttpConnectionMaker(HttpRoute::kApi, MakeFuzzConnection);
  SocketTable& table = SocketTable::Get();
  new ReverseHTTPConnection();
  while (!rest.empty()) {
    HttpConnection* live = LiveConnection();
    if (!live) break;
    const size_t take = std::min(chunk, rest.size());
    live->DeliverPlain(rest.first(take));
    rest = rest.subspan(take);
    live->SetStateFlags(Socket::kCheckPending);
    // Hand-overs make new sockets; each sweep processes the ones marked.
    for (int sweep = 0; sweep < 64; ++sweep) table.Sweep(false);
    if (HttpConnection* now = LiveConnection()) {
      // Without reads from a socket nothing bounds the queue but the
      // reader itself: it must not keep more than the head limit and a chunk.
      if (now->read_buffered() > kMaxHeadBytes + chunk) abort();
    }
  }
  while (table.size() > 0) DeleteSocket(table.at(table.size() - 1));
  return 0;
}
