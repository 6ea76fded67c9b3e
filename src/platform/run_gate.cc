#include "platform/run_gate.h"

#include <atomic>
#include <mutex>

#include "base/no_destructor.h"
#include "platform/event_object.h"

namespace zuza {

namespace {

std::atomic<bool> g_gate_open{true};
// Keeps the open flag and the event's state in step when one thread closes
// the gate while another opens it.
std::mutex g_gate_mutex;

// Manual reset. Never destroyed: threads may pass the gate while static
// destructors run.
EventObject& GateEvent() {
  static NoDestructor<EventObject> event(CreateEventObject(EventReset::kManual, false));
  return *event;
}

}  // namespace

void WaitWhileSuspended() {
  if (g_gate_open) return;
  WaitEventObject(GateEvent(), kInfiniteWait);
}

void CloseRunGate() {
  EventObject& event = GateEvent();
  std::lock_guard<std::mutex> lock(g_gate_mutex);
  g_gate_open = false;
  ResetEventObject(event);
}

void OpenRunGate() {
  EventObject& event = GateEvent();
  std::lock_guard<std::mutex> lock(g_gate_mutex);
  g_gate_open = true;
  SetEventObject(event);
}

}  // namespace zuza
