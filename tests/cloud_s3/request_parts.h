#pragma once
// What the request tests read from a built request, and the replies they
// hand to a request without sending it.

#include <strings.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "http/http_client_response.h"
#include "http/http_request.h"

namespace zuza::s3_test {

// The value of the first header line of exactly that name.
inline std::optional<std::string> Header(const HttpRequest& request, std::string_view name) {
  const std::string head = std::string(name) + ": ";
  for (const std::string& line : request.header_lines()) {
    if (line.starts_with(head)) return line.substr(head.size());
  }
  return std::nullopt;
}

// The names of the header lines, in order.
inline std::vector<std::string> HeaderNames(const HttpRequest& request) {
  std::vector<std::string> names;
  for (const std::string& line : request.header_lines()) names.push_back(line.substr(0, line.find(':')));
  return names;
}

inline std::string Body(const HttpRequest& request) {
  return std::string(reinterpret_cast<const char*>(request.body().data()), request.body().size());
}

// A reply as the client hands it over: the length from a Content-Length
// header, -1 without one.
inline HttpClientResponse Reply(int32_t status, std::vector<std::pair<std::string, std::string>> headers,
                                std::string_view body = "") {
  HttpClientResponse reply;
  reply.status = status;
  reply.headers = std::move(headers);
  reply.body = ByteVector(body.data(), body.size());
  reply.content_length = -1;
  for (const auto& [name, value] : reply.headers) {
    if (strcasecmp(name.c_str(), "Content-Length") == 0) reply.content_length = std::stoll(value);
  }
  return reply;
}

}  // namespace zuza::s3_test
