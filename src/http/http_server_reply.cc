#include "http/http_server_reply.h"

#include <cstdio>
#include <utility>

#include "http/http_connection.h"

namespace zuza {

namespace {

std::optional<std::string> StandardReason(uint32_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 202:
      return "Accepted";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return std::nullopt;
  }
}

}  // namespace

void HttpServerReply::Attach(HttpConnection* connection, std::string headers_after_cache_control) {
  connection_ = connection;
  headers_after_cache_control_ = std::move(headers_after_cache_control);
}

void HttpServerReply::SetStatus(uint32_t status, std::optional<std::string> reason) {
  status_ = status;
  reason_ = reason ? std::move(reason) : StandardReason(status);
}

void HttpServerReply::Send(bool close_on_error) {
  const bool success = status_ >= 200 && status_ <= 299;
  if (!success) body_.clear();
  char status_text[16];
  std::snprintf(status_text, sizeof status_text, "%03u", status_);
  std::string head = std::string("HTTP/1.1 ") + status_text + " " + reason_.value_or("") + "\r\n" +
                     headers_after_status_ + "Content-Length: " + std::to_string(body_.size()) +
                     "\r\nContent-Type: " + content_type_.value_or("text/html; charset=UTF-8") +
                     "\r\nCache-Control: no-cache, no-store, must-revalidate\r\n" +
                     headers_after_cache_control_ + "Connection: close\r\n\r\n";
  head += body_;
  connection_->Write(head.data(), head.size());
  connection_->set_close_after_response(true);
  if (close_on_error && !success) connection_->CloseWhenSent();
}

}  // namespace zuza
