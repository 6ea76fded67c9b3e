#include "http/webui_guid.h"

#include <algorithm>

namespace zuza {

namespace {

bool IsGuidCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool WebUIGuid::Parse(std::string_view text) {
  if (text.size() < kLength) return false;
  if (!std::all_of(text.begin(), text.begin() + kLength, IsGuidCharacter)) return false;
  if (text.size() > kLength && text[kLength] != ';' && text[kLength] != '\0') return false;
  std::copy_n(text.begin(), kLength, chars_.begin());
  return true;
}

}  // namespace zuza
