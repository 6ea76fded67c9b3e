#include "http/http_log_redaction.h"

#include <algorithm>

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

// Element names whose content a refusal may fill with what was signed or
// with the secret itself.
bool IsSecretElement(std::string_view name) {
  for (std::string_view part :
       {"sign", "key", "secret", "token", "password", "authorization", "credential", "canonical", "errordetail"}) {
    if (TextFindNoCase(name, part) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string BodyForLog(std::string_view body) {
  std::string out;
  // One byte past the limit tells the cut; nothing beyond it is copied.
  const auto append = [&out](std::string_view text) {
    out.append(text.substr(0, kLoggedBodyBytes + 1 - std::min(out.size(), kLoggedBodyBytes + 1)));
  };
  size_t at = 0;
  while (at < body.size() && out.size() <= kLoggedBodyBytes) {
    const size_t open = body.find('<', at);
    const size_t close = open == std::string_view::npos ? open : body.find('>', open);
    if (close == std::string_view::npos) {
      append(body.substr(at));
      break;
    }
    append(body.substr(at, close + 1 - at));
    at = close + 1;
    const std::string_view tag = body.substr(open + 1, close - open - 1);
    if (tag.empty() || tag[0] == '/' || tag[0] == '?' || tag[0] == '!' || tag.back() == '/') continue;
    const std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n"));
    if (!IsSecretElement(name)) continue;
    append(kRedacted);
    // Up to the matching end tag; none: the rest of the body is the secret's.
    const std::string end_tag = "</" + std::string(name);
    const size_t end = body.find(end_tag, at);
    at = end == std::string_view::npos ? body.size() : end;
  }
  if (out.size() > kLoggedBodyBytes) {
    out.resize(kLoggedBodyBytes);
    out += "...";
  }
  return out;
}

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
