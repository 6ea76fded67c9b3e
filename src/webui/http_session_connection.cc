#include "webui/http_session_connection.h"

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "webui/web_cache.h"

namespace zuza {

HttpSessionConnection::~HttpSessionConnection() { StopLongPoll(); }

std::optional<std::string_view> HttpSessionConnection::GetParam(const char* name, size_t index) const {
  const BencEntity* value = params().Find(name);
  if (!value) return std::nullopt;
  size_t length = 0;
  const char* text = nullptr;
  if (const BencodedList* list = value->AsList()) {
    if (index >= list->Size()) return std::nullopt;
    text = list->GetStringPtr(index, &length);
  } else if (index == 0) {
    text = value->GetStringPtr(&length);
  }
  if (!text) return std::nullopt;
  return std::string_view(text, length);
}

WebUISession* HttpSessionConnection::GetSession(bool create) {
  const SockAddr remote = remote_address();
  // A session made for this very request has not been to the browser yet:
  // finding it again must not take it for a returned cookie.
  WebUISession* session = GetWebCache().GetSession(&mutable_session_id(), create, &remote, !cookie_scheduled());
  if (!session) return nullptr;
  if (create && !cookie_scheduled() && session->cookie_pending()) {
    session->clear_cookie_pending();
    ScheduleCookie();
  }
  session->set_remote_address(remote);
  session->set_local_address(GetLocalAddress());
  session->set_user_agent(user_agent().value_or(""));
  return session;
}

int HttpSessionConnection::StartLongPoll() {
  WebUISession* session = GetSession(true);
  if (!session) return WebUISession::kGuestPollStatus;
  const int status = session->AddWaitingConnection(this);
  if (status == 0) set_waiting(true);
  return status;
}

void HttpSessionConnection::StopLongPoll() {
  if (!waiting_) return;
  GetWebCache().RemoveWaitingConnection(this);
  set_waiting(false);
}

void HttpSessionConnection::OnSocketError(int /*code*/) { StopLongPoll(); }

}  // namespace zuza
