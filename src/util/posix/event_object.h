#pragma once
// Event objects with the semantics of the Windows event API: manual reset
// (stays set until reset, releases every waiter) or automatic reset (a
// completed wait clears it, so one waiter passes per set). Any thread may set,
// reset or wait. An event lives from CreateEventObject to CloseEventHandle;
// every live event is in one process-wide handle list, so CloseHandle can tell
// an event from a file descriptor.

#include <cstdint>

struct EventObject;
using EventHandle = EventObject*;

// The time-out of a wait without limit (it waits in 60-second slices).
constexpr uint32_t kInfiniteWait = 0xFFFFFFFF;

// The security attributes and the name are ignored. Never returns null.
EventHandle CreateEventObject(const void* security_attributes, bool manual_reset, bool initially_signalled,
                              const char* name);

// A null handle is reported and the call does nothing.
void SetEventObject(EventHandle event);
void ResetEventObject(EventHandle event);

// Returns once the event has been seen set, or once a finite time-out (in
// milliseconds, measured on the monotonic clock) has passed. Either way an
// automatic-reset event is left not set.
void WaitEventObject(EventHandle event, uint32_t timeout_ms);

// True when handle was a live event: it is freed. False otherwise (not an event).
bool CloseEventHandle(EventHandle handle);

// Closes a handle whose kind the owner does not track: an event, else a file
// descriptor. -1 is reported and nothing is closed.
void CloseHandle(intptr_t handle);
