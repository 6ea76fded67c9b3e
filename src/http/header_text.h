#pragma once
// Text helpers of the web server for request lines and headers: ASCII case
// folding and trimming over string_view (header lines may hold NUL bytes, so
// no C-string helper fits). Any thread.

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace zuza::http_text {

inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

inline bool HasPrefixNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

inline size_t FindNoCase(std::string_view text, std::string_view needle) {
  auto found = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                           [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
  return found == text.end() ? std::string_view::npos : static_cast<size_t>(found - text.begin());
}

inline std::string_view SkipLeading(std::string_view text, std::string_view set) {
  const size_t start = text.find_first_not_of(set);
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

inline std::string_view TrimTrailing(std::string_view text, std::string_view set) {
  const size_t end = text.find_last_not_of(set);
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

}  // namespace zuza::http_text
