#include "fs/acl/fs_acl_base.h"

#include "util/benc_dict.h"

ByteVector FSAclBase::ToBytes() const {
  BencodedDict dict;
  ToDict(&dict);
  return dict.Encode();
}
