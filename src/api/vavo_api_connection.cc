#include "api/vavo_api_connection.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "api/api_events.h"
#include "api/api_json_body.h"
#include "api/api_router.h"
#include "api/api_v3_routes.h"
#include "api/rori_dodcess_api_action_message.h"
#include "api/vavo_api.h"
#include "base/address_match.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/query_string.h"
#include "http/reverse_http_connection.h"
#include "http/webui_credentials.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_settings.h"
#include "platform/vavo_error.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"
#include "torrent/torrent_session.h"
#include "webui/web_cache.h"
#include "webui/webui_connection.h"

namespace zuza {

namespace {


// Network lock.
ApiActionPoster g_action_poster = &PostThreadMessage;
ApiRequestCounts g_request_counts;

// A switch of the client API, from the store the web listener reads it
// from; its default before the network starts.
bool ClientApiSetting(SettingId id, bool fallback) {
  const std::shared_ptr<TransferSettings> store = TorrentSession::GetSettingsStore();
  return store ? store->Get<bool>(id) : fallback;
}

std::string_view WithoutQuery(std::string_view path) {
  return path.substr(0, path.find('?'));
}

// The URL's query parameters alone (the server's parameters hold the
// multipart form fields too).
BencodedDict QueryParams(std::string_view target) {
  const size_t question = target.find('?');
  if (question == std::string_view::npos) return {};
  BencodedDict parsed = ParseQueryString(target.substr(question), /*repeat=*/true);
  if (parsed.Size() == 0) return {};
  BencodedDict* params = parsed.begin()->second.AsDict();
  return params ? std::move(*params) : BencodedDict();
}

// The query's "token"; a repeated one reads as empty.
std::string QueryToken(std::string_view target) {
  return QueryParams(target).GetString("token");
}

bool IsChangingMethod(HttpConnection::Method method) {
  return method == HttpConnection::Method::kDelete || method == HttpConnection::Method::kPost ||
         method == HttpConnection::Method::kPut || method == HttpConnection::Method::kPatch;
}

// A version 1 answer: a successful reply, wrapped in the request's callback
// when that is a name a script may be called by; else the error object.
std::string ApiV1Body(int32_t code, std::string_view method, const BencodedDict& params, std::string reply) {
  if (code == kApiV1Ok) {
    size_t length = 0;
    const char* callback = params.GetStringPtr("callback", &length);
    if (callback && IsCallbackName({callback, length})) return std::string(callback, length) + "(" + reply + ")";
    return reply;
  }
  BencodedDict error;
  error.SetInt("error", code);
  error.SetStringObj("message", DescribeApiV1Error(code, method));
  return error.ToJson();
}

void InsertCopy(BencodedDict& params, std::string_view key, const BencEntity& value) {
  BencEntity copy(value);
  params.Insert(key, std::move(copy));
}

bool IsApiEnabledForRouter() {
  return IsApiVersionEnabled(-1);
}

}  // namespace

VavoApiConnection::~VavoApiConnection() {
  StopEventWait();
}

void VavoApiConnection::HandleRequest() {
  const std::string& path = target();
  const auto post = [this] {
    set_read_state(ReadState::kAnswerPending);
    // A refused message has let the connection go already.
    if (g_action_poster(std::make_unique<RoriDodcessApiActionMessage>(this)) == 0) SendInvalidRequest();
  };
  const auto refuse_token = [this] {
    LogMasked(kLogHttpApi, "REST API: Can't fulfill request without valid token\n");
    SendInvalidRequest();
  };
  if (path.starts_with("/api/v3")) {
    // The token route answers any local client without credentials: a page
    // reaching it through a name of its own (DNS rebinding) is refused.
    if (!ClientApiSetting(kClientApiEnabled, false) || !IsLocalHostName(host()) || !IsRestPath(path)) {
      SendInvalidRequest();
      return;
    }
    if (path != "/api/v3/token" && ClientApiSetting(kClientApiTokenAuth, true) &&
        !CheckApiToken(QueryToken(path))) {
      refuse_token();
      return;
    }
    post();
    return;
  }

  const bool password = WebuiPasswordConfigured();
  if (password) {
    CheckAuthorization();
  } else {
    set_auth_state(1);
  }
  const std::optional<std::string> restrict = g_webui_settings.restrict.Get();
  const bool rest = IsRestPath(path);
  const bool address_allowed =
      (rest || path.starts_with("/api")) &&
      (!restrict || restrict->empty() || IsAddressInList(remote_address(), * restrict)) &&
      (password || GetOpenAccess(remote_address(), host()) == OpenAccess::kGranted);
  if (!address_allowed) {
    SendInvalidRequest();
    return;
  }
  if (auth_state() != 1) {
    set_close_after_response(true);
    SendResponseHeaders(0, 401, nullptr, nullptr, /*no_cache=*/true, /*keep_alive=*/false, nullptr,
                        /*ask_credentials=*/true);
    HandOverForNextRequest();
    return;
  }
  const bool needs_token =
      IsChangingMethod(method()) || (!rest && QueryParams(path).Find("method") != nullptr);
  if (g_webui_settings.token_auth.load() != 0 && needs_token) {
    WebUISession* session = GetSession(true);
    const std::string token = QueryToken(path);
    if (!session || token.empty() || !WebCache::ValidateToken(*session, token)) {
      refuse_token();
      return;
    }
  }
  post();
}

void VavoApiConnection::Dispatch() {
  const std::string& path = target();
  if (IsRestPath(path)) {
    if (IsApiVersionEnabled(2) || IsApiVersionEnabled(3)) {
      HandleRestRequest(/*answer_not_found=*/true);
      ++g_request_counts.rest;
      return;
    }
    const std::string cut_path(WithoutQuery(path));
    LogMaskedStrict(kLogHttpApi, "APIv2 is disabled, ignoring: %s", cut_path.c_str());
    BencodedDict reply;
    SetApiError(static_cast<int32_t>(VAVO_ERROR::SE_OPERATION_DENIED), DescribeApiV1Error(kApiV1Disabled, ""),
                reply);
    SendReply(403, "application/json", reply.ToJson());
    return;
  }
  // Only the URL's query reaches version 1; a body is not read.
  const BencodedDict params = QueryParams(path);
  int32_t code = kApiV1InvalidMethod;
  std::string method_name;
  std::string answer;
  if (params.Find("method") != nullptr) {
    // A "method" that is not text names no method.
    method_name = params.GetString("method");
    if (!IsApiVersionEnabled(1)) {
      // The query may hold tokens and secrets: only the path is logged.
      const std::string cut_path(WithoutQuery(path));
      LogMaskedStrict(kLogHttpApi, "APIv1 is disabled, ignoring: %s", cut_path.c_str());
      code = kApiV1Disabled;
    } else {
      code = api_.Dispatch(method_name, params, answer);
      ++g_request_counts.v1;
    }
  }
  SendReply(200, "application/json", ApiV1Body(code, method_name, params, std::move(answer)));
}

bool VavoApiConnection::HandleRestRequest(bool answer_not_found) {
  std::string content_type = "application/json";
  std::string body;
  BencodedDict params;
  const auto method_code = static_cast<uint64_t>(method());
  if (method_code == kApiMethodPost || method_code == kApiMethodPut || method_code == kApiMethodPatch) {
    if (HttpConnection::content_type() == "application/json") {
      params = ParseApiJsonBody(HttpConnection::body(), method_code, target());
    } else if (HttpConnection::content_type() == "application/x-www-form-urlencoded") {
      const auto* bytes = reinterpret_cast<const char*>(HttpConnection::body().data());
      std::string_view text(bytes, HttpConnection::body().size());
      text = text.substr(0, text.find('\0'));
      BencodedDict parsed = ParseQueryString("?" + std::string(text), /*repeat=*/true);
      if (parsed.Size() > 0) {
        if (const BencodedDict* form = parsed.begin()->second.AsDict()) {
          for (const auto& [key, value] : *form) InsertCopy(params, key, value);
        }
      }
    }
  }
  // Then the multipart fields, whole, and the query's texts; a name
  // repeated in the query (a list) is skipped. Inserting keeps a key already
  // present, so the body beats the fields and both beat the query.
  for (const MultipartField& field : multipart_fields()) {
    params.Insert(field.name,
                  BencEntity::MakeString(field.value.data(), static_cast<ptrdiff_t>(field.value.size())));
  }
  for (const auto& [key, value] : QueryParams(target())) {
    if (value.IsString()) InsertCopy(params, key, value);
  }
  int32_t status = RouteRestRequest(target(), method_code, auth_state(), params, content_type, body, this);
  if (status == kApiReplyHeld) return true;
  if (status == 0) {
    if (!answer_not_found) return false;
    content_type = "text/plain";
    body = "Not found.";
    status = 404;
  }
  AddResponseHeaderLine("X-Content-Type-Options: nosniff");
  AddResponseHeaderLine("X-XSS-Protection: 1; mode=block");
  AddResponseHeaderLine("X-Frame-Options: sameorigin");
  SendReply(status, content_type, body);
  return true;
}

void VavoApiConnection::SendReply(int status, const std::string& content_type, const std::string& body) {
  // A 204 has no content: bytes after its head would be read as the start
  // of the next response on the connection.
  const std::string_view content = status == 204 ? std::string_view() : std::string_view(body);
  SendResponseHeaders(static_cast<int64_t>(content.size()), status, content_type.c_str(), nullptr,
                      /*no_cache=*/true,
                      /*keep_alive=*/true, nullptr, false);
  Write(content.data(), content.size());
  HandOverForNextRequest();
}

void VavoApiConnection::StartEventWait(VavoApiEvents::EventDispatcher* queue) {
  if (event_queue_) StopLongPoll();
  if (!queue) return;
  event_queue_ = queue;
  set_waiting(true);
}

void VavoApiConnection::StopEventWait() {
  if (!waiting()) return;
  if (VavoApiEvents::EventDispatcher* queue = std::exchange(event_queue_, nullptr))
    queue->RemoveWaiters(this);
  set_waiting(false);
}

bool IsApiVersionEnabled(int32_t version) {
  if ((version == 3 || version == -1) && ClientApiSetting(kClientApiEnabled, false)) return true;
  return g_main_settings.net_enable_api.load() != 0;
}

ApiRequestCounts TakeApiRequestCounts() {
  NetworkLockGuard network;
  return std::exchange(g_request_counts, ApiRequestCounts{});
}

void SetApiActionPoster(ApiActionPoster poster) {
  g_action_poster = poster ? poster : &PostThreadMessage;
}

HttpConnection* MakeVavoApiConnection(const SockAddr& remote) {
  return new VavoApiConnection(remote);
}

void InstallApi() {
  SetApiEnabledCheck(&IsApiEnabledForRouter);
  NetworkLockGuard network;
  SetHttpConnectionMaker(HttpRoute::kApi, &MakeVavoApiConnection);
}

}  // namespace zuza
