#include "entries/node_name.h"

#include <cstddef>

namespace zuza {

int CompareNodeName(const char* stored, std::string_view key) {
  for (size_t i = 0; i < key.size(); ++i) {
    const auto a = static_cast<unsigned char>(stored[i]);
    const auto b = static_cast<unsigned char>(key[i]);
    // A stored name that ends first is a prefix of the key.
    if (a == 0) return -1;
    if (a != b) return a < b ? -1 : 1;
  }
  return stored[key.size()] == '\0' ? 0 : 1;
}

}  // namespace zuza
