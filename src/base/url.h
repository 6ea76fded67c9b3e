#pragma once
// Percent-encoding and decoding of URL parts, URL scheme tests and the host
// part of a URL. The acceptance rules here decide which requests, links and
// settings are understood. Any thread may call these; none keeps state.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zuza {

// Every byte except A-Z a-z 0-9 "-" "." "_" "~" becomes "%" and two upper-case
// hexadecimal digits.
std::string UrlEncode(std::string_view bytes);
// UrlEncode keeping "/" too: an object key with its separators becomes the
// path of a URL in one call.
std::string UriEncode(std::string_view bytes);

// A "%" with two more bytes after it becomes one byte: hexadecimal digits give
// their value, any other byte stands for itself as a nibble. A "%" nearer to
// the end is kept. "+" is kept, or becomes a blank with plus_to_blank (the form
// of query values).
std::string UrlDecode(std::string_view text, bool plus_to_blank = false);

// The text with every blank written "%20".
std::string SpacesToPercent20(std::string_view text);

// Begins with "http://", "https://" or "magnet:?" in any case.
bool IsWebUrl(std::string_view text);
// Begins with "udp://" in any case.
bool IsUdpUrl(std::string_view text);
// True when the text from the last "." on is ".com" or ".net", in any case.
bool IsComOrNetHost(std::string_view host);

// One "name=value" piece of a query: format takes the value as its only
// argument, a C string ("name=%U"); it is the program's text, never a
// user's. No value: the piece is left out unless kQueryKeepsMissingValues
// formats it with a null text.
struct QueryParameter {
  const char* format;
  std::optional<std::string> value;
};
// "?" before the first piece written instead of "&".
inline constexpr unsigned kQueryStartsWithQuestionMark = 1u << 0;
inline constexpr unsigned kQueryKeepsMissingValues = 1u << 2;
// Each piece after its separator ("&", or "?" for the first one written with
// kQueryStartsWithQuestionMark). Nothing when the text would pass max_length
// bytes (1 MiB at most): a query cut short would mean something else.
std::optional<std::string> BuildQueryString(std::span<const QueryParameter> parameters, unsigned flags,
                                            size_t max_length);

// For an http, https or udp URL: the part after the scheme, up to the first
// "/" and then up to the first ":". Any other text is returned whole.
std::string_view UrlHostPart(std::string_view url);

}  // namespace zuza
