#include "util/run_gate.h"

#include <atomic>
#include <mutex>

#include "util/posix/event_object.h"

namespace {

std::atomic<bool> g_gate_open{true};
std::once_flag g_gate_event_once;
EventHandle g_gate_event = nullptr;  // manual reset; written once under g_gate_event_once
// Keeps the open flag and the event's state in step when one thread closes
// the gate while another opens it.
std::mutex g_gate_mutex;

EventHandle GateEvent() {
  InitRunGate();
  return g_gate_event;
}

}  // namespace

void InitRunGate() {
  std::call_once(g_gate_event_once, [] { g_gate_event = CreateEventObject(nullptr, true, false, nullptr); });
}

void WaitWhileSuspended() {
  if (g_gate_open) return;
  WaitEventObject(GateEvent(), kInfiniteWait);
}

void CloseRunGate() {
  EventHandle event = GateEvent();
  std::lock_guard<std::mutex> lock(g_gate_mutex);
  g_gate_open = false;
  ResetEventObject(event);
}

void OpenRunGate() {
  EventHandle event = GateEvent();
  std::lock_guard<std::mutex> lock(g_gate_mutex);
  g_gate_open = true;
  SetEventObject(event);
}
