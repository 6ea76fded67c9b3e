#include "mydevices/md_serializable.h"

namespace zuza {

int MdSerializable::LoadWithOverrides(const BencodedDict& /*base*/, const BencodedDict& /*overrides*/) {
  return 0;
}

int MdSerializable::SaveOverrides(const BencodedDict& /*base*/, BencodedDict* /*overrides*/) const {
  return 0;
}

// The kind's save request joins with the my-devices folder.
void MdSerializable::MarkDirty() {
  dirty_ = true;
}

void MdSerializable::SetDirty(bool dirty) {
  if (dirty) {
    MarkDirty();
  } else {
    dirty_ = false;
  }
}

}  // namespace zuza
