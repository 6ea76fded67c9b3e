#include "core/main_thread_queue.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "base/exit_status.h"
#include "base/main_thread_command.h"
#include "platform/event_object.h"

namespace zuza {

namespace {

constexpr uint32_t kWaitSliceMs = 60000;

class MainThreadQueue {
 public:
  void Post(const MainThreadMessage& message) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back(message);
    }
    SetEventObject(event_);
  }

  MainThreadMessage Take() {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!records_.empty()) {
          MainThreadMessage message = records_.front();
          records_.pop_front();
          return message;
        }
      }
      // A wake-up that got lost costs one slice at most.
      WaitEventObject(event_, kWaitSliceMs);
    }
  }

 private:
  std::mutex mutex_;
  std::deque<MainThreadMessage> records_;  // guarded by mutex_
  EventObject event_ = CreateEventObject(EventReset::kAutomatic, false);
};

std::atomic<MainThreadQueue*> g_queue{nullptr};

int Post(const MainThreadMessage& message) {
  MainThreadQueue* queue = g_queue.load(std::memory_order_acquire);
  if (!queue) return 0;
  queue->Post(message);
  return 1;
}

int PostCommand(uint32_t code, void* argument) {
  return Post({kMainThreadCommand, code, reinterpret_cast<uintptr_t>(argument)});
}

}  // namespace

void CreateMainThreadQueue() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_queue.store(new MainThreadQueue, std::memory_order_release);
    SetMainThreadCommandPoster(&PostCommand);
  });
}

bool HasMainThreadQueue() {
  return g_queue.load(std::memory_order_acquire) != nullptr;
}

int QueueMainThreadTick() {
  return Post({kMainThreadTick, 0, 0});
}

int EndMainLoop() {
  SetQuitRequested(true);
  return Post({kMainThreadEndLoop, 0, 0});
}

bool TakeMainThreadMessage(MainThreadMessage* message) {
  MainThreadQueue* queue = g_queue.load(std::memory_order_acquire);
  if (!queue) return false;
  *message = queue->Take();
  return true;
}

}  // namespace zuza
