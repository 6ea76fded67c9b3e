#pragma once
// FSAclUnknown: an ACL of a kind this platform does not apply (FSAclBase's
// contract applies), kept whole so that it is stored and passed on unchanged.

#include <cstdint>
#include <string>
#include <utility>

#include "codec/benc_dict.h"
#include "permissions/fs_acl_base.h"

namespace zuza {

class FSAclUnknown : public FSAclBaseCRTP<FSAclUnknown> {
 public:
  FSAclUnknown(BencodedDict dict, int32_t type) : dict(std::move(dict)), type(type) {}

  int32_t GetType() const override { return type; }
  bool IsApplicable() const override { return false; }
  // A dictionary without a "type" is not.
  bool IsValid() const override { return type != -1; }
  bool ApplyToPath(const std::string& path, FileEntryType entryType) const override;
  bool ApplyToHandle(VavoHandle& handle) const override;
  // Every key of the stored dictionary.
  void ToDict(BencodedDict* out) const override;
  ByteVector ToBytes() const override { return dict.Encode(); }
  // Same kind and deeply equal dictionaries.
  bool Equals(const FSAclBase& other) const override;

  BencodedDict dict;
  int32_t type = -1;  // the dictionary's "type"; -1 when it had none
};

}  // namespace zuza
