#include "http/http_request.h"

#include "base/log.h"
#include "base/strfmt.h"
#include "base/url.h"

namespace zuza {

std::string FormatByteRange(uint64_t first, uint64_t last) {
  if (first == kNoRangeByte) return std::string();
  if (last == kNoRangeByte) return FormatString("bytes=%Ld-", static_cast<int64_t>(first));
  return FormatString("bytes=%Ld-%Ld", static_cast<int64_t>(first), static_cast<int64_t>(last));
}

HttpRequest::HttpRequest(int32_t method, std::string_view url) : url_(url), method_(method) {
  const uint16_t default_port = url_.is_https ? 443 : 80;
  SetHeader("Host", url_.port == default_port ? url_.host : FormatString("%s:%d", url_.host.c_str(), url_.port));
  if (url_.has_credentials) SetHeader("Authorization", "Basic " + url_.basic_credentials);
}

const char* HttpRequest::GetMethodName() const {
  switch (method_) {
    case kGet:
      return "GET";
    case kHead:
      return "HEAD";
    case kPost:
      return "POST";
    case kPut:
      return "PUT";
    case kList:
      return "LIST";
    case kDelete:
      return "DELETE";
    default:
      return "UNKNOWN";
  }
}

void HttpRequest::SetHeader(std::string_view name, std::string_view value) {
  std::string prefix(name);
  prefix += ": ";
  std::erase_if(header_lines_, [&](const std::string& line) { return line.starts_with(prefix); });
  prefix += value;
  header_lines_.push_back(std::move(prefix));
}

void HttpRequest::SetBody(ByteVector bytes, HttpContentKind kind) {
  if (bytes.empty()) {
    LOG_ASSERT(body_.empty());
    if (body_.empty()) return;
  }
  body_ = std::move(bytes);
  SetHeader("Content-Length", FormatString("%z", static_cast<uint64_t>(body_.size())));
  if (kind != kHttpContentNone) SetHeader("Content-Type", GetContentTypeText(kind));
}

void HttpRequest::SetBody(std::string_view json) { SetBody(ByteVector(json.data(), json.size()), kHttpContentJson); }

void HttpRequest::SetRange(uint64_t first, uint64_t last) {
  std::erase_if(header_lines_, [](const std::string& line) { return line.starts_with("Range: "); });
  if (first != kNoRangeByte) header_lines_.push_back("Range: " + FormatByteRange(first, last));
}

void HttpRequest::AddParam(std::string_view name, std::string_view value) {
  std::string encoded_name = UrlEncode(name);
  std::string encoded_value = UrlEncode(value);
  if (method_ != kPost) {
    url_.SetQueryParam(encoded_name, encoded_value, false);
    return;
  }
  form_fields_[std::move(encoded_name)] = std::move(encoded_value);
  std::string form;
  for (const auto& [field, field_value] : form_fields_) {
    if (!form.empty()) form += '&';
    form += field;
    form += '=';
    form += field_value;
  }
  SetBody(ByteVector(form.data(), form.size()), kHttpContentFormUrlEncoded);
}

void HttpRequest::SetQueryParam(std::string_view name, std::string_view value, bool encode) {
  url_.SetQueryParam(name, value, encode);
}

void HttpRequest::AddParam(std::string_view name, const ByteVector& value) {
  AddParam(name, std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
}

}  // namespace zuza
