#include "mydevices/md_serializable.h"

namespace zuza {

// The kind's save request joins with the my-devices folder.
void MdSerializable::MarkDirty() { dirty_ = true; }

}  // namespace zuza
