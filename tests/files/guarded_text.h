#pragma once
// Guarded state files written out by hand, with digests computed by sha1sum,
// not by the code under test.

#include <string>

namespace zuza {

constexpr char kDigestOfA1[] = "F07B49D80353D8BC839CB1B2782F2EB8FC1CCDD2";  // d1:ai1ee
constexpr char kDigestOfB2[] = "15EE7936B4C514B4DB07580A6787735DF71E63DE";  // d1:bi2ee

// header + digits + data without its leading "d".
inline std::string Guarded(const std::string& digits, const std::string& data,
                           const std::string& header = "d10:.fileguard40:") {
  return header + digits + data.substr(1);
}

}  // namespace zuza
