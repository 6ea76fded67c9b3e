#include "webui/webui_connection.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/address_match.h"
#include "base/bytevector.h"
#include "base/log.h"
#include "base/mime_type.h"
#include "http/header_text.h"
#include "http/webui_credentials.h"
#include "manager/vavo_manager.h"
#include "netconfig/webui_settings.h"
#include "webui/html_ui_storage.h"
#include "webui/rori_dodcess_webui_action_message.h"
#include "webui/web_cache.h"

namespace zuza {

namespace {

// Network lock.
WebuiActionPoster g_action_poster = &PostThreadMessage;
// The listening port whose refusals of other machines the log has
// explained; network lock.
int g_explained_port = -1;

}  // namespace

bool IsLocalHostName(const std::optional<std::string>& host) {
  if (!host) return false;
  const HostPort parts = ParseHostPort(*host);
  if (TextEqualsNoCase(parts.host, "localhost")) return true;
  bool ok = false;
  SockAddr::Parse(parts.host.c_str(), &ok);
  return ok;
}

OpenAccess GetOpenAccess(const SockAddr& peer, const std::optional<std::string>& host) {
  if (!peer.IsLoopback()) return OpenAccess::kNotLoopback;
  return IsLocalHostName(host) ? OpenAccess::kGranted : OpenAccess::kForeignHost;
}

void SetWebuiActionPoster(WebuiActionPoster poster) { g_action_poster = poster ? poster : &PostThreadMessage; }

void WebuiConnection::HandleRequest() {
  const bool password = WebuiPasswordConfigured();
  const OpenAccess access = password ? OpenAccess::kGranted : GetOpenAccess(remote_address(), host());
  const bool authorized = password ? CheckAuthorization() == 1 : access != OpenAccess::kNotLoopback;
  if (g_webui_settings.enable.load() == 0) {
    SendInvalidRequest();
    return;
  }
  const std::string& path = target();
  if (path.starts_with("/gui/")) {
    const std::optional<std::string> restrict = g_webui_settings.restrict.Get();
    if (restrict && !restrict->empty() && !IsAddressInList(remote_address(), *restrict)) {
      SendInvalidRequest();
      return;
    }
    if (!authorized) {
      if (!password) ExplainLoopbackOnly();
      set_close_after_response(true);
      SendResponseHeaders(0, 401, nullptr, nullptr, true, false, nullptr, /*ask_credentials=*/true);
      HandOverForNextRequest();
      return;
    }
    if (access == OpenAccess::kForeignHost) {
      SendInvalidRequest();
      return;
    }
    if (ServeGuiPath(std::string_view(path).substr(5))) {
      HandOverForNextRequest();
    } else {
      set_read_state(ReadState::kAnswerPending);
    }
    return;
  }
  if (path == "/gui" || path == "/") {
    Redirect("/gui/");
    HandOverForNextRequest();
    return;
  }
  SendInvalidRequest();
}

void WebuiConnection::ExplainLoopbackOnly() {
  const int port = GetLocalPort();
  if (port == g_explained_port) return;
  g_explained_port = port;
  LogLine(
      "WebUI: no password is set, so only this machine (127.0.0.1, ::1) may use the web UI on port %d; "
      "%a and any other address are asked for credentials until a login and password are set "
      "(\"login\" and \"password\" in the \"webui\" object of the configuration file, or the first-run "
      "screen in a browser on this machine)",
      port, &remote_address());
}

bool WebuiConnection::ServeGuiPath(std::string_view rest) {
  if (rest.empty() || rest == "index.html") {
    ServeFile("index.html");
    return true;
  }
  if (!rest.starts_with('?')) {
    ServeFile(rest);
    return true;
  }
  WebUISession* session = GetSession(true);
  const std::optional<std::string_view> token = GetParam("token");
  const bool valid = session && token && WebCache::ValidateToken(*session, *token);
  if (g_webui_settings.token_auth.load() != 0 && !valid) {
    SendInvalidRequest();
    return true;
  }
  const VavoManager* manager = GetVavoManager();
  std::weak_ptr<WebuiActionProcessor> processor;
  if (manager) processor = manager->GetWebuiActionProcessor();
  // A refused message has let the connection go already.
  if (g_action_poster(std::make_unique<RoriDodcessWebuiActionMessage>(this, std::move(processor))) == 0) {
    SendInvalidRequest();
    return true;
  }
  return false;
}

void WebuiConnection::ServeFile(std::string_view name) {
  if (g_webui_settings.token_auth.load() != 0 && TextHasPrefixNoCase(name, "token.html")) {
    SendTokenPage();
    return;
  }
  name = name.substr(0, name.find('?'));
  const std::optional<std::string_view> type = GetMimeTypeForExtension(name);
  const std::string content_type = type ? std::string(*type) : std::string();
  ByteVector bytes;
  switch (GetHtmlUIStorage().ReadFile(name, &bytes)) {
    case HtmlUIStorage::ReadStatus::kNotFound: {
      static constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      Write(kNotFound.data(), kNotFound.size());
      return;
    }
    case HtmlUIStorage::ReadStatus::kFailed:
      SendResponseHeaders(0, 500, nullptr, nullptr, true, true, nullptr, false);
      return;
    case HtmlUIStorage::ReadStatus::kRead:
      SendResponseHeaders(static_cast<int64_t>(bytes.size()), 200, type ? content_type.c_str() : nullptr, nullptr,
                          false, true, "", false);
      Write(bytes.data(), bytes.size());
      return;
  }
}

void WebuiConnection::SendTokenPage() {
  WebUISession* session = GetSession(true);
  const std::optional<std::string> page =
      session ? session->MakeTokenPage("<html><div id='token' style='display:none;'>", "</div></html>")
              : std::nullopt;
  if (!page) {
    SendResponseHeaders(0, 500, nullptr, nullptr, true, true, nullptr, false);
    return;
  }
  SendResponseHeaders(static_cast<int64_t>(page->size()), 200, "text/html", nullptr, true, true, nullptr, false);
  Write(page->data(), page->size());
}

void WebuiConnection::Redirect(const char* location) {
  const std::string head =
      std::string("HTTP/1.1 301 Moved Permanently\r\nConnection: close\r\nLocation: ") + location + "\r\n\r\n";
  Write(head.data(), head.size());
  set_close_after_response(true);
}

HttpConnection* MakeWebuiConnection(const SockAddr& remote) { return new WebuiConnection(remote); }

}  // namespace zuza
