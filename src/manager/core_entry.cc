#include "manager/core_entry.h"

#include "core/core_sequence.h"
#include "manager/vavo_manager.h"

namespace zuza {

CoreEntry::CoreEntry(Lock lock, const std::atomic<bool>* shut_down, const char* function, const char* file,
                     int line) {
  if (lock == Lock::kTake) {
    core_lock_.emplace();
  } else if (ZUZA_DCHECK_IS_ON) {
    CheckCoreLocked(function, file, line);
  }
  refused_ = shut_down && shut_down->load(std::memory_order_acquire);
}

CoreEntry::CoreEntry(std::mutex& instead, const std::atomic<bool>& shut_down)
    : other_lock_(instead), refused_(shut_down.load(std::memory_order_acquire)) {}

VavoManager* CoreEntry::Manager() const {
  return refused_ ? nullptr : GetVavoManager();
}

}  // namespace zuza
