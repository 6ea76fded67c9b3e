#pragma once
// Percent-encoding and decoding of URL parts, URL scheme tests and the host
// part of a URL. The acceptance rules here decide which requests, links and
// settings are understood. Any thread may call these; none keeps state.

#include <string>
#include <string_view>

namespace zuza {

// Every byte except A-Z a-z 0-9 "-" "." "_" "~" becomes "%" and two upper-case
// hexadecimal digits.
std::string UrlEncode(std::string_view bytes);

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
// For an http, https or udp URL: the part after the scheme, up to the first
// "/" and then up to the first ":". Any other text is returned whole.
std::string_view UrlHostPart(std::string_view url);

}  // namespace zuza
