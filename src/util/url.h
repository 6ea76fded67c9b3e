#pragma once
// Percent-encoding and decoding of URL parts, URL scheme tests and the host
// part of a URL. The acceptance rules here decide which requests, links and
// settings are understood. Any thread may call these; none keeps state.

#include <cstddef>
#include <string>

class ByteVector;

// Every byte except A-Z a-z 0-9 "-" "." "_" "~" becomes "%" and two upper-case
// hexadecimal digits.
std::string UrlEncode(const std::string& text);
std::string UrlEncodeBytes(const ByteVector& bytes);

// A "%" with two more bytes after it becomes one byte: hexadecimal digits give
// their value, any other byte stands for itself as a nibble. A "%" nearer to
// the end is kept; "+" is kept.
std::string UrlDecode(const std::string& text);
// The same on a C string, in place, with "+" turned into a blank. Returns the
// new length; the text stays NUL-terminated.
size_t UrlDecodeInPlace(char* text);
// UrlDecodeInPlace on the string's text (up to its first NUL).
size_t UrlDecodeStringInPlace(std::string* text);

// A malloc'd copy (freed by the caller) in which every blank is "%20"; null for
// a null text. *length_out gets the copy's length.
char* SpacesToPercent20(const char* text, size_t* length_out = nullptr);
std::string SpacesToPercent20String(const std::string& text);

// The text itself when it begins with "http://", "https://" or "magnet:?" in
// any case, else null.
const char* IsWebUrl(const char* text);
// Begins with "udp://" in any case.
bool IsUdpUrl(const char* text);
// For an http, https or udp URL: the part after the scheme, cut in place at the
// first "/" and then at the first ":". Any other text is returned unchanged.
char* UrlHostPart(char* url);
