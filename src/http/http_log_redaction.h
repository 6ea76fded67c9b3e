#pragma once
// What the HTTP client writes to the log in place of secrets: a URL's
// credentials become "[credentials]", and the values of credential headers
// (Authorization, Proxy-Authorization, Cookie, Set-Cookie) and of headers or
// query parameters whose names hold "token", "secret", "signature", "key"
// or "password" in any case become "[redacted]". A reply body is logged cut
// short and only when it is text, and the content of its elements that name
// a secret, a signature or what was signed (a refusal that quotes the string
// to sign), or that carries a credential whatever the element, is redacted
// the same way. Only the log text changes; the wire carries the real values.
// Pure functions: any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "codec/parsed_url.h"

namespace zuza {

// The whole URL, for the log.
std::string UrlForLog(const parsed_url& url);
// Path and query, for the log.
std::string PathAndQueryForLog(const parsed_url& url);
// The value of the named header, for the log.
std::string_view HeaderValueForLog(std::string_view name, std::string_view value);
// A complete "Name: value" line (or any other line, kept as it is).
std::string HeaderLineForLog(std::string_view line);

// The longest part of a body the log shows.
inline constexpr size_t kLoggedBodyBytes = 1024;
// The body as text for the log: every element whose name holds "sign",
// "key", "secret", "token", "password", "authorization", "credential" or
// "canonical", or is Azure's "AuthenticationErrorDetail", has its content
// (to its end tag, or to the end of the body) replaced by "[redacted]"; so
// has any other text between tags, and the attributes of any tag, that
// carries a credential by its content (an Authorization value, a signed
// URL's signature, a SAS token, a run shaped like a key or a signature);
// then the text is cut at kLoggedBodyBytes, "..." marking a cut. A body that
// is not text (not UTF-8, or with control characters) is not shown:
// BodyNotShownForLog of its size.
std::string BodyForLog(std::string_view body);
// "[<size> bytes not shown]", in place of a body the log must not hold.
std::string BodyNotShownForLog(size_t size);

}  // namespace zuza
