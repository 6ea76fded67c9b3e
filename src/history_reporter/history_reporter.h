#pragma once
// HistoryReporter: the daemon's source of history events. Whoever has an
// event to report (the transfer jobs, the agent's policy code, and the core
// notifications the reporter turns into events) calls Report, which stamps
// the event's time and its tick within the second and hands it to every
// registered handler, in registration order, then to every transfer's
// events log (added and removed at any time, as transfers come and go).
//
// Owned by the manager from its construction to its destruction; the layers
// below reach it through the run context.
//
// Threads: Report from any thread. Stamping and delivery happen under the
// reporter's lock, so deliveries never overlap and ticks are unique within a
// second. A handler that reports again from inside its delivery does not
// wait for the lock its own thread holds: the nested event gets the next
// tick and reaches every handler before the outer delivery goes on.
// AddHandler, RemoveHandler, AddTransferHandler, RemoveTransferHandler and
// CloseRegistration never from inside a delivery.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "history_reporter/history_event.h"

namespace zuza {

class HistoryReporter {
 public:
  HistoryReporter() = default;
  HistoryReporter(const HistoryReporter&) = delete;
  HistoryReporter& operator=(const HistoryReporter&) = delete;

  // Stamps the event and delivers it. The event is not changed afterwards.
  void Report(const std::shared_ptr<HistoryEvent>& event, uint64_t folder_id);

  // False for a handler already registered, and for any handler once
  // registration is closed. The handler outlives its registration.
  bool AddHandler(HistoryEventHandler* handler);
  // False when the handler is not registered.
  bool RemoveHandler(HistoryEventHandler* handler);
  // From the manager's start on, no handler is added.
  void CloseRegistration();

  // A transfer's events log, taken whether registration is closed or not;
  // false for a handler already added. Removed before it is destroyed.
  bool AddTransferHandler(HistoryEventHandler* handler);
  bool RemoveTransferHandler(HistoryEventHandler* handler);

 private:
  // Under the lock: the tick, then every handler of both lists.
  void Deliver(const std::shared_ptr<HistoryEvent>& event, uint64_t folder_id);

  std::mutex mutex_;
  std::vector<HistoryEventHandler*> handlers_;
  std::vector<HistoryEventHandler*> transfer_handlers_;
  bool registration_open_ = true;
  int64_t last_second_ = 0;
  int32_t counter_ = 0;
};

}  // namespace zuza
