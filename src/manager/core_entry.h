#pragma once
// CoreEntry: the one opening of every handler that works on core state: the
// web UI's and the agent's actions (through webui/core_action.h), API version
// 1's methods and the version 2 and 3 routes. It holds, for its lifetime,
// what the handler runs under, refuses once the handler's surface has shut
// down (its flag read under that lock), and looks the manager up; each
// surface answers a refusal or a missing manager in its own words.
//
//   CoreEntry entry(CoreEntry::Lock::kTake);
//   VavoManager* manager = entry.Manager();
//   if (!manager) return kNoManager;
//
// What it runs under:
//   - kTake: the core lock, taken here (the lock is recursive, so a caller
//     that holds it already may ask for it again);
//   - kHeld: the core lock, which the caller's contract says it holds (the
//     core message thread running a request); a call from a thread without
//     it reports the handler's caller and aborts, in the builds that check
//     (core/core_sequence.h);
//   - a mutex of the caller's instead of the core lock, for a poll that must
//     never wait for the core thread's work (the manager's own services that
//     it reads keep their locks).
//
// Threads: the entry belongs to the thread that made it.

#include <atomic>
#include <mutex>
#include <optional>

#include "core/core_lock.h"

namespace zuza {

class VavoManager;

class CoreEntry {
 public:
  enum class Lock { kTake, kHeld };

  // shut_down: the surface's flag, set once it has shut down, after which
  // the entry looks nothing up; none for a surface that never shuts (the
  // API's). function, file and line: the caller's, for the report of a
  // missing lock (std::source_location is not there for every compiler that
  // parses the tree).
  explicit CoreEntry(Lock lock, const std::atomic<bool>* shut_down = nullptr,
                     const char* function = __builtin_FUNCTION(), const char* file = __builtin_FILE(),
                     int line = __builtin_LINE());
  CoreEntry(std::mutex& instead, const std::atomic<bool>& shut_down);
  CoreEntry(const CoreEntry&) = delete;
  CoreEntry& operator=(const CoreEntry&) = delete;

  bool Refused() const { return refused_; }
  // The manager; null once refused or when none exists (a core torn down or
  // not yet made).
  VavoManager* Manager() const;

 private:
  std::optional<CoreLock> core_lock_;
  std::unique_lock<std::mutex> other_lock_;
  bool refused_ = false;
};

}  // namespace zuza
