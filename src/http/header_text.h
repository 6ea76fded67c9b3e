#pragma once
// Text helpers of the web server for request lines and headers: ASCII case
// folding and trimming over string_view (header lines may hold NUL bytes, so
// no C-string helper fits). Any thread.

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "base/string.h"

namespace zuza {

inline bool TextEqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

inline bool TextHasPrefixNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && TextEqualsNoCase(text.substr(0, prefix.size()), prefix);
}

inline size_t TextFindNoCase(std::string_view text, std::string_view needle) {
  auto found = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                           [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
  return found == text.end() ? std::string_view::npos : static_cast<size_t>(found - text.begin());
}

inline std::string_view TextSkipLeading(std::string_view text, std::string_view set) {
  const size_t start = text.find_first_not_of(set);
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

inline std::string_view TextTrimTrailing(std::string_view text, std::string_view set) {
  const size_t end = text.find_last_not_of(set);
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

}  // namespace zuza
