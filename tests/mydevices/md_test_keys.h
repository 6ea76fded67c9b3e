#pragma once
// The owner and the folder keys the my-devices folder's tests list folders
// with. Generating RSA keys is slow: one owner serves every test.

#include <memory>

#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"

namespace zuza {

inline const std::shared_ptr<UserIdentity>& TestOwner() {
  static const std::shared_ptr<UserIdentity> identity = UserIdentity::Generate("owner");
  return identity;
}

// A key of a fresh read/write secret.
inline std::shared_ptr<FolderKey> ReadWriteKey() {
  return UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite());
}

}  // namespace zuza
