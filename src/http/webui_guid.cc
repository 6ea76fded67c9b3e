#include "http/webui_guid.h"

#include <algorithm>
#include <cstdint>

#include "platform/random_bytes.h"

namespace zuza {

namespace {

bool IsGuidCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr std::string_view kGuidAlphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

}  // namespace

std::optional<WebUIGuid> WebUIGuid::Generate() {
  // Bytes of 248 and above are drawn again: 248 is the largest multiple of
  // 62 that a byte holds, so every character keeps the same chance.
  constexpr uint8_t kUnbiasedLimit = 256 / kGuidAlphabet.size() * kGuidAlphabet.size();
  WebUIGuid guid;
  size_t filled = 0;
  while (filled < kLength) {
    uint8_t random[kLength];
    if (!FillCryptoRandomBytes(random, sizeof random)) return std::nullopt;
    for (uint8_t byte : random) {
      if (byte >= kUnbiasedLimit || filled == kLength) continue;
      guid.chars_[filled++] = kGuidAlphabet[byte % kGuidAlphabet.size()];
    }
  }
  return guid;
}

bool WebUIGuid::Parse(std::string_view text) {
  if (text.size() < kLength) return false;
  if (!std::all_of(text.begin(), text.begin() + kLength, IsGuidCharacter)) return false;
  if (text.size() > kLength && text[kLength] != ';' && text[kLength] != '\0') return false;
  std::copy_n(text.begin(), kLength, chars_.begin());
  return true;
}

}  // namespace zuza
