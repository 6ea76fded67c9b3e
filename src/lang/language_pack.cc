#include "lang/language_pack.h"

#include "platform/whole_file.h"

namespace zuza {

bool WriteLanguagePack(const std::string& path) {
  std::span<const uint8_t> pack = BuiltInLanguagePack();
  return WriteWholeFile(path.c_str(), pack.data(), pack.size());
}

}  // namespace zuza
