#pragma once
// HttpServerReply: a small fixed-format reply (status, Content-Length,
// Content-Type, no-cache, "Connection: close") that the web UI back end and
// the HTTP API send for file downloads and short answers. The caller fills
// it, sends it, then calls HttpConnection::HandOverForNextRequest, which
// closes the connection.
//
// Threads: those of the connection (network lock).

#include <cstdint>
#include <optional>
#include <string>

namespace zuza {

class HttpConnection;

class HttpServerReply {
 public:
  // headers_after_cache_control: complete header lines (each ending in CR
  // LF) printed after the Cache-Control line.
  void Attach(HttpConnection* connection, std::string headers_after_cache_control);
  // Without a reason the standard one of the status is used (none for a
  // status outside the server's table).
  void SetStatus(uint32_t status, std::optional<std::string> reason = std::nullopt);
  void SetBody(std::string body) { body_ = std::move(body); }
  // Header lines printed right after the status line.
  void SetHeadersAfterStatus(std::string headers) { headers_after_status_ = std::move(headers); }
  // Unset: "text/html; charset=UTF-8".
  void SetContentType(std::string type) { content_type_ = std::move(type); }

  // Writes the reply; a status outside 200..299 drops the body. The
  // connection closes after it; with close_on_error a failure status shuts
  // the socket down once the reply is sent.
  void Send(bool close_on_error);

  uint32_t status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  HttpConnection* connection_ = nullptr;
  uint32_t status_ = 0;
  std::optional<std::string> reason_;
  std::string body_;
  std::string headers_after_cache_control_;
  std::string headers_after_status_;
  std::optional<std::string> content_type_;
};

}  // namespace zuza
