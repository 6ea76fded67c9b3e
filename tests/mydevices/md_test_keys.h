#pragma once
// The owner and the folder keys the my-devices folder's tests list folders
// with. Generating RSA keys is slow: one owner serves every test.

#include <memory>
#include <vector>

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

// A key of each kind a secret gives, and whether the key reads the folder's
// data: every kind but the encrypted replica, which only stores it.
struct SecretKeyKind {
  const char* name;
  std::shared_ptr<FolderKey> key;
  bool reads_data;
};

inline std::vector<SecretKeyKind> SecretKeyKinds() {
  // Version-1 secrets are no longer made, only read: 32 Base32 characters
  // without a prefix.
  const std::shared_ptr<VavoSecret> v1 = VavoSecret::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G");
  const std::shared_ptr<VavoSecret> v2 = VavoSecret::Create(*VavoSecret::GenerateReadWrite());
  const std::shared_ptr<VavoSecret> v3 = VavoSecret::Create(*VavoSecret::GenerateWithPrefixD());
  const std::shared_ptr<VavoSecret> v4 = VavoSecret::Create(*VavoSecret::GenerateWithPrefixG());
  return {
      {"v1 read-write", UnmanagedFolderKey::Create(v1->GetText()), true},
      {"v1 read-only", UnmanagedFolderKey::Create(v1->GetReadOnlyText()), true},
      {"v2 read-write", UnmanagedFolderKey::Create(v2->GetText()), true},
      {"v2 read-only", UnmanagedFolderKey::Create(v2->GetReadOnlyText()), true},
      {"v3 read-write", UnmanagedFolderKey::Create(v3->GetText()), true},
      {"v3 read-only", UnmanagedFolderKey::Create(v3->GetReadOnlyText()), true},
      {"v3 encrypted replica", UnmanagedFolderKey::Create(v3->GetEncryptionText()), false},
      {"v4 read-write", UnmanagedFolderKey::Create(v4->GetText()), true},
      {"v4 read-only", UnmanagedFolderKey::Create(v4->GetReadOnlyText()), true},
  };
}

}  // namespace zuza
