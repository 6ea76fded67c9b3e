#pragma once
// ReverseHTTPConnection: the first owner of every accepted socket and of
// every kept-alive socket after a response. It only looks at the first bytes
// of the next request: with HTTPS forced it attaches the HTTPS handler to a
// TLS client hello or redirects a plain request to https://<Host>; then it
// picks the connection class from the request's first bytes and hands the
// socket, with everything buffered, to a new object of that class.
//
// Routes, in order: web UI ("GET /gui", "POST /gui", "GET /favicon.ico",
// "GET / ") while webui.enable is on; HTTP API ("GET /api" and the other
// methods' "/api/") while IsApiEnabled; anything else InvalidConnection. The
// web UI and API classes live in upper layers and are made by the makers
// they install at start-up; a route without a maker is disabled.
//
// Threads: network thread, or with the network lock held (the makers too).

#include <string_view>

#include "base/sockaddr.h"
#include "http/http_connection.h"

namespace zuza {

enum class HttpRoute { kWebui, kApi };

// Makes the connection that serves a request of the route; owned by the
// socket table like every socket.
using HttpConnectionMaker = HttpConnection* (*)(const SockAddr& remote);

// Null disables the route. Network lock.
void SetHttpConnectionMaker(HttpRoute route, HttpConnectionMaker maker);

// Whether the HTTP API is on (the client API setting or the configuration),
// asked of the check the API layer installs (null: off). Any thread.
using ApiEnabledCheck = bool (*)();
void SetApiEnabledCheck(ApiEnabledCheck check);
bool IsApiEnabled();

class ReverseHTTPConnection final : public HttpConnection {
 public:
  // Bytes buffered before anything is decided.
  static constexpr size_t kRoutePeekBytes = 16;

  ReverseHTTPConnection();

  const char* GetClassName() const override { return "ReverseHTTPConnection"; }
  // A routing connection never parses a request.
  void HandleRequest() override {}

  // The connection for the request at the head of the read queue, which now
  // owns the socket.
  HttpConnection* Route(const SockAddr& remote);

 protected:
  bool OnReadable() override;
  ReadState FailedReadState() const override { return ReadState::kRequestLine; }

 private:
  // HTTPS is forced and no handler is attached: a TLS hello gets one, a
  // plain request the redirect. True when the socket is done here.
  bool RedirectOrStartHttps(bool& wait);
};

}  // namespace zuza
