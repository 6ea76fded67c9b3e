// Access-list entries come from peers and from saved folder keys: any
// dictionary, read as any kind, with or without recomputing the hash, gives
// an entry that is either not valid or writes a form that reads back as the
// same entry, whose recomputed hash is the SHA-1 of what a peer receives.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "codec/bencoding.h"
#include "crypto/hash.h"
#include "identity/acl_entry.h"

using namespace zuza;

namespace {

std::unique_ptr<BaseACLEntry> Read(int kind, const BencodedDict& dict, bool recompute_hash) {
  switch (kind) {
    case 0:
      return std::make_unique<AccessACLEntry>(dict, recompute_hash);
    case 1:
      return std::make_unique<WriteACLEntry>(dict, recompute_hash);
    default:
      return std::make_unique<AuthorityACLEntry>(dict, recompute_hash);
  }
}

ByteVector Written(const BaseACLEntry& entry, bool without_hash) {
  BencodedDict dict;
  if (!entry.Serialize(dict, without_hash)) abort();
  return dict.Encode();
}

void Check(int kind, const BencodedDict& dict, bool recompute_hash) {
  const std::unique_ptr<BaseACLEntry> entry = Read(kind, dict, recompute_hash);
  if (entry->GetState() == ACLEntryState::kNotValid) return;
  entry->GetId();
  entry->GetUserId();
  entry->Dump();
  const ByteVector saved = Written(*entry, false);
  if (Written(*entry->Clone(), false) != saved) abort();

  // The written form is stable: read again, it writes the same bytes.
  BencEntity again;
  if (!ParseBencodedWhole(saved.data(), saved.size(), &again) || !again.AsDict()) abort();
  for (bool recompute : {false, true}) {
    const std::unique_ptr<BaseACLEntry> reread = Read(kind, *again.AsDict(), recompute);
    // Recomputing replaces a hash the entry was given.
    if (reread->GetState() != entry->GetState() ||
        Written(*reread, recompute) != Written(*entry, recompute)) {
      abort();
    }
  }
  if (recompute_hash) {
    std::unique_ptr<BaseHash> sha1 = CreateSha1Hash();
    sha1->Update(Written(*entry, true));
    if (sha1->Final() != entry->GetHash()) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BencEntity value;
  if (!ParseBencodedWhole(data, size, &value) || !value.AsDict()) return 0;
  for (int kind = 0; kind < 3; ++kind) {
    Check(kind, *value.AsDict(), true);
    Check(kind, *value.AsDict(), false);
  }
  return 0;
}
