#include "share_registry/share_registry.h"

#include <algorithm>

#include "base/log.h"
#include "base/no_destructor.h"
#include "identity/folder_key.h"

namespace zuza {

ShareRegistry& ShareRegistry::Get() {
  // Leaked on purpose: discoveries and worker threads may still reach it
  // while static objects are destroyed at exit.
  static NoDestructor<ShareRegistry> registry;
  return *registry;
}

void ShareRegistry::Add(ShareRegistryEntry* entry) {
  if (!LOG_ASSERT(entry != nullptr)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!LOG_ASSERT(std::find(entries_.begin(), entries_.end(), entry) == entries_.end())) return;
  entries_.push_back(entry);
}

void ShareRegistry::Remove(ShareRegistryEntry* entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase(entries_, entry);
}

std::shared_ptr<FolderKey> ShareRegistry::FindFolderKeyByShareId(std::span<const uint8_t> share_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const ShareRegistryEntry* entry : entries_) {
    std::shared_ptr<FolderKey> key = entry->GetFolderKey();
    if (!key) continue;
    const ByteVector& id = key->GetKeyId();
    if (std::equal(id.begin(), id.end(), share_id.begin(), share_id.end())) return key;
  }
  return nullptr;
}

std::shared_ptr<FolderKey> FindFolderKeyByShareId(std::span<const uint8_t> share_id) {
  return ShareRegistry::Get().FindFolderKeyByShareId(share_id);
}

}  // namespace zuza
