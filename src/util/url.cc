#include "util/url.h"

#include <cstdlib>
#include <cstring>

#include "util/bytevector.h"
#include "util/string/string.h"

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string PercentEncode(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = bytes[i];
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

// Other bytes are taken unchecked, as their own value, shifted and ORed in.
unsigned NibbleOf(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c;
}

// Writes the decoded bytes to out, which may be in itself (the output never
// runs ahead of the input). Returns the decoded length.
size_t PercentDecode(const char* in, size_t n, char* out, bool plus_to_blank) {
  size_t written = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = in[i];
    if (c == '%' && i + 2 < n) {
      unsigned high = NibbleOf(static_cast<unsigned char>(in[i + 1]));
      unsigned low = NibbleOf(static_cast<unsigned char>(in[i + 2]));
      c = static_cast<char>((high << 4 | low) & 0xFF);
      i += 2;
    } else if (c == '+' && plus_to_blank) {
      c = ' ';
    }
    out[written++] = c;
  }
  return written;
}

bool HasHostScheme(const char* url, size_t* scheme_length) {
  for (const char* scheme : {"http://", "https://", "udp://"}) {
    if (StartsWithNoCase(url, scheme)) {
      *scheme_length = strlen(scheme);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string UrlEncode(const std::string& text) {
  return PercentEncode(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string UrlEncodeBytes(const ByteVector& bytes) {
  return PercentEncode(bytes.data(), bytes.size());
}

std::string UrlDecode(const std::string& text) {
  std::string out(text.size(), '\0');
  out.resize(PercentDecode(text.data(), text.size(), out.data(), false));
  return out;
}

size_t UrlDecodeInPlace(char* text) {
  if (!text) return 0;
  size_t n = PercentDecode(text, strlen(text), text, true);
  text[n] = '\0';
  return n;
}

size_t UrlDecodeStringInPlace(std::string* text) {
  size_t n = UrlDecodeInPlace(text->data());
  text->resize(n);
  return n;
}

char* SpacesToPercent20(const char* text, size_t* length_out) {
  if (!text) return nullptr;
  std::string escaped = SpacesToPercent20String(text);
  char* out = strndup(escaped.data(), escaped.size());
  if (out && length_out) *length_out = escaped.size();
  return out;
}

std::string SpacesToPercent20String(const std::string& text) {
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

const char* IsWebUrl(const char* text) {
  if (!text) return nullptr;
  for (const char* scheme : {"http://", "https://", "magnet:?"}) {
    if (StartsWithNoCase(text, scheme)) return text;
  }
  return nullptr;
}

bool IsUdpUrl(const char* text) {
  return text && StartsWithNoCase(text, "udp://");
}

char* UrlHostPart(char* url) {
  size_t scheme_length = 0;
  if (!url || !HasHostScheme(url, &scheme_length)) return url;
  char* host = url + scheme_length;
  if (char* slash = strchr(host, '/')) *slash = '\0';
  if (char* colon = strchr(host, ':')) *colon = '\0';
  return host;
}
