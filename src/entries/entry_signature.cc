#include "entries/entry_signature.h"

#include <algorithm>

namespace zuza {

void SignedFileEntry::ToDictForKey(BencodedDict& out, bool use_key, const FolderKey& key) const {
  entry_.ToDictWithKey(out, use_key, key);
}

void SignableFileEntry::ToDictForKey(BencodedDict& out, bool use_key, const FolderKey& key) const {
  entry_.ToDictWithKey(out, use_key, key);
}

void SignableFileEntry::TakeNextEventId() {
  entry_.StampOtime(next_event_id_());
}

void SignableFileEntry::SetSignature(std::span<const uint8_t, kSignatureSize> signature) {
  entry_.SetSig(signature);
  entry_.SetFlag(VavoFileEntry::kChanged, true);
}

}  // namespace zuza
