#include "http/http_log_redaction.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "base/url.h"
#include "base/utf8.h"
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

// What introduces a credential in a text, whatever element holds it: an
// Authorization value of each scheme the services take, the signature and
// credential parts of a signed URL (a SAS token among them), and a secret
// quoted by name.
constexpr std::string_view kCredentialMarkers[] = {
    "authorization:", "authorization=", "aws4-",      "goog4-",      "sharedkey",
    "bearer ",        "basic ",         "signature=", "credential=", "sig=",
    "security-token", "token=",         "secret",     "password",    "key="};

bool IsKeyCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

// A run of Base64 or hex of the length of a key or a signature (an S3
// secret has 40 characters, a signature 44 or 64), letters and digits mixed.
bool HasKeyShapedRun(std::string_view text) {
  constexpr size_t kKeyLength = 40;
  size_t run = 0;
  bool letter = false;
  bool digit = false;
  for (const char c : text) {
    if (!IsKeyCharacter(c)) {
      run = 0;
      letter = digit = false;
      continue;
    }
    ++run;
    letter = letter || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    digit = digit || (c >= '0' && c <= '9');
    if (run >= kKeyLength && letter && digit) return true;
  }
  return false;
}

// "AWS <key id>:<signature>", the older S3 Authorization value.
bool HasAwsV2Authorization(std::string_view text) {
  for (size_t at = text.find("AWS "); at != std::string_view::npos; at = text.find("AWS ", at + 1)) {
    size_t end = at + 4;
    while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
    if (end > at + 4 && end < text.size() && text[end] == ':') return true;
  }
  return false;
}

bool CarriesCredential(std::string_view text) {
  for (std::string_view marker : kCredentialMarkers) {
    if (TextFindNoCase(text, marker) != std::string_view::npos) return true;
  }
  return HasKeyShapedRun(text) || HasAwsV2Authorization(text);
}

// Valid UTF-8 without control characters but tab, line feed and carriage
// return: what a service writes in an error document, and what file bytes
// seldom are.
bool IsText(std::string_view bytes) {
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) return false;
  }
  return IsValidUtf8(bytes);
}

}  // namespace

std::string BodyNotShownForLog(size_t size) {
  return "[" + std::to_string(size) + " bytes not shown]";
}

std::string BodyForLog(std::string_view body) {
  if (!IsText(body)) return BodyNotShownForLog(body.size());
  std::string out;
  // One byte past the limit tells the cut; nothing beyond it is copied.
  const auto append = [&out](std::string_view text) {
    out.append(text.substr(0, kLoggedBodyBytes + 1 - std::min(out.size(), kLoggedBodyBytes + 1)));
  };
  const auto append_text = [&append](std::string_view text) {
    append(CarriesCredential(text) ? kRedacted : text);
  };
  size_t at = 0;
  while (at < body.size() && out.size() <= kLoggedBodyBytes) {
    const size_t open = body.find('<', at);
    const size_t close = open == std::string_view::npos ? open : body.find('>', open);
    if (close == std::string_view::npos) {
      append_text(body.substr(at));
      break;
    }
    append_text(body.substr(at, open - at));
    at = close + 1;
    const std::string_view tag = body.substr(open + 1, close - open - 1);
    const std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n"));
    if (CarriesCredential(tag.substr(name.size()))) {
      // The attributes go; the name stays, so the document keeps its shape.
      append("<" + std::string(name) + " " + std::string(kRedacted) + (tag.back() == '/' ? "/>" : ">"));
    } else {
      append(body.substr(open, close + 1 - open));
    }
    if (tag.empty() || tag[0] == '/' || tag[0] == '?' || tag[0] == '!' || tag.back() == '/') continue;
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
