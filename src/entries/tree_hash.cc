// The tree hash of a VavoFileEntryTree and the comparison and writing of
// hashes that peers exchange.

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "entries/vavo_file_entry_tree.h"

namespace zuza {

void VavoFileEntryTree::UpdateTreeHash() {
  UpdateTreeHashWith(nullptr);
}

void VavoFileEntryTree::UpdateTreeHashWith(const VavoSecret* secret) {
  VavoRootNode* root = GetRoot();
  if ((root->GetFlags() & VavoNode::kSubtreeDirty) == 0) return;
  recomputed_hashes_ += root->UpdateHash(secret, hash_provider_);
  tree_hash_ = root->GetCombinedHash(hash_provider_);
}

const ByteVector& VavoFileEntryTree::GetTreeHash() {
  UpdateTreeHash();
  return tree_hash_;
}

bool VavoFileEntryTree::HashEquals(std::span<const uint8_t> bytes, const ByteVector& stored) {
  // Lengths first: an empty range from a peer matches nothing, not even an
  // empty stored hash.
  if (bytes.empty()) return false;
  if (bytes.size() == stored.size()) return memcmp(bytes.data(), stored.data(), bytes.size()) == 0;
  return stored.empty() && std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte == 0; });
}

namespace {

// Zeros for an empty hash; another length than expected is reported and
// written as it is.
ByteVector HashForWire(std::span<const uint8_t> hash, size_t expected_length) {
  if (hash.empty()) return ByteVector(expected_length, 0);
  LOG_ASSERT(hash.size() == expected_length);
  return ByteVector(hash.data(), hash.size());
}

}  // namespace

void VavoFileEntryTree::WriteHashToDict(BencodedDict& dict, const char* key, std::span<const uint8_t> hash,
                                        size_t expected_length) {
  const ByteVector bytes = HashForWire(hash, expected_length);
  dict.SetString(key, bytes.data(), ptrdiff_t(bytes.size()));
}

void VavoFileEntryTree::WriteHashText(BencodedDict& dict, const char* key, std::span<const uint8_t> hash,
                                      size_t expected_length) {
  dict.SetStringObj(key, HashForWire(hash, expected_length).ToString());
}

}  // namespace zuza
