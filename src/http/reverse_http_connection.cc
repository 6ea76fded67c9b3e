#include "http/reverse_http_connection.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "encryption/https_encrypt_handler.h"
#include "encryption/start_https_on_connection.h"
#include "http/header_text.h"
#include "http/invalid_connection.h"
#include "net/is_tls_client_hello.h"
#include "netconfig/webui_config_switches.h"
#include "netconfig/webui_settings.h"

namespace zuza {

namespace {

constexpr std::string_view kWebuiPrefixes[] = {"GET /gui", "POST /gui", "GET /favicon.ico", "GET / "};
constexpr std::string_view kApiPrefixes[] = {"GET /api",   "HEAD /api/", "OPTIONS /api/", "DELETE /api/",
                                             "POST /api/", "PUT /api/",  "PATCH /api/"};

// Network lock.
HttpConnectionMaker webui_maker = nullptr;
HttpConnectionMaker api_maker = nullptr;

std::atomic<ApiEnabledCheck> api_enabled_check{nullptr};

bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

}  // namespace

void SetHttpConnectionMaker(HttpRoute route, HttpConnectionMaker maker) {
  (route == HttpRoute::kWebui ? webui_maker : api_maker) = maker;
}

void SetApiEnabledCheck(ApiEnabledCheck check) { api_enabled_check.store(check, std::memory_order_relaxed); }

bool IsApiEnabled() {
  const ApiEnabledCheck check = api_enabled_check.load(std::memory_order_relaxed);
  return check && check();
}

ReverseHTTPConnection::ReverseHTTPConnection()
    : HttpConnection([] {
        SockAddr any;
        any.InitAny(kPreferIPv6);
        return any;
      }()) {}

bool ReverseHTTPConnection::OnReadable() {
  if (read_state() != ReadState::kStart) {
    Close();
    return false;
  }
  // The next request has begun: a client that has not read the answers to
  // its earlier ones goes before more are queued.
  if (read_buffered() > 0 && CloseIfAnswersUnread()) return false;
  if (read_buffered() < kRoutePeekBytes) {
    // A head that can never reach 16 bytes still meets the timers; one that
    // grows without a line end meets the head limit in the new connection.
    return false;
  }
  if (GetWebUIListenerConfig().force_https && !encrypted()) {
    bool wait = false;
    if (RedirectOrStartHttps(wait)) return true;
    if (wait) return false;
  }
  Route(remote_address());
  return false;
}

bool ReverseHTTPConnection::RedirectOrStartHttps(bool& wait) {
  std::array<uint8_t, kTlsHelloPeekBytes> first{};
  if (Peek(first) == first.size() && IsTlsClientHello(first)) {
    set_encrypt_handler(StartHttpsOnConnection(read_queue(), *this));
    wait = !CheckEncryptHandler() || read_buffered() < kRoutePeekBytes;
    return false;
  }
  for (;;) {
    bool breached = false;
    std::optional<std::string> line = ReadHeadLine(&breached);
    if (breached) return true;
    if (!line) {
      wait = true;
      return false;
    }
    if (!TextHasPrefixNoCase(*line, "Host:")) continue;
    const std::string_view host = TextSkipLeading(std::string_view(*line).substr(5), " ");
    // The value goes into a header line of ours.
    if (HasControlCharacter(host)) {
      RefuseRequest();
      return true;
    }
    const std::string response = "HTTP/1.1 301 Moved Permanently\r\nConnection: close\r\nLocation: https://" +
                                 std::string(host) + "\r\n\r\n";
    Write(response.data(), response.size());
    set_close_after_response(true);
    CloseWhenSent();
    return true;
  }
}

HttpConnection* ReverseHTTPConnection::Route(const SockAddr& remote) {
  auto starts_with_any = [this](std::span<const std::string_view> prefixes) {
    for (std::string_view prefix : prefixes) {
      if (StartsWithNoCase(prefix)) return true;
    }
    return false;
  };
  HttpConnection* next = nullptr;
  if (!encrypted() && GetWebUIListenerConfig().force_https) {
    next = new InvalidConnection(remote);
  } else if (webui_maker && g_webui_settings.enable.load(std::memory_order_relaxed) &&
             starts_with_any(kWebuiPrefixes)) {
    next = webui_maker(remote);
  } else if (api_maker && IsApiEnabled() && starts_with_any(kApiPrefixes)) {
    next = api_maker(remote);
  } else {
    next = new InvalidConnection(remote);
  }
  next->TakeOverConnection(*this);
  return next;
}

}  // namespace zuza
