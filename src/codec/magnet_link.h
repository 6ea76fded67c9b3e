#pragma once
// Magnet links ("magnet:?xt=urn:btih:<info hash>&dn=<name>&tr=<tracker>...")
// and the text form of a 20-byte hash. The daemon itself names folders by
// other links; these are offered for tools. Pure functions: any thread may
// call them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuza {

// What a magnet link names. Parameters the link repeats: the last "dn" and
// "fl" win, every "tr" and "ws" is kept in order.
struct MagnetLink {
  std::array<uint8_t, 20> info_hash{};
  // From "pt": only the first partial_hash_length bytes of info_hash are given.
  std::optional<size_t> partial_hash_length;
  std::optional<std::string> display_name;
  std::optional<std::string> fl;
  std::vector<std::string> trackers;
  std::vector<std::string> web_seeds;
};

// Links this long or longer are refused unread.
inline constexpr size_t kMaxMagnetLinkLength = 250000;

// The hash as 40 upper-case hexadecimal digits.
std::string FormatHash20(std::span<const uint8_t, 20> hash);

// "magnet:?xt=urn:btih:<hash>&dn=<name>", then "&tr=" for each tracker and
// "&ws=" for each web seed, every value percent-encoded ("/" and the
// unreserved characters kept). Cut at max_length bytes; a limit below 20 gives
// the empty text.
std::string BuildMagnetLink(std::span<const uint8_t, 20> info_hash, std::string_view display_name,
                            std::span<const std::string> trackers, std::span<const std::string> web_seeds,
                            size_t max_length);

// The link's parameters: after "magnet:" (any case) and one more character
// (the "?"), pieces cut at "&", each at its first "=" into a key and a value,
// both percent-decoded and read up to a decoded NUL. Keys count by their
// prefix, in any case:
// - "xt" with a value "urn:btih:<hash>" (prefix in any case): 32 Base32 or 40
//   hexadecimal characters are the info hash; other lengths are skipped;
// - "pt" with "urn:btih:<hex>": up to 40 hexadecimal characters, a partial
//   hash;
// - "dn", "fl", "tr", "ws" with a value.
// Every "xt" or "pt" read decides anew whether a hash was decoded; nothing
// when none was at the end, or when the link is kMaxMagnetLinkLength bytes or
// longer.
std::optional<MagnetLink> ParseMagnetLink(std::string_view link);

}  // namespace zuza
