#include "http/http_client_response.h"

#include <algorithm>
#include <iterator>

#include "http/header_text.h"
#include "platform/vavo_error.h"

namespace zuza {

namespace {

constexpr int32_t kRetryableStatuses[] = {408, 423, 429, 400};

// Names compare as C texts: up to their first NUL.
std::string_view UpToNul(std::string_view text) { return text.substr(0, std::min(text.find('\0'), text.size())); }

}  // namespace

std::string HttpClientResponse::GetHeader(std::string_view name) const {
  const std::string_view wanted = UpToNul(name);
  for (const auto& [header, value] : headers) {
    if (TextEqualsNoCase(UpToNul(header), wanted)) return value;
  }
  return std::string();
}

std::string HttpClientResponse::GetBodyAsString() const {
  return std::string(reinterpret_cast<const char*>(body.data()), body.size());
}

void HttpClientResponse::SetRequestRestart() { error = static_cast<int32_t>(VAVO_ERROR::SE_NET_REQUEST_RESTART); }

bool HttpClientResponse::IsFailed() const { return IsHttpFailure(status, error); }

bool IsHttpFailure(int32_t status, int32_t error) {
  return error != 0 || static_cast<uint32_t>(status) - 200u > 99u;
}

bool IsHttpRetryable(int32_t status, int32_t error) {
  if (error == static_cast<int32_t>(VAVO_ERROR::SE_SHUTTING_DOWN)) return false;
  if (error != 0) return true;
  if (status >= 500 && status <= 599) return true;
  return std::find(std::begin(kRetryableStatuses), std::end(kRetryableStatuses), status) !=
         std::end(kRetryableStatuses);
}

}  // namespace zuza
