#include "history_reporter/history_reporter.h"

#include <algorithm>

#include "platform/monotonic_clock.h"

namespace zuza {

namespace {

// The reporter whose delivery runs on this thread, so that a handler's own
// report neither waits for the lock its thread holds nor needs a recursive
// one.
thread_local const HistoryReporter* t_delivering = nullptr;

bool AddOnce(std::vector<HistoryEventHandler*>& list, HistoryEventHandler* handler) {
  if (!handler || std::find(list.begin(), list.end(), handler) != list.end()) return false;
  list.push_back(handler);
  return true;
}

bool EraseFrom(std::vector<HistoryEventHandler*>& list, HistoryEventHandler* handler) {
  const auto it = std::find(list.begin(), list.end(), handler);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

}  // namespace

void HistoryReporter::Report(const std::shared_ptr<HistoryEvent>& event, uint64_t folder_id) {
  if (!event) return;
  const int64_t now = GetWallClockSeconds();
  if (event->time.seconds != now) event->time = Timestamp{now, 0};
  if (t_delivering == this) {
    Deliver(event, folder_id);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  t_delivering = this;
  Deliver(event, folder_id);
  t_delivering = nullptr;
}

void HistoryReporter::Deliver(const std::shared_ptr<HistoryEvent>& event, uint64_t folder_id) {
  if (event->time.seconds == last_second_) {
    event->tick = counter_++;
  } else {
    last_second_ = event->time.seconds;
    event->tick = 0;
    counter_ = 1;
  }
  const std::shared_ptr<const HistoryEvent> delivered = event;
  // An index, not an iterator: a nested report walks the same list.
  for (size_t i = 0; i < handlers_.size(); ++i) handlers_[i]->OnHistoryEvent(delivered, folder_id);
  for (size_t i = 0; i < transfer_handlers_.size(); ++i) {
    transfer_handlers_[i]->OnHistoryEvent(delivered, folder_id);
  }
}

bool HistoryReporter::AddHandler(HistoryEventHandler* handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  return registration_open_ && AddOnce(handlers_, handler);
}

bool HistoryReporter::RemoveHandler(HistoryEventHandler* handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  return EraseFrom(handlers_, handler);
}

bool HistoryReporter::AddTransferHandler(HistoryEventHandler* handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  return AddOnce(transfer_handlers_, handler);
}

bool HistoryReporter::RemoveTransferHandler(HistoryEventHandler* handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  return EraseFrom(transfer_handlers_, handler);
}

void HistoryReporter::CloseRegistration() {
  std::lock_guard<std::mutex> lock(mutex_);
  registration_open_ = false;
}

}  // namespace zuza
