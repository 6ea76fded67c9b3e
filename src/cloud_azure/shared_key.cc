#include "cloud_azure/shared_key.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "base/bytevector.h"
#include "base/url.h"
#include "codec/base64.h"
#include "crypto/hash.h"
#include "platform/clock_cache.h"
#include "platform/timestamp.h"

namespace zuza {

namespace {

// In the order the string to sign holds their values.
constexpr std::string_view kStandardHeaders[] = {
    "Content-Encoding", "Content-Language",  "Content-Length", "Content-MD5",   "Content-Type",        "Date",
    "If-Modified-Since", "If-Match",         "If-None-Match",  "If-Unmodified-Since", "Range",
};

// The value of the first line "name: value"; empty when there is none.
std::string_view HeaderValue(std::span<const std::string> header_lines, std::string_view name) {
  for (const std::string& line : header_lines) {
    const std::string_view text(line);
    if (text.size() >= name.size() + 2 && text.starts_with(name) && text.substr(name.size(), 2) == ": ") {
      return text.substr(name.size() + 2);
    }
  }
  return {};
}

}  // namespace

std::string MakeSharedKeyStringToSign(std::string_view method, std::string_view account, std::string_view url_path,
                                      std::span<const std::string> header_lines,
                                      std::span<const QueryParam> query) {
  std::string text(method);
  text += '\n';
  for (const std::string_view name : kStandardHeaders) {
    const std::string_view value = HeaderValue(header_lines, name);
    // The service signs a zero length as an empty line (every body-less
    // request carries "Content-Length: 0").
    if (!(name == "Content-Length" && value == "0")) text += value;
    text += '\n';
  }

  std::vector<std::string> service_lines;
  for (const std::string& line : header_lines) {
    if (!line.starts_with("x-ms-")) continue;
    std::string canonical = line;
    const size_t separator = canonical.find(": ");
    if (separator != std::string::npos) canonical.erase(separator + 1, 1);
    service_lines.push_back(std::move(canonical));
  }
  std::sort(service_lines.begin(), service_lines.end());
  for (const std::string& line : service_lines) {
    text += line;
    text += '\n';
  }

  text += '/';
  text += account;
  text += url_path;
  std::map<std::string, std::string> parameters;
  for (const QueryParam& parameter : query) {
    std::string name = parameter.name;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    parameters[UrlDecode(name)] = UrlDecode(parameter.value);
  }
  for (const auto& [name, value] : parameters) {
    text += '\n';
    text += name;
    text += ':';
    text += value;
  }
  return text;
}

std::string MakeSharedKeySignature(std::string_view account_key, std::string_view string_to_sign) {
  const std::optional<ByteVector> key = Base64Decode(account_key);
  HMAC256 mac(key.value_or(ByteVector()));
  mac.Update(string_to_sign.data(), string_to_sign.size());
  const ByteVector digest = mac.Final();
  return Base64Encode(std::span<const uint8_t>(digest.data(), digest.size()));
}

std::string MakeSharedKeyAuthorization(std::string_view account, std::string_view account_key,
                                       std::string_view string_to_sign) {
  return "SharedKey " + std::string(account) + ":" + MakeSharedKeySignature(account_key, string_to_sign);
}

std::string MakeSharedKeyStringToSign(std::string_view account, const HttpRequest& request) {
  return MakeSharedKeyStringToSign(request.GetMethodName(), account, request.url().path, request.header_lines(),
                                   request.url().params);
}

std::string MakeSharedKeyUrl(const SharedKeyService& service, const SharedKeyAccount& account,
                             std::string_view path) {
  std::string url(account.proto);
  url += "://";
  if (account.endpoint == service.default_suffix) {
    url += account.account;
    url += '.';
    url += account.endpoint;
  } else {
    url += account.endpoint;
    url += '/';
    url += account.account;
  }
  url += '/';
  url += account.container;
  url += '/';
  url += UrlEncode(path);
  return url;
}

void PrepareSharedKeyRequest(HttpRequest& out, int32_t method, ByteVector body, const SharedKeyService& service,
                             const SharedKeyAccount& account, const SharedKeyRequestParts& parts) {
  out = HttpRequest(method, MakeSharedKeyUrl(service, account, parts.path));
  // The clock cache's time, as the daemon's other dated requests take it.
  const Timestamp now = Timestamp::FromSeconds(CachedWallNow());
  out.SetHeader("x-ms-date", now.FormatUtcEnglish(Timestamp::UtcForm::kHttpDate));
  out.SetHeader("x-ms-version", service.version);
  out.SetHeader("Content-Length", std::to_string(body.size()));
  if (parts.headers) {
    for (const auto& [name, value] : *parts.headers) out.SetHeader(name, value);
  }
  // An empty body adds nothing: "Content-Length: 0" stays, with no type.
  out.SetBody(std::move(body), kHttpContentOctetStream);
  if (parts.range_length != 0) out.SetRange(parts.range_offset, parts.range_offset + parts.range_length - 1);
  for (const auto& [name, value] : parts.query) out.SetQueryParam(name, value, true);
  out.SetHeader("Authorization",
                MakeSharedKeyAuthorization(account.account, account.key, MakeSharedKeyStringToSign(account.account, out)));
  // The signature covers the bytes as the service stores them.
  out.SetAcceptGzip(false);
}

}  // namespace zuza
