#include "http/http_log_redaction.h"

#include "base/url.h"
#include "http/header_text.h"

namespace zuza {

namespace {

constexpr std::string_view kRedacted = "[redacted]";

bool IsSecretName(std::string_view name) {
  for (std::string_view credential : {"authorization", "proxy-authorization", "cookie", "set-cookie"}) {
    if (TextEqualsNoCase(name, credential)) return true;
  }
  for (std::string_view part : {"token", "secret", "signature", "key", "password"}) {
    if (TextFindNoCase(name, part) != std::string_view::npos) return true;
  }
  return false;
}

parsed_url Redacted(const parsed_url& url) {
  parsed_url copy = url;
  if (copy.has_credentials) copy.userinfo = "[credentials]";
  for (QueryParam& param : copy.params) {
    // Names are stored percent-encoded; "%6Bey" must not hide a key.
    if (!param.no_value && IsSecretName(UrlDecode(param.name, true))) param.value = kRedacted;
  }
  return copy;
}

}  // namespace

std::string UrlForLog(const parsed_url& url) { return Redacted(url).GetUrl(); }

std::string PathAndQueryForLog(const parsed_url& url) { return Redacted(url).GetPathAndQuery(); }

std::string_view HeaderValueForLog(std::string_view name, std::string_view value) {
  return IsSecretName(name) ? kRedacted : value;
}

std::string HeaderLineForLog(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::string(line);
  const std::string_view name = line.substr(0, colon);
  if (!IsSecretName(name)) return std::string(line);
  std::string out(line.substr(0, colon));
  out += ": ";
  out += kRedacted;
  return out;
}

}  // namespace zuza
