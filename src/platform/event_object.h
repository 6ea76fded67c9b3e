#pragma once
// Event objects with the semantics of the Windows event API: manual reset
// (stays set until reset, releases every waiter) or automatic reset (a wait
// that sees it set clears it, so one waiter passes per set). Any thread may
// set, reset or wait. An EventObject owns its event: destroying it destroys
// the event, so the owner keeps it alive until no thread can touch it.
//
// Errors of the threads and events layer (this header, thread_record.h):
// - making an event cannot fail; a wait answers whether it saw the event set
//   or timed out;
// - a thread the daemon cannot run without (StartThread) starts or the
//   process stops; a thread whose caller has a fallback (StartDetachedThread)
//   answers false when it could not be started;
// - using a moved-from event is a programmer error: it is reported with
//   LOG_ASSERT and the call does nothing (a wait answers kTimedOut).

#include <cstdint>
#include <memory>

namespace zuza {

enum class EventReset { kManual, kAutomatic };
enum class WaitResult { kSignalled, kTimedOut };

// The time-out of a wait without limit.
constexpr uint32_t kInfiniteWait = 0xFFFFFFFF;

class EventObject;

EventObject CreateEventObject(EventReset reset, bool initially_signalled);
void SetEventObject(EventObject& event);
void ResetEventObject(EventObject& event);
// Returns kSignalled once the event has been seen set (an automatic-reset
// event is cleared by it), kTimedOut once a finite time-out in milliseconds,
// measured on the monotonic clock, has passed without that.
WaitResult WaitEventObject(EventObject& event, uint32_t timeout_ms);

// Move-only; a moved-from object holds no event.
class EventObject {
 public:
  EventObject(EventObject&& other) noexcept;
  EventObject& operator=(EventObject&& other) noexcept;
  ~EventObject();

 private:
  struct State;
  explicit EventObject(std::unique_ptr<State> state);

  friend EventObject CreateEventObject(EventReset reset, bool initially_signalled);
  friend void SetEventObject(EventObject& event);
  friend void ResetEventObject(EventObject& event);
  friend WaitResult WaitEventObject(EventObject& event, uint32_t timeout_ms);

  std::unique_ptr<State> state_;
};

}  // namespace zuza
