#include "platform/thread_record.h"

#include <pthread.h>

#include <cerrno>
#include <mutex>

#include "base/log.h"

namespace zuza {

static_assert(sizeof(pthread_t) == sizeof(uint64_t), "thread identifiers are stored as 64-bit values");

namespace {

// Allocated by the starter, freed by the new thread.
struct StartBlock {
  ThreadEntry entry;
  void* argument;
  // StartThread holds it until the identifiers are stored; threads started
  // without the gate find it free.
  std::mutex start_mutex;
};

void* StartTrampoline(void* raw) {
  auto* block = static_cast<StartBlock*>(raw);
  { std::lock_guard<std::mutex> pass_start_gate(block->start_mutex); }
  uintptr_t result = block->entry(block->argument);
  delete block;
  return reinterpret_cast<void*>(result);
}

int CreateThread(pthread_t* id, const CpuSet* cpus, bool detached, StartBlock* block) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (cpus) pthread_attr_setaffinity_np(&attributes, sizeof(CpuSet), cpus);
  if (detached) pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  int error = pthread_create(id, &attributes, StartTrampoline, block);
  pthread_attr_destroy(&attributes);
  return error;
}

uintptr_t RunAndDeleteFunction(void* argument) {
  auto* body = static_cast<std::function<void()>*>(argument);
  (*body)();
  delete body;
  return 0;
}

}  // namespace

bool StartThread(ThreadRecord* record, ThreadEntry entry, void* argument, uint64_t* thread_id_out,
                 const CpuSet& cpus) {
  record->active = true;
  auto* block = new StartBlock{entry, argument, {}};
  std::unique_lock<std::mutex> start_gate(block->start_mutex);

  pthread_t id;
  const bool bound = CpuSetHasAny(cpus);
  int error = CreateThread(&id, bound ? &cpus : nullptr, false, block);
  if (error == EINVAL && bound) {
    // The kernel refuses an affinity naming none of the processors this
    // process may use (a restricted cpuset on a NUMA machine); run unbound
    // rather than stop the daemon.
    LogLine("Thread affinity names no processor this process may use; thread started without affinity");
    error = CreateThread(&id, nullptr, false, block);
  }
  if (error != 0) FatalAssert(__FILE__, __LINE__);

  record->thread = static_cast<uint64_t>(id);
  record->started = true;
  if (thread_id_out) *thread_id_out = record->thread;
  return record->started;
}

bool StartThreadFunction(ThreadRecord* record, std::function<void()> body, uint64_t* thread_id_out,
                         const CpuSet& cpus) {
  return StartThread(record, RunAndDeleteFunction, new std::function<void()>(std::move(body)), thread_id_out,
                     cpus);
}

void JoinThread(ThreadRecord* record) {
  const bool started = record->started;
  record->active = false;
  if (!started) return;
  pthread_join(static_cast<pthread_t>(record->thread), nullptr);
  record->thread = 0;
  record->started = false;
}

uint64_t CurrentThreadId() { return static_cast<uint64_t>(pthread_self()); }

uint64_t GetThreadId(const ThreadRecord* record) {
  return record->thread;
}

uintptr_t InvokeThreadCallback(ThreadRecord* record) {
  if (record->active && record->release_hook) return record->release_hook(record);
  return 0;
}

// Detached: no one holds the identifier to join it, and an unjoined thread
// would keep its stack for the life of the process.
bool StartDetachedThread(ThreadEntry entry, void* argument, uint64_t* thread_id_out) {
  auto* block = new StartBlock{entry, argument, {}};
  pthread_t id;
  if (CreateThread(&id, nullptr, true, block) != 0) {
    delete block;
    return false;
  }
  if (thread_id_out) *thread_id_out = static_cast<uint64_t>(id);
  return true;
}

}  // namespace zuza
