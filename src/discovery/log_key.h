#pragma once
// What discovery log lines print with "%O" for their folder: the key, or the
// stand-in when the discovery was made without one.

#include "identity/folder_key.h"

namespace zuza {

inline const StringSerializable& LogKeyOf(const FolderKey* key) {
  if (key) return *key;
  return FolderKey::LogStub::Instance();
}

}  // namespace zuza
