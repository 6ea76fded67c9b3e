#include "base/url.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/strfmt.h"
#include "base/string.h"

namespace zuza {

namespace {

bool IsUrlUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Other bytes are taken unchecked, as their own value, shifted and ORed in.
unsigned NibbleOf(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c;
}

// The prefix is lower case.
bool StartsWithLowerPrefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(text[i]) != prefix[i]) return false;
  }
  return true;
}

std::string PercentEncode(std::string_view bytes, bool keep_slash) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char byte : bytes) {
    auto c = static_cast<uint8_t>(byte);
    if (IsUrlUnreserved(c) || (keep_slash && c == '/')) {
      out += byte;
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string UrlEncode(std::string_view bytes) {
  return PercentEncode(bytes, false);
}

std::string UriEncode(std::string_view bytes) {
  return PercentEncode(bytes, true);
}

std::string UrlDecode(std::string_view text, bool plus_to_blank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      unsigned high = NibbleOf(static_cast<unsigned char>(text[i + 1]));
      unsigned low = NibbleOf(static_cast<unsigned char>(text[i + 2]));
      c = static_cast<char>((high << 4 | low) & 0xFF);
      i += 2;
    } else if (c == '+' && plus_to_blank) {
      c = ' ';
    }
    out += c;
  }
  return out;
}

std::string SpacesToPercent20(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

bool IsWebUrl(std::string_view text) {
  for (std::string_view scheme : {"http://", "https://", "magnet:?"}) {
    if (StartsWithLowerPrefix(text, scheme)) return true;
  }
  return false;
}

bool IsUdpUrl(std::string_view text) {
  return StartsWithLowerPrefix(text, "udp://");
}

std::string_view UrlHostPart(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://", "udp://"}) {
    if (!StartsWithLowerPrefix(url, scheme)) continue;
    std::string_view host = url.substr(scheme.size());
    host = host.substr(0, host.find('/'));
    return host.substr(0, host.find(':'));
  }
  return url;
}

bool IsComOrNetHost(std::string_view host) {
  const size_t dot = host.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ending = host.substr(dot);
  return ending.size() == 4 &&
         (StartsWithLowerPrefix(ending, ".com") || StartsWithLowerPrefix(ending, ".net"));
}

std::optional<std::string> BuildQueryString(std::span<const QueryParameter> parameters, unsigned flags,
                                            size_t max_length) {
  max_length = std::min<size_t>(max_length, HeapSink::kLimit);
  // One byte over the limit tells a piece that does not fit.
  HeapSink sink(max_length + 1);
  bool first = true;
  for (const QueryParameter& parameter : parameters) {
    if (!parameter.value && !(flags & kQueryKeepsMissingValues)) continue;
    FormatToSink(sink, first && (flags & kQueryStartsWithQuestionMark) ? "?" : "&");
    FormatToSink(sink, parameter.format, parameter.value ? parameter.value->c_str() : nullptr);
    if (sink.position() > max_length) return std::nullopt;
    first = false;
  }
  return sink.Finish();
}

}  // namespace zuza
