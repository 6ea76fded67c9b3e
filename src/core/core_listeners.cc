#include "core/core_listeners.h"

#include <algorithm>

#include "base/log.h"
#include "base/no_destructor.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"

namespace zuza {

namespace {

std::atomic<const void*> g_cursor{nullptr};
CoreListenerFanOut* g_fan_out = nullptr;  // under the core lock

}  // namespace

void SetListenerCursor(const void* entry) { g_cursor.store(entry, std::memory_order_relaxed); }

void ClearListenerCursor(const void* entry) {
  const void* expected = entry;
  g_cursor.compare_exchange_strong(expected, nullptr, std::memory_order_relaxed);
}

const void* GetListenerCursor() { return g_cursor.load(std::memory_order_relaxed); }

const CoreListenerEntry* GetLastCoreCallback() {
  return static_cast<const CoreListenerEntry*>(GetListenerCursor());
}

bool CoreListenerList::Holds(VavoCoreListener* listener) const {
  auto same = [listener](const CoreListenerEntry& entry) { return entry.listener == listener; };
  return std::any_of(entries_.begin(), entries_.end(), same) ||
         std::any_of(pending_.begin(), pending_.end(), same);
}

bool CoreListenerList::Add(const CoreListenerEntry& entry) {
  if (!entry.listener) return false;
  CoreLock lock;
  if (Holds(entry.listener)) return false;
  pending_.push_back(entry);
  Compact();
  return true;
}

bool CoreListenerList::Remove(VavoCoreListener* listener) {
  if (!listener) return false;
  CoreLock lock;
  bool found = false;
  for (CoreListenerEntry& entry : entries_) {
    if (entry.listener != listener) continue;
    entry.listener = nullptr;
    found = true;
  }
  // No pass walks the pending list, so it can change at once.
  found |= std::erase_if(pending_, [listener](const CoreListenerEntry& entry) { return entry.listener == listener; }) > 0;
  if (found) Compact();
  return found;
}

void CoreListenerList::Clear() {
  CoreLock lock;
  LOG_ASSERT(passes_.load() == 0);
  entries_.clear();
  pending_.clear();
}

void CoreListenerList::EndNotify() {
  // Every pass ends here, so a pass run off the core thread is caught here
  // too, before it settles the list.
  ZUZA_DCHECK_CORE_LOCKED();
  if (passes_.fetch_sub(1) == 1) Compact();
}

void CoreListenerList::Compact() {
  int32_t idle = 0;
  if (!passes_.compare_exchange_strong(idle, 1)) return;
  std::erase_if(entries_, [](const CoreListenerEntry& entry) { return entry.listener == nullptr; });
  for (CoreListenerEntry& entry : pending_) entries_.push_back(std::move(entry));
  pending_.clear();
  passes_.fetch_sub(1);
}

CoreListenerList& GetCoreListenerList() {
  static NoDestructor<CoreListenerList> list;
  return *list;
}

void SetCoreListenerFanOut(CoreListenerFanOut* fan_out) {
  CoreLock lock;
  g_fan_out = fan_out;
}

bool RegisterCoreListener(const CoreListenerEntry& entry) {
  if (!entry.listener) return false;
  CoreLock lock;
  if (!GetCoreListenerList().Add(entry)) return false;
  if (g_fan_out) g_fan_out->AddToTransfers(entry);
  return true;
}

bool UnregisterCoreListener(VavoCoreListener* listener) {
  CoreLock lock;
  const bool found = GetCoreListenerList().Remove(listener);
  if (g_fan_out) g_fan_out->RemoveFromTransfers(listener);
  return found;
}

}  // namespace zuza
