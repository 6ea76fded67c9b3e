#pragma once
// InvalidConnection: serves a request that matches no route (or a disabled
// one) by answering it as invalid, keeping the connection alive.
// Threads: those of HttpConnection.

#include "http/http_connection.h"

namespace zuza {

class InvalidConnection final : public HttpConnection {
 public:
  explicit InvalidConnection(const SockAddr& remote) : HttpConnection(remote) {}
  const char* GetClassName() const override { return "InvalidConnection"; }
  void HandleRequest() override { SendInvalidRequest(); }
};

}  // namespace zuza
