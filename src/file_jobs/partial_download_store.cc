#include "file_jobs/partial_download_store.h"

#include <utility>

#include "base/log.h"
#include "platform/monotonic_clock.h"

namespace zuza {

namespace {

constexpr uint32_t kLogCategory = 2;

}  // namespace

const StoredPartialFile* PartialPieceStore::Load(FileKey key) const {
  auto it = files_.find(key);
  return it == files_.end() ? nullptr : &it->second;
}

void PartialPieceStore::Store(FileKey key, const VavoFileEntryRef& entry, std::vector<StoredPartialPiece> pieces) {
  if (pieces.empty()) return;
  StoredPartialFile& file = files_[key];
  file.entry = entry;
  file.pieces = std::move(pieces);
  file.stored_at = GetMonotonicSeconds();
}

bool PartialPieceStore::UnloadOutdated(FileKey key) {
  auto it = files_.find(key);
  if (it == files_.end() || it->second.entry.Resolve()) return false;
  files_.erase(it);
  return true;
}

void PartialPieceStore::UnloadOutdated(SettingsView settings) {
  const int64_t now = GetMonotonicSeconds();
  const int64_t ttl = settings->partial_piece_ttl.load(std::memory_order_relaxed);
  for (auto it = files_.begin(); it != files_.end();) {
    const void* key = it->first;
    if (!it->second.entry.Resolve()) {
      LogMaskedStrict(kLogCategory, "[%p] unload outdated partial pieces info - entry lock failed", key);
      it = files_.erase(it);
    } else if (now - it->second.stored_at > ttl) {
      LogMaskedStrict(kLogCategory, "[%p] unload outdated partial pieces info - timed out", key);
      it = files_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace zuza
