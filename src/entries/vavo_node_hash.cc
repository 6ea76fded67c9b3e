// The node hashes of the entry tree: each node's entry digest and the digest
// over its children, recomputed along the marked paths only.

#include <memory>

#include "crypto/hash.h"
#include "entries/vavo_node.h"
#include "identity/hash_provider.h"

namespace zuza {

uint64_t VavoNode::UpdateHash(const VavoSecret* secret, const HashProvider& provider) {
  uint64_t recomputed = 0;
  const bool subtree_dirty = (flags_ & kSubtreeDirty) != 0;
  if (!subtree_dirty && (flags_ & kHashDirty) == 0) return 0;
  if (subtree_dirty) {
    // Children first: their combined hashes go into this node's digest.
    for (auto* child : GetChildren())
      recomputed += static_cast<VavoNode*>(child)->UpdateHash(secret, provider);
    std::unique_ptr<BaseHash> digest = provider.NewTreeHasher();
    for (const auto* base : GetChildren()) {
      const auto* child = static_cast<const VavoNode*>(base);
      // Most children are files: their combined hash is their hash, fed
      // without a copy.
      if (child->GetChildren().IsEmpty()) {
        digest->Update(child->hash_.Bytes().data(), child->hash_.Size());
      } else {
        digest->Update(child->GetCombinedHash(provider));
      }
    }
    subtree_hash_.Assign(digest->Final());
    flags_ &= uint8_t(~kSubtreeDirty);
    ++recomputed;
  }
  const VavoFileEntry* entry = GetData();
  if (!entry || (flags_ & kHashDirty) == 0) return recomputed;
  hash_.Assign(secret ? entry->DigestEncryptedMainDict(*secret, provider) : entry->DigestMainDict(provider));
  flags_ &= uint8_t(~kHashDirty);
  return recomputed + 1;
}

ByteVector VavoNode::GetCombinedHash(const HashProvider& provider) const {
  if (GetChildren().IsEmpty()) return hash_.ToBytes();
  if (!GetParent()) return subtree_hash_.ToBytes();
  std::unique_ptr<BaseHash> digest = provider.NewTreeHasher();
  digest->Update(hash_.Bytes().data(), hash_.Size());
  digest->Update(subtree_hash_.Bytes().data(), subtree_hash_.Size());
  return digest->Final();
}

}  // namespace zuza
