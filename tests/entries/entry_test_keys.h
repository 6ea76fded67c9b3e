#pragma once
// Folder keys for entry tests: a secret-based key, and a certificate-managed
// one that carries a user key (no managed key exists in the code yet; the
// entry only asks a key whether it is managed and for its user key).

#include <memory>
#include <string>

#include "identity/folder_key.h"
#include "identity/managed_key_double.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"

namespace zuza {

// A version-1 secret: any valid secret serves.
inline std::shared_ptr<FolderKey> SecretKey(const PeerID& peer_id = PeerID()) {
  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G");
  key->SetPeerId(peer_id);
  return key;
}

// The digests of a version-1 folder (SHA-1), for the trees of tests.
inline const HashProvider& TestHashProvider() {
  static const std::shared_ptr<VavoSecret> secret = VavoSecret::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G");
  return *secret;
}

inline PeerID PeerOf(uint8_t fill) {
  ByteVector bytes(PeerID::kSize, fill);
  return PeerID::FromBytes(bytes);
}

}  // namespace zuza
