#include "permissions/fs_acl_unknown.h"

#include <string_view>

namespace zuza {

bool FSAclUnknown::ApplyToPath(const std::string& /*path*/, FileEntryType /*entryType*/) const {
  return false;
}

bool FSAclUnknown::ApplyToHandle(VavoHandle& /*handle*/) const {
  return false;
}

void FSAclUnknown::ToDict(BencodedDict* out) const {
  for (const auto& [key, value] : dict) out->Insert(std::string_view(key), BencEntity(value));
}

bool FSAclUnknown::Equals(const FSAclBase& other) const {
  const auto* unknown = dynamic_cast<const FSAclUnknown*>(&other);
  return unknown && unknown->type == type && dict.Equals(unknown->dict);
}

}  // namespace zuza
