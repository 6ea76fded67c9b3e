#pragma once
// HttpSessionConnection: a web server connection that knows the web UI
// session of the requesting browser (the base of the web UI's and the HTTP
// API's connections). The session comes from the process's WebCache by the
// request's cookie; a new one is announced to the browser with Set-Cookie in
// the next response. A long-poll request parks the connection in its
// session until events arrive.
//
// Threads: the network thread, or with the network lock held.

#include <optional>
#include <string_view>

#include "base/sockaddr.h"
#include "http/http_connection.h"

namespace zuza {

class WebUISession;

class HttpSessionConnection : public HttpConnection {
 public:
  explicit HttpSessionConnection(const SockAddr& remote) : HttpConnection(remote) {}
  // Leaves its session's waiting list first.
  ~HttpSessionConnection() override;

  // The request parameter's value; with a repeated name the value at index.
  // None when absent, or when index is past the values.
  std::optional<std::string_view> GetParam(const char* name, size_t index = 0) const;
  // The session of the request's cookie; with create, a new one when none
  // lives (the connection's session id changes and the next response
  // carries the cookie). Records the addresses and user agent of the
  // request. Null without create when no session has the id.
  WebUISession* GetSession(bool create);
  // Parks this connection in its session (made when needed); 0, or the
  // session's refusal (506 for a guest). A subclass that waits elsewhere
  // overrides both.
  virtual int StartLongPoll();
  // Leaves the session's waiting list, when parked. Reached also when the
  // socket fails; the destructor runs only this class's own.
  virtual void StopLongPoll();
  bool waiting() const { return waiting_; }

  void OnSocketError(int code) override;

 protected:
  // A parked request holds a slot of the long-poll share.
  void set_waiting(bool waiting) {
    waiting_ = waiting;
    SetLongPoll(waiting);
  }

 private:
  bool waiting_ = false;
};

}  // namespace zuza
