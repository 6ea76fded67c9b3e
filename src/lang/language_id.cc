#include "lang/language_id.h"

namespace zuza {

int32_t LanguageCodeToId(std::string_view code) {
  if (code.empty()) return -1;
  uint32_t id = 0;
  for (size_t i = 0; i < code.size() && code[i] != '.'; ++i)
    id += static_cast<uint32_t>(static_cast<uint8_t>(code[i])) << (8 * i % 32);
  return static_cast<int32_t>(id);
}

std::string LanguageIdToCode(int32_t id) {
  if (id < 0) return {};
  if (id == 0) return "en";
  std::string code;
  for (;;) {
    code.push_back(static_cast<char>(id & 0x7f));
    if (id <= 255) return code;
    id >>= 8;
  }
}

}  // namespace zuza
