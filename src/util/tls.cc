#include "util/tls.h"

#include <atomic>
#include <cstdlib>

namespace {

// Records are kept for the life of the process: temporaries handed out may be
// read after their thread's last call. The list keeps them reachable so leak
// checkers do not report them when a thread ends.
struct Record {
  ThreadLocalBuffers buffers;
  Record* next;
};

std::atomic<Record*> g_records{nullptr};
thread_local Record* t_record = nullptr;

}  // namespace

ThreadLocalBuffers* GetThreadLocalBuffers() {
  if (!t_record) {
    auto* record = static_cast<Record*>(calloc(1, sizeof(Record)));
    record->next = g_records.load(std::memory_order_relaxed);
    while (!g_records.compare_exchange_weak(record->next, record, std::memory_order_release)) {
    }
    t_record = record;
  }
  return &t_record->buffers;
}

template <typename T>
T* ReplaceThreadTemp(T** slot, T* value) {
  if (*slot != value) free(*slot);
  *slot = value;
  return value;
}

template char* ReplaceThreadTemp<char>(char**, char*);
template wchar_t* ReplaceThreadTemp<wchar_t>(wchar_t**, wchar_t*);
