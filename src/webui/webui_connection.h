#pragma once
// WebuiConnection: the connection that serves the browser user interface
// under "/gui/". It checks the credentials and the address restriction,
// redirects "/" and "/gui" to "/gui/", serves the UI's files (HtmlUIStorage)
// and the page that carries the session's request token. An action request
// ("/gui/?...") whose token passes goes to the core message thread as a
// RoriDodcessWebuiActionMessage, which answers it; one whose token is
// missing or wrong is refused.
//
// While no password of any kind is set the UI, its token page and its
// actions (the first-run screen that sets the password among them) answer
// this machine only (GetOpenAccess): any other peer is asked for
// credentials it cannot have, and the log says why once per listening port.
//
// Threads: the network thread, or with the network lock held.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/sockaddr.h"
#include "core/message_thread.h"
#include "webui/http_session_connection.h"

namespace zuza {

class WebuiConnection final : public HttpSessionConnection {
 public:
  using HttpSessionConnection::HttpSessionConnection;

  void HandleRequest() override;
  const char* GetClassName() const override { return "WebuiConnection"; }

 private:
  // False when the answer comes later.
  bool ServeGuiPath(std::string_view rest);
  void ServeFile(std::string_view name);
  void SendTokenPage();
  void Redirect(const char* location);
  // Logs, once per listening port, why a peer other than this machine is
  // refused while no password is set.
  void ExplainLoopbackOnly();
};

// How action requests reach the core thread: PostThreadMessage unless a test
// installs another (null restores it). Network lock.
using WebuiActionPoster = int (*)(std::unique_ptr<VavoThreadMessage> message);
void SetWebuiActionPoster(WebuiActionPoster poster);

// An IP literal or "localhost", with or without a port: a Host a page from a
// foreign name (DNS rebinding) cannot send.
bool IsLocalHostName(const std::optional<std::string>& host);

// Who may use the web UI and the API while no password guards them
// (WebuiPasswordConfigured): a loopback peer (127.0.0.1 or ::1) that sends a
// Host a page of a foreign name cannot (IsLocalHostName).
enum class OpenAccess { kGranted, kNotLoopback, kForeignHost };
OpenAccess GetOpenAccess(const SockAddr& peer, const std::optional<std::string>& host);

// The maker the router uses for web UI requests.
HttpConnection* MakeWebuiConnection(const SockAddr& remote);

}  // namespace zuza
