#include "codec/magnet_link.h"

#include <cstring>

#include "base/number_text.h"
#include "base/strfmt.h"
#include "base/string.h"
#include "base/url.h"
#include "codec/base64.h"

namespace zuza {

namespace {

constexpr char kScheme[] = "magnet:";
constexpr char kHashPrefix[] = "urn:btih:";
constexpr size_t kBase32HashLength = 32;
constexpr size_t kHexHashLength = 40;

// Percent-decoded, up to the first decoded NUL.
std::string DecodeComponent(std::string_view text) {
  std::string decoded = UrlDecode(text);
  decoded.resize(strlen(decoded.c_str()));
  return decoded;
}

void PutText(FormatSink& sink, std::string_view text) {
  sink.PutString(text.data(), static_cast<int64_t>(text.size()), -1, 0);
}

void PutEncodedParameter(FormatSink& sink, std::string_view key, std::string_view value) {
  PutText(sink, key);
  sink.PutUrlEncoded(reinterpret_cast<const uint8_t*>(value.data()), value.size());
}

// The text after "urn:btih:", when the value begins with it.
std::optional<std::string> HashText(const std::optional<std::string>& value) {
  if (!value || !StartsWithNoCase(value->c_str(), kHashPrefix)) return std::nullopt;
  return value->substr(strlen(kHashPrefix));
}

}  // namespace

std::string FormatHash20(std::span<const uint8_t, 20> hash) {
  return FormatString("%H", hash.data());
}

std::string BuildMagnetLink(std::span<const uint8_t, 20> info_hash, std::string_view display_name,
                            std::span<const std::string> trackers, std::span<const std::string> web_seeds,
                            size_t max_length) {
  if (max_length < 20) return {};
  HeapSink sink(max_length);
  PutText(sink, "magnet:?xt=urn:btih:");
  PutText(sink, FormatHash20(info_hash));
  PutEncodedParameter(sink, "&dn=", display_name);
  for (const std::string& tracker : trackers) PutEncodedParameter(sink, "&tr=", tracker);
  for (const std::string& seed : web_seeds) PutEncodedParameter(sink, "&ws=", seed);
  return sink.Finish();
}

std::optional<MagnetLink> ParseMagnetLink(std::string_view link) {
  const size_t scheme_length = strlen(kScheme);
  if (link.size() >= kMaxMagnetLinkLength || link.size() < scheme_length ||
      !StartsWithNoCase(std::string(link.substr(0, scheme_length)).c_str(), kScheme)) {
    return std::nullopt;
  }
  std::string_view query = link.substr(scheme_length);
  if (!query.empty()) query.remove_prefix(1);

  MagnetLink result;
  bool decoded = false;
  for (std::optional<std::string_view> cursor = query; cursor;) {
    std::string_view piece = *NextToken(&cursor, '&');
    std::optional<std::string_view> raw_value = SplitAtChar(&piece, '=');
    const std::string key = DecodeComponent(piece);
    std::optional<std::string> value;
    if (raw_value) value = DecodeComponent(*raw_value);

    if (StartsWithNoCase(key.c_str(), "xt")) {
      std::optional<std::string> hash = HashText(value);
      if (hash && hash->size() == kBase32HashLength) {
        decoded = Base32DecodeStrict(result.info_hash, *hash);
      } else if (hash && hash->size() == kHexHashLength) {
        decoded = HexDecode(result.info_hash.data(), hash->c_str(), hash->size(), true);
      }
    } else if (StartsWithNoCase(key.c_str(), "pt")) {
      if (std::optional<std::string> hash = HashText(value)) {
        // Longer text would not fit the hash.
        decoded = hash->size() <= kHexHashLength &&
                  HexDecode(result.info_hash.data(), hash->c_str(), hash->size(), true);
        if (decoded) result.partial_hash_length = hash->size() / 2;
      }
    } else if (!value) {
      continue;
    } else if (StartsWithNoCase(key.c_str(), "dn")) {
      result.display_name = std::move(value);
    } else if (StartsWithNoCase(key.c_str(), "tr")) {
      result.trackers.push_back(std::move(*value));
    } else if (StartsWithNoCase(key.c_str(), "ws")) {
      result.web_seeds.push_back(std::move(*value));
    } else if (StartsWithNoCase(key.c_str(), "fl")) {
      result.fl = std::move(value);
    }
  }
  if (!decoded) return std::nullopt;
  return result;
}

}  // namespace zuza
