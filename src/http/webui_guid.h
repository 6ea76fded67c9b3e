#pragma once
// WebUIGuid: the identifier of a web UI session, 20 characters of the
// alphabet 0-9 a-z A-Z, carried in the session cookie. A default-constructed
// identifier is empty (all bytes 0): the value of a connection whose request
// brought no cookie. A plain value; any thread.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zuza {

class WebUIGuid {
 public:
  static constexpr size_t kLength = 20;

  // A new identifier from the system's cryptographic random source, each
  // character equally likely; none when the source fails.
  static std::optional<WebUIGuid> Generate();
  // Takes the first 20 characters when each is of the alphabet and the text
  // ends there or goes on with ";"; otherwise false and the identifier keeps
  // its value.
  bool Parse(std::string_view text);
  bool Equals(const WebUIGuid& other) const { return chars_ == other.chars_; }
  bool empty() const { return chars_ == std::array<char, kLength>{}; }
  // The 20 characters; 20 NUL bytes when empty.
  std::string_view text() const { return {chars_.data(), chars_.size()}; }

 private:
  std::array<char, kLength> chars_{};
};

}  // namespace zuza
