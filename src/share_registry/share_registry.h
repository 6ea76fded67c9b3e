#pragma once
// ShareRegistry: every live folder discovery of the process, in the order
// they registered, so that an incoming connection can find the folder its
// handshake named. An entry adds itself when it is made and removes itself
// before it is destroyed; the registry never owns an entry.
//
// Threads: Add and Remove run on the core message thread and take the
// registry's mutex. FindFolderKeyByShareId takes the mutex too, because the
// encryption handlers call it from worker threads; it calls
// ShareRegistryEntry::GetFolderKey under the mutex, so that call must be safe
// from any thread and must not come back into the registry. GetAll reads the
// list without the mutex and is for the core message thread only, the one
// thread that changes the list.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace zuza {

class FolderKey;
class TunnelCheckConnectionCallback;

// What the registry needs of a listed discovery.
class ShareRegistryEntry {
 public:
  virtual ~ShareRegistryEntry() = default;
  // The folder's key; its id bytes are the share id. May be null.
  virtual std::shared_ptr<FolderKey> GetFolderKey() const = 0;
  // Who takes the incoming connections whose handshake proved this folder's
  // key; null for an entry that takes none (the connection is then closed).
  // Core message thread only.
  virtual TunnelCheckConnectionCallback* GetTunnelCheckConnectionCallback() { return nullptr; }
};

class ShareRegistry {
 public:
  ShareRegistry() = default;
  ShareRegistry(const ShareRegistry&) = delete;
  ShareRegistry& operator=(const ShareRegistry&) = delete;

  // The process-wide registry; made on first use, never destroyed.
  static ShareRegistry& Get();

  // Appends the entry (an entry already listed is not listed twice).
  void Add(ShareRegistryEntry* entry);
  // Removes the entry; after it returns no lookup can reach the entry.
  void Remove(ShareRegistryEntry* entry);
  // The entries in registration order. Core message thread only.
  const std::vector<ShareRegistryEntry*>& GetAll() const { return entries_; }
  // The folder key of the first registered entry whose key id has exactly
  // these bytes (same length, same bytes); null when none has.
  std::shared_ptr<FolderKey> FindFolderKeyByShareId(std::span<const uint8_t> share_id) const;

 private:
  mutable std::mutex mutex_;
  std::vector<ShareRegistryEntry*> entries_;
};

// ShareRegistry::Get().FindFolderKeyByShareId: the lookup that
// FolderEncryptionKey::Create takes.
std::shared_ptr<FolderKey> FindFolderKeyByShareId(std::span<const uint8_t> share_id);

}  // namespace zuza
