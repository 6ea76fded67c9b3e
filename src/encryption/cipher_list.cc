#include "encryption/cipher_list.h"

#include <algorithm>
#include <vector>

namespace zuza {

bool CipherList::HasSrp() const {
  return std::find(tokens.begin(), tokens.end(), kSrpName) != tokens.end();
}

std::string CipherList::ToOpenSslList(const LibraryHas& library_has) const {
  std::vector<std::string_view> offered;
  const auto offer = [&](std::string_view name) {
    if (std::find(offered.begin(), offered.end(), name) != offered.end()) return;
    if (library_has(name)) offered.push_back(name);
  };
  for (const std::string& name : tokens) {
    if (name != kSrpName) offer(name);
  }
  for (const std::string_view name : kFallbackSuites) offer(name);
  std::string list;
  for (const std::string_view name : offered) {
    if (!list.empty()) list += ':';
    list += name;
  }
  return list;
}

}  // namespace zuza
