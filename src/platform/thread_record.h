#pragma once
// Threads of the daemon's service objects. A ThreadRecord is embedded in the
// object that owns the thread; only that owner starts and joins it, so the
// record needs no lock. `active` is read by the thread body while the owner
// clears it to stop the thread, hence atomic.
//
// Stopping order for owners: clear active (or set their own stop flag), wake
// the thread through its event, then JoinThread. Errors follow the threads and
// events convention stated in event_object.h.

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/cpu_set.h"

namespace zuza {

// A thread body: one untyped argument, a machine word as result.
using ThreadEntry = uintptr_t (*)(void* argument);

struct ThreadRecord {
  using ReleaseHook = uintptr_t (*)(ThreadRecord* record);

  ThreadRecord() = default;
  explicit ThreadRecord(ReleaseHook hook) : release_hook(hook) {}
  ThreadRecord(const ThreadRecord&) = delete;
  ThreadRecord& operator=(const ThreadRecord&) = delete;

  bool started = false;             // a thread was created and is not joined yet
  uint64_t thread = 0;              // its identifier; 0 when there is none
  std::atomic<bool> active{false};  // thread bodies loop while it is set
  ReleaseHook release_hook = nullptr;
};

// Starts entry(argument) on a new thread bound to cpus (no affinity when the
// set is empty). The identifier is in the record, and in *thread_id_out when
// given, before entry runs. A set naming no processor this process may use
// starts the thread without affinity. Failing to create a thread is fatal.
bool StartThread(ThreadRecord* record, ThreadEntry entry, void* argument, uint64_t* thread_id_out,
                 const CpuSet& cpus);

// Runs body once on a new thread started as StartThread does.
bool StartThreadFunction(ThreadRecord* record, std::function<void()> body, uint64_t* thread_id_out,
                         const CpuSet& cpus);

// Clears active; waits for a started thread to end and resets the record.
void JoinThread(ThreadRecord* record);

uint64_t GetThreadId(const ThreadRecord* record);

// The calling thread's identifier, in the form records keep.
uint64_t CurrentThreadId();

// The release hook's result while the record is active and has one, else 0.
uintptr_t InvokeThreadCallback(ThreadRecord* record);

// Starts entry(argument) on a detached thread, which nobody joins, without
// affinity. True when it runs (its identifier in *thread_id_out when given);
// false when it could not be created, and entry never runs: the caller still
// owns the argument.
bool StartDetachedThread(ThreadEntry entry, void* argument, uint64_t* thread_id_out = nullptr);

}  // namespace zuza
