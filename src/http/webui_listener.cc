#include "http/webui_listener.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/no_destructor.h"
#include "base/strfmt.h"
#include "http/http_listen_connection.h"
#include "http/reverse_http_connection.h"
#include "http/webui_credentials.h"
#include "netconfig/webui_settings.h"
#include "platform/util_posix.h"
#include "platform/vavo_error.h"
#include "platform/whole_file.h"
#include "settings/setting_ids.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr uint32_t kLogHttp = 0x100;

std::atomic<void (*)()> g_event_flusher{nullptr};

// Network lock: the open listener and the address it was last bound to.
struct ListenerState {
  HttpListenConnection* listener = nullptr;
  SockAddr last_bound;
  std::function<void(std::string_view)> failure_handler;
};

ListenerState& State() {
  // Lives until exit: the network thread may use it to its end.
  static NoDestructor<ListenerState> state;
  return *state;
}

void CloseListener(ListenerState& state) {
  if (!state.listener) return;
  state.listener->Close(false);
  state.listener = nullptr;
}

void WritePortFile(int port) {
  const std::string path = JoinPath(GetStoragePath(), "http.port");
  const std::string text = std::to_string(port);
  if (!WriteWholeFile(path.c_str(), text.data(), text.size())) {
    LogLine("Unable to write listening HTTP port to file \"%s\", error = %d", path.c_str(), errno);
  }
}

// Where a browser on this machine reaches a listener bound to the address:
// an unspecified address is reached through loopback.
std::string LocalUrlBase(const SockAddr& bound) {
  SockAddr any;
  any.InitAny(bound.family == SockAddr::kFamilyIPv6);
  if (bound.CompareIp(any) != 0) return FormatString("http://%A", &bound);
  const std::string host = bound.family == SockAddr::kFamilyIPv6 ? "[::1]" : "127.0.0.1";
  return "http://" + host + ":" + std::to_string(bound.port);
}

// One line saying where the listener serves what it serves.
void LogWhereServed(const SockAddr& bound, bool webui, bool api, bool client_api) {
  const std::string base = LocalUrlBase(bound);
  std::string line;
  const auto add = [&](const char* what, const char* path) {
    line += (line.empty() ? "" : ", ") + std::string(what) + " at " + base + path;
  };
  if (webui) add("Web UI", "/gui/");
  if (api) add("HTTP API", "/api/v2/");
  if (client_api) add("client API", "/api/v3/");
  if (!line.empty()) LogLine("%s", line.c_str());
}

}  // namespace

void StartWebuiListener(const ClientApiListen& client_api) {
  ListenerState& state = State();
  CloseListener(state);
  const bool webui_enabled = g_webui_settings.enable.load() != 0;
  if (!webui_enabled && !IsApiEnabled() && !client_api.enabled) return;

  std::string text;
  VAVO_ERROR error_code;
  const char* parse_failure;
  if (client_api.enabled) {
    text = "127.0.0.1:" + std::to_string(client_api.port);
    error_code = VAVO_ERROR::SE_HTTP_API_INIT_ERROR;
    parse_failure = "Failed to parse API listen address %s";
  } else {
    text = g_webui_settings.listen.Get().value_or("");
    error_code = VAVO_ERROR::SE_HTTP_UI_INIT_ERROR;
    parse_failure = "Failed to parse WebUI listen address %s";
  }
  const std::string error_name = GetVavoErrorName(error_code);
  bool parsed = false;
  const SockAddr address = SockAddr::Parse(text.c_str(), &parsed);
  if (!parsed) {
    LogMasked(kLogHttp, "%s - %s", error_name.c_str(), FormatString(parse_failure, text.c_str()).c_str());
    return;
  }

  if (address.port == 0 && state.last_bound.port != 0 && address.CompareIp(state.last_bound) == 0) {
    state.listener = CreateListenSocket(state.last_bound);
  }
  if (!state.listener) state.listener = CreateListenSocket(address);
  if (state.listener) {
    state.last_bound = state.listener->GetLocalAddress();
    if (!state.last_bound.IsLoopback() && !WebuiPasswordConfigured()) {
      LogLine(
          "Warning: the web UI listens on %A with no password set: only this machine (127.0.0.1, ::1) "
          "may use it until a login and password are set (\"login\" and \"password\" in the \"webui\" "
          "object of the configuration file)",
          &state.last_bound);
    }
    WritePortFile(state.last_bound.port);
    LogWhereServed(state.last_bound, webui_enabled, IsApiEnabled(), client_api.enabled);
  } else {
    LogMasked(kLogHttp, "%s - %s", error_name.c_str(), FormatString("Failed to bind to %A", &address).c_str());
    if (webui_enabled) {
      static constexpr char kReason[] = "Unable to init WebUI. Exiting...";
      LogLine("%s", kReason);
      if (state.failure_handler) state.failure_handler(kReason);
    }
  }
}

void StartWebuiListenerFromSettings(const TransferSettings* store) {
  ClientApiListen client_api;
  if (store) {
    client_api.enabled = store->Get<bool>(kClientApiEnabled);
    client_api.port = store->Get<int32_t>(kClientApiPort);
  }
  StartWebuiListener(client_api);
}

void StopWebuiListener() {
  ListenerState& state = State();
  CloseListener(state);
  state.last_bound = SockAddr();
}

SockAddr GetWebuiListenerAddress() {
  const ListenerState& state = State();
  return state.listener ? state.last_bound : SockAddr();
}

void SetWebuiEventFlusher(void (*flusher)()) { g_event_flusher.store(flusher, std::memory_order_release); }

void FlushWebuiEvents() {
  if (void (*flusher)() = g_event_flusher.load(std::memory_order_acquire)) flusher();
}

void SetWebuiListenerFailureHandler(std::function<void(std::string_view reason)> handler) {
  State().failure_handler = std::move(handler);
}

}  // namespace zuza
