#pragma once
// Listener lists of VavoCoreListener and the notification pass over them.
// One process-wide list (GetCoreListenerList; its owner is the manager) and
// one inside every transfer, for the notifications a folder raises itself.
//
// A pass (Notify, NotifyEach) calls each entry that the list held when the
// pass began and whose listener is still registered. Listeners may register
// and unregister listeners, or raise further passes on the same list, from
// inside a notification: entries are never moved or erased while a pass
// runs. A removed entry keeps its place with no listener (it is skipped); a
// new one waits in the pending list. Both are settled (compaction) when the
// last running pass ends, or at once when no pass runs.
//
// Threads: lists are changed under the core lock (Add and Remove take it) and
// passes run on the core message thread or under the core lock, so one thread
// touches a list at a time. The pass counter is atomic all the same: the
// compaction takes it from 0 to 1 as a try-lock, so it never runs while any
// pass walks the entries.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/vavo_core_listener.h"

namespace zuza {

// Where the process-wide cursor points: the entry being called, or last
// called, by a pass. Entries clear it when they are destroyed or overwritten.
void SetListenerCursor(const void* entry);
void ClearListenerCursor(const void* entry);
const void* GetListenerCursor();

// One list entry: the implementer (none once removed during a pass) and a
// label for diagnostics, by convention its class name.
template <typename T>
class Listener {
 public:
  Listener(T listener_in, std::string name_in) : listener(listener_in), name(std::move(name_in)) {}
  Listener(const Listener& other) = default;
  Listener(Listener&& other) noexcept = default;
  Listener& operator=(const Listener& other) {
    ClearListenerCursor(this);
    listener = other.listener;
    name = other.name;
    return *this;
  }
  Listener& operator=(Listener&& other) noexcept {
    ClearListenerCursor(this);
    listener = other.listener;
    name = std::move(other.name);
    return *this;
  }
  virtual ~Listener() { ClearListenerCursor(this); }

  T listener;
  std::string name;
};

using CoreListenerEntry = Listener<VavoCoreListener*>;

// The entry a pass is calling or called last; null when there is none or it
// has gone since. For crash reports, which read it from any thread.
const CoreListenerEntry* GetLastCoreCallback();

class CoreListenerList {
 public:
  CoreListenerList() = default;
  CoreListenerList(const CoreListenerList&) = delete;
  CoreListenerList& operator=(const CoreListenerList&) = delete;

  // False when the entry has no listener or its listener is already
  // registered (also while still pending). Takes the core lock.
  bool Add(const CoreListenerEntry& entry);
  // True when the listener was registered (in the entries or still pending);
  // its entry is emptied, its pending registration dropped. Takes the core
  // lock.
  bool Remove(VavoCoreListener* listener);
  // Drops every entry without calling it. Not during a pass.
  void Clear();

  // Calls fn(entry) on each live entry the list held when the pass began;
  // for raisers that do more per listener than the call.
  template <typename Fn>
  void NotifyEach(Fn&& fn);
  // Calls the notification with the arguments on each live listener.
  template <typename... Params, typename... Args>
  void Notify(void (VavoCoreListener::*notification)(Params...), const Args&... args) {
    NotifyEach([&](const CoreListenerEntry& entry) { (entry.listener->*notification)(args...); });
  }

  // Ends one pass; the last one to end settles the list. Every pass ends
  // through it, also when a listener throws.
  void EndNotify();

 private:
  // Ends the pass when the walk leaves its scope, by return or by throw.
  class PassGuard {
   public:
    explicit PassGuard(CoreListenerList* list) : list_(list) { list_->passes_.fetch_add(1); }
    ~PassGuard() { list_->EndNotify(); }
    PassGuard(const PassGuard&) = delete;
    PassGuard& operator=(const PassGuard&) = delete;

   private:
    CoreListenerList* list_;
  };

  // Drops emptied entries and appends the pending ones, unless a pass runs.
  void Compact();
  bool Holds(VavoCoreListener* listener) const;

  std::vector<CoreListenerEntry> entries_;
  std::vector<CoreListenerEntry> pending_;
  std::atomic<int32_t> passes_{0};
};

template <typename Fn>
void CoreListenerList::NotifyEach(Fn&& fn) {
  PassGuard pass(this);
  // By index up to the size at the start: nothing moves the entries while a
  // pass runs, and later registrations wait in pending_.
  const size_t count = entries_.size();
  for (size_t i = 0; i < count; ++i) {
    const CoreListenerEntry& entry = entries_[i];
    if (!entry.listener) continue;
    SetListenerCursor(&entry);
    fn(entry);
  }
}

// The process-wide list. It exists for the whole process and is empty until
// listeners register; the manager empties it (Clear) when it is destroyed.
CoreListenerList& GetCoreListenerList();

// What the manager does with every registration and removal besides the
// global list: the same on each registered transfer's own list. Installed by
// the manager while it exists (null: none).
class CoreListenerFanOut {
 public:
  virtual void AddToTransfers(const CoreListenerEntry& entry) = 0;
  virtual void RemoveFromTransfers(VavoCoreListener* listener) = 0;

 protected:
  ~CoreListenerFanOut() = default;
};
void SetCoreListenerFanOut(CoreListenerFanOut* fan_out);

// Registers in the global list and, through the fan-out, in every transfer's
// list. False for no listener or one already registered.
bool RegisterCoreListener(const CoreListenerEntry& entry);
// Removes from the global list and from every transfer's list (asked also
// when the global list did not hold it). True when the global list held it.
bool UnregisterCoreListener(VavoCoreListener* listener);

}  // namespace zuza
