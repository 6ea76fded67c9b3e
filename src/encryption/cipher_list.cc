#include "encryption/cipher_list.h"

#include <algorithm>

namespace zuza {

bool CipherList::HasSrp() const {
  return std::find(tokens.begin(), tokens.end(), kSrpName) != tokens.end();
}

std::string CipherList::ToOpenSslList() const {
  std::string list;
  for (const std::string& name : tokens) {
    if (name == kSrpName) continue;
    if (!list.empty()) list += ':';
    list += name;
  }
  return list.empty() ? std::string(kFallbackList) : list;
}

}  // namespace zuza
