#include "codec/parsed_url.h"

#include <optional>
#include <span>

#include "base/log.h"
#include "base/string.h"
#include "base/url.h"
#include "codec/base64.h"

namespace zuza {

namespace {

bool IsSchemeChar(char c) { return (c >= 'A' && c <= 'z') || (c >= 'a' && c <= 'z'); }
bool IsHostStop(char c) { return c == '/' || c == ' ' || c == ':' || c == '[' || c == ']'; }
bool IsBracketHostChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':';
}
void LowerAscii(std::string* text) {
  for (char& c : *text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// Matches what follows the scheme's "://" against the authority and the
// path-and-query grammar. Tables over the text answer each candidate split in
// constant time, so the backtracking order of the grammar is followed
// without its cost: the whole match is linear in the text.
class AuthorityMatcher {
 public:
  struct Result {
    size_t userinfo_end = 0;  // userinfo is [0, userinfo_end); 0 with has_userinfo false
    bool has_userinfo = false;
    size_t host_begin = 0;
    size_t host_end = 0;
    std::string_view port_digits;
    size_t rest_begin = 0;  // path, query and fragment from here to the end
  };

  explicit AuthorityMatcher(std::string_view text)
      : t_(text), n_(text.size()), stop_next_(n_ + 1, n_), space_from_(n_ + 1, false),
        separator_before_(n_ + 1, kNone), tail_(n_ + 1, kUnknown) {
    for (size_t i = n_; i-- > 0;) {
      stop_next_[i] = IsHostStop(t_[i]) ? i : stop_next_[i + 1];
      space_from_[i] = t_[i] == ' ' || space_from_[i + 1];
    }
    for (size_t i = 0; i < n_; ++i)
      separator_before_[i + 1] = (t_[i] == '?' || t_[i] == '#') ? i : separator_before_[i];
  }

  std::optional<Result> Match() {
    // user ":" password "@": the user runs to the first ":"; the password is
    // tried from its last "@" back to its first.
    size_t colon = 0;
    while (colon < n_ && t_[colon] != '/' && t_[colon] != ':') ++colon;
    if (colon < n_ && t_[colon] == ':') {
      size_t password_end = colon + 1;
      while (password_end < n_ && t_[password_end] != '/' && t_[password_end] != ':') ++password_end;
      for (size_t at = password_end; at-- > colon + 1;) {
        if (t_[at] != '@') continue;
        if (std::optional<Result> r = MatchHost(at + 1)) {
          r->has_userinfo = true;
          r->userinfo_end = at;
          return r;
        }
      }
    }
    return MatchHost(0);
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  enum : int8_t { kUnknown = -1, kNoMatch = 0, kPortless = 1, kWithPort = 2 };

  // Path ("/" then no blank, "#" or "?"), query ("?" then no blank or "#")
  // and fragment ("#" then no blank), each optional, up to the end: which
  // comes down to starting with one of "/?#" and holding no blank.
  bool RestMatches(size_t i) const {
    return i == n_ || ((t_[i] == '/' || t_[i] == '?' || t_[i] == '#') && !space_from_[i]);
  }

  // [":" digits] then the rest, from i.
  int8_t Tail(size_t i) {
    if (tail_[i] != kUnknown) return tail_[i];
    int8_t result = kNoMatch;
    if (t_.size() > i && t_[i] == ':') {
      size_t end = i + 1;
      while (end < n_ && IsAsciiDigit(t_[end])) ++end;
      if (end > i + 1 && RestMatches(end)) result = kWithPort;
    } else if (RestMatches(i)) {
      result = kPortless;
    }
    tail_[i] = result;
    return result;
  }

  std::optional<Result> Finish(size_t host_begin, size_t host_end, int8_t tail) {
    Result r;
    r.host_begin = host_begin;
    r.host_end = host_end;
    r.rest_begin = host_end;
    if (tail == kWithPort) {
      size_t end = host_end + 1;
      while (end < n_ && IsAsciiDigit(t_[end])) ++end;
      r.port_digits = t_.substr(host_end + 1, end - host_end - 1);
      r.rest_begin = end;
    }
    return r;
  }

  std::optional<Result> MatchHost(size_t s) {
    if (s < n_ && t_[s] == '[') {
      size_t end = s + 1;
      while (end < n_ && IsBracketHostChar(t_[end])) ++end;
      if (end == s + 1 || end >= n_ || t_[end] != ']') return std::nullopt;
      const int8_t tail = Tail(end + 1);
      if (tail == kNoMatch) return std::nullopt;
      return Finish(s, end + 1, tail);
    }
    const size_t end = stop_next_[s];
    if (end == s) return std::nullopt;
    if (const int8_t tail = Tail(end); tail != kNoMatch) return Finish(s, end, tail);
    // A shorter host can only be followed by a query or fragment: the last
    // "?" or "#" inside the run that leaves no blank after it.
    const size_t q = separator_before_[end];
    if (q != kNone && q > s && !space_from_[q]) return Finish(s, q, kPortless);
    return std::nullopt;
  }

  std::string_view t_;
  size_t n_;
  std::vector<size_t> stop_next_;      // first host stop at or after i
  std::vector<bool> space_from_;       // a blank at or after i
  std::vector<size_t> separator_before_;  // last "?" or "#" before i
  std::vector<int8_t> tail_;
};

}  // namespace

parsed_url::parsed_url(std::string_view url) { Parse(url); }

void parsed_url::Parse(std::string_view url) {
  url = url.substr(0, url.find('\0'));
  size_t scheme_end = 0;
  while (scheme_end < url.size() && IsSchemeChar(url[scheme_end])) ++scheme_end;
  if (scheme_end == 0 || url.substr(scheme_end, 3) != "://") {
    valid = false;
    return;
  }
  const std::string_view rest = url.substr(scheme_end + 3);
  std::optional<AuthorityMatcher::Result> m = AuthorityMatcher(rest).Match();
  if (!m) {
    valid = false;
    return;
  }
  valid = true;
  scheme.assign(url.substr(0, scheme_end));
  LowerAscii(&scheme);
  is_https = scheme == "https";
  if (!m->port_digits.empty()) {
    uint32_t value = 0;
    for (char c : m->port_digits) value = (value * 10 + static_cast<uint32_t>(c - '0')) & 0xFFFF;
    port = static_cast<uint16_t>(value);
    has_port = true;
    if (port == 0) {
      valid = false;
      return;
    }
  } else {
    port = is_https ? 443 : 80;
  }
  host.assign(rest.substr(m->host_begin, m->host_end - m->host_begin));
  if (m->has_userinfo) userinfo.assign(rest.substr(0, m->userinfo_end));
  if (!userinfo.empty()) {
    has_credentials = true;
    basic_credentials = Base64Encode(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(userinfo.data()), userinfo.size()));
  }
  if (scheme == "http" || scheme == "https") LowerAscii(&host);
  SetPathAndQuery(rest.substr(m->rest_begin));
}

std::string parsed_url::GetQueryString() const {
  std::string out;
  for (const QueryParam& p : params) {
    if (!out.empty()) out += '&';
    out += p.name;
    if (!p.no_value) {
      out += '=';
      out += p.value;
    }
  }
  return out;
}

std::string parsed_url::GetPathAndQuery() const {
  std::string out = path;
  const std::string query = GetQueryString();
  if (query.empty()) return out;
  LOG_ASSERT(!path.empty());
  out += query_separator == '0' ? '?' : query_separator;
  out += query;
  return out;
}

std::string parsed_url::GetBaseUrl() const {
  std::string out = UpToPort();
  if (!path.empty()) out += '/';
  return out;
}

std::string parsed_url::GetUrl() const { return UpToPort() + GetPathAndQuery(); }

std::string parsed_url::UpToPort() const {
  std::string out = scheme + "://";
  if (has_credentials) out += userinfo + "@";
  out += host;
  if (has_port) out += ":" + std::to_string(port);
  return out;
}

bool parsed_url::GetQueryParam(std::string_view name, std::string* out, bool decode) const {
  for (const QueryParam& p : params) {
    if (p.name != name) continue;
    *out = decode ? UrlDecode(p.value, true) : p.value;
    return true;
  }
  return false;
}

void parsed_url::SetQueryParam(std::string_view name, std::string_view value, bool encode) {
  if (name.empty()) return;
  std::string key = encode ? UrlEncode(name) : std::string(name);
  std::string text = encode ? UrlEncode(value) : std::string(value);
  for (QueryParam& p : params) {
    if (p.name != key) continue;
    p.value = std::move(text);
    p.no_value = false;
    return;
  }
  params.push_back({std::move(key), std::move(text), false});
}

void parsed_url::SetQueryFlag(std::string_view name, bool encode) {
  if (name.empty()) return;
  std::string key = encode ? UrlEncode(name) : std::string(name);
  for (QueryParam& p : params) {
    if (p.name != key) continue;
    p.no_value = true;
    return;
  }
  params.push_back({std::move(key), std::string(), true});
}

void parsed_url::SetBasicCredentials(std::string_view encoded) {
  basic_credentials.assign(encoded);
  has_credentials = true;
}

void parsed_url::SetPathAndQuery(std::string_view text) {
  if (text.empty()) return;
  const size_t sep = text.find_first_of("?#");
  if (sep == std::string_view::npos) {
    path.assign(text);
    return;
  }
  query_separator = text[sep];
  path.assign(text.substr(0, sep));
  ParseQuery(text.substr(sep + 1));
}

void parsed_url::ParseQuery(std::string_view query) {
  size_t start = 0;
  while (start < query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    const size_t eq = piece.find('=');
    if (eq != std::string_view::npos)
      params.push_back({std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)), false});
    else
      params.push_back({std::string(piece), std::string(), true});
    start = end + 1;
  }
}

}  // namespace zuza
