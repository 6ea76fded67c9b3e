#pragma once
// What the HTTP client writes to the log in place of secrets: a URL's
// credentials become "[credentials]", and the values of credential headers
// (Authorization, Proxy-Authorization, Cookie, Set-Cookie) and of headers or
// query parameters whose names hold "token", "secret", "signature", "key"
// or "password" in any case become "[redacted]". Only the log text changes;
// the wire carries the real values. Pure functions: any thread.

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

}  // namespace zuza
