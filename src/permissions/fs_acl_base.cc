#include "permissions/fs_acl_base.h"

#include "codec/benc_dict.h"

namespace zuza {

ByteVector FSAclBase::ToBytes() const {
  BencodedDict dict;
  ToDict(&dict);
  return dict.Encode();
}

}  // namespace zuza
