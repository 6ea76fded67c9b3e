#include "mydevices/md_serializable.h"

// The kind's save request joins with the my-devices folder.
void MdSerializable::MarkDirty() { dirty_ = true; }
