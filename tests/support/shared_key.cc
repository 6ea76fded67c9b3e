#include "support/shared_key.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "base/bytevector.h"
#include "codec/base64.h"
#include "crypto/hash.h"

namespace zuza {

namespace {

// The standard headers whose values the string to sign holds, in its order.
constexpr const char* kSignedHeaders[] = {
    "Content-Encoding", "Content-Language", "Content-Length", "Content-MD5",   "Content-Type",        "Date",
    "If-Modified-Since", "If-Match",        "If-None-Match",  "If-Unmodified-Since", "Range",
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

}  // namespace

std::string SharedKeyStringToSign(const StandInRequest& request, std::string_view account) {
  std::string string_to_sign = request.method + "\n";
  for (const char* name : kSignedHeaders) {
    std::string value = request.Header(name).value_or("");
    if (std::string_view(name) == "Content-Length" && value == "0") value.clear();
    string_to_sign += value + "\n";
  }
  std::map<std::string, std::string> service_headers;
  for (const auto& [name, value] : request.headers) {
    const std::string lower = Lower(name);
    if (lower.starts_with("x-ms-")) service_headers[lower] = Trim(value);
  }
  for (const auto& [name, value] : service_headers) string_to_sign += name + ":" + value + "\n";
  string_to_sign += "/" + std::string(account) + request.path;
  std::map<std::string, std::vector<std::string>> parameters;
  for (const auto& [name, value] : request.query) parameters[Lower(name)].push_back(value);
  for (auto& [name, values] : parameters) {
    std::sort(values.begin(), values.end());
    string_to_sign += "\n" + name + ":";
    for (size_t i = 0; i < values.size(); ++i) string_to_sign += (i ? "," : "") + values[i];
  }
  return string_to_sign;
}

std::string SharedKeySignature(std::string_view string_to_sign, std::string_view key) {
  const std::optional<ByteVector> key_bytes = Base64Decode(key);
  if (!key_bytes) return {};
  HMAC256 mac(*key_bytes);
  mac.Update(string_to_sign.data(), string_to_sign.size());
  const ByteVector digest = mac.Final();
  return Base64Encode(std::span<const uint8_t>(digest.data(), digest.size()));
}

}  // namespace zuza
