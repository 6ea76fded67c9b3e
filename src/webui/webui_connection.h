#pragma once
// WebuiConnection: the connection that serves the browser user interface
// under "/gui/". It checks the credentials and the address restriction,
// redirects "/" and "/gui" to "/gui/", serves the UI's files (HtmlUIStorage)
// and the page that carries the session's request token, and refuses an
// action request ("/gui/?...") whose token is missing or wrong.
//
// While no password of any kind is set the UI is open to whoever reaches
// it; a page loaded from a foreign host name (DNS rebinding) must not use
// that, so such requests need a Host that is an IP literal or "localhost".
//
// Threads: the network thread, or with the network lock held.

#include <string_view>

#include "base/sockaddr.h"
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
};

// The maker the router uses for web UI requests.
HttpConnection* MakeWebuiConnection(const SockAddr& remote);

}  // namespace zuza
