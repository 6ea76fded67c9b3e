#include "platform/event_object.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/log.h"

namespace zuza {

struct EventObject::State {
  State(EventReset reset, bool initially_signalled)
      : manual_reset(reset == EventReset::kManual), signalled(initially_signalled) {}

  const bool manual_reset;
  std::mutex mutex;
  // Notified to every waiter on each set: each one re-checks.
  std::condition_variable set;
  bool signalled;  // guarded by mutex
};

EventObject::EventObject(std::unique_ptr<State> state) : state_(std::move(state)) {}
EventObject::EventObject(EventObject&& other) noexcept = default;
EventObject& EventObject::operator=(EventObject&& other) noexcept = default;
EventObject::~EventObject() = default;

EventObject CreateEventObject(EventReset reset, bool initially_signalled) {
  return EventObject(std::make_unique<EventObject::State>(reset, initially_signalled));
}

void SetEventObject(EventObject& event) {
  EventObject::State* state = event.state_.get();
  if (!LOG_ASSERT(state)) return;
  // Notified under the mutex: a waiter that returns may destroy the event as
  // soon as the mutex is released.
  std::lock_guard<std::mutex> lock(state->mutex);
  state->signalled = true;
  state->set.notify_all();
}

void ResetEventObject(EventObject& event) {
  EventObject::State* state = event.state_.get();
  if (!LOG_ASSERT(state)) return;
  std::lock_guard<std::mutex> lock(state->mutex);
  state->signalled = false;
}

WaitResult WaitEventObject(EventObject& event, uint32_t timeout_ms) {
  EventObject::State* state = event.state_.get();
  if (!LOG_ASSERT(state)) return WaitResult::kTimedOut;
  std::unique_lock<std::mutex> lock(state->mutex);
  const auto is_set = [state] { return state->signalled; };
  if (timeout_ms == kInfiniteWait) {
    state->set.wait(lock, is_set);
  } else if (!state->set.wait_for(lock, std::chrono::milliseconds(timeout_ms), is_set)) {
    // One deadline on the steady clock: wake-ups that find the event taken by
    // another waiter do not extend it, and stepping the wall clock does not
    // stretch or cut it.
    return WaitResult::kTimedOut;
  }
  if (!state->manual_reset) state->signalled = false;
  return WaitResult::kSignalled;
}

}  // namespace zuza
