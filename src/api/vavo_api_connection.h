#pragma once
// VavoApiConnection: the connection that serves the local HTTP API ("/api"
// paths). On the network thread its gate decides whether a request may go
// on at all:
//   - "/api/v3...": only while the client API is on, the Host is an IP
//     literal or "localhost" and the path is a registered route; every
//     path but "/api/v3/token" needs the API token in the query while
//     client_api_token_auth is on.
//   - anything else: Basic credentials when the web UI has a password. With
//     no password at all only loopback peers whose Host is an IP literal or
//     "localhost" are served (GetOpenAccess, the web UI's rule too). The peer must be in webui.restrict (empty:
//     all). With webui.token_auth on, a changing request (DELETE, POST,
//     PUT, PATCH) and a version 1 request naming a "method" need the
//     session's token in the query.
// An accepted request goes to the core message thread
// (RoriDodcessApiActionMessage), where Dispatch runs it: a REST path through
// the route sets (api/api_router.h), anything else as API version 1.
//
// A REST handler may keep the request open (the event long poll); the
// connection then records the queue it waits on until the queue answers or
// the connection stops.
//
// Threads: the gate on the network thread; Dispatch on the core message
// thread with the core lock and the network lock held.

#include <cstdint>
#include <memory>
#include <string>

#include "api/vavo_api.h"
#include "base/sockaddr.h"
#include "core/message_thread.h"
#include "webui/http_session_connection.h"

namespace zuza {

namespace VavoApiEvents {
class EventDispatcher;
}

class VavoApiConnection final : public HttpSessionConnection {
 public:
  using HttpSessionConnection::HttpSessionConnection;
  // Leaves the event queue it waits on.
  ~VavoApiConnection() override;

  const char* GetClassName() const override { return "VavoApiConnection"; }
  void HandleRequest() override;
  // API requests wait for events only through an API event queue: a session
  // long poll is refused with 3.
  int StartLongPoll() override { return 3; }
  void StopLongPoll() override { StopEventWait(); }

  // Runs an accepted request and answers it, or leaves it to the handler
  // that kept it open.
  void Dispatch();
  // Builds the REST request's parameters (JSON or form body, multipart
  // fields, query), routes it and answers it. Without a route: 404 "Not
  // found." with answer_not_found, else false.
  bool HandleRestRequest(bool answer_not_found);

  // Records the queue the connection waits on, leaving the one before.
  void StartEventWait(VavoApiEvents::EventDispatcher* queue);
  // Leaves the queue's waiters when waiting.
  void StopEventWait();

 private:
  void SendReply(int status, const std::string& content_type, const std::string& body);

  VavoApiEvents::EventDispatcher* event_queue_ = nullptr;
  // The version 1 methods; built with the connection.
  VavoApi api_{&RegisterApiV1Methods};
};

// Whether the API of that version (1, 2, 3, or -1 for any) may be served:
// client_api_enabled for 3 and -1, else net.enable_api. Any thread.
bool IsApiVersionEnabled(int32_t version);

struct ApiRequestCounts {
  uint64_t v1 = 0;
  uint64_t rest = 0;
};
// The requests served since the last call (takes the network lock).
ApiRequestCounts TakeApiRequestCounts();

// How accepted requests reach the core thread: PostThreadMessage unless a
// test installs another (null restores it). Network lock.
using ApiActionPoster = int (*)(std::unique_ptr<VavoThreadMessage> message);
void SetApiActionPoster(ApiActionPoster poster);

// The maker the router uses for API requests.
HttpConnection* MakeVavoApiConnection(const SockAddr& remote);

// Makes the web server route "/api" requests to the API, while
// IsApiVersionEnabled(-1). Start-up, before the network thread runs.
void InstallApi();

}  // namespace zuza
