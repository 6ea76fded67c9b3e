#include "api/api_events.h"

#include <cassert>
#include <iterator>
#include <utility>

#include "api/vavo_api_connection.h"
#include "base/random_generator.h"
#include "core/core_listeners.h"
#include "net/network_thread.h"
#include "netconfig/network_lock.h"

namespace zuza {
namespace VavoApiEvents {

EventDispatcher::Waiter::Waiter(VavoApiConnection* connection_in, std::optional<BencodedDict> reply_in,
                                int32_t last_seen_in)
    : connection(connection_in), reply(std::move(reply_in)), last_seen(last_seen_in) {
  connection->AddRef();
}

EventDispatcher::Waiter::~Waiter() {
  connection->ReleaseRef();
}

EventDispatcher::EventDispatcher() : EventDispatcher(static_cast<int32_t>(RandomUInt32() % kEventIdLimit)) {}

EventDispatcher::EventDispatcher(int32_t last_id, DeliveryPoster poster)
    : poster_(poster), last_id_(last_id) {}

EventDispatcher::~EventDispatcher() {
  if (registered_) UnregisterCoreListener(this);
  if (waiters_.empty()) return;
  {
    NetworkLockGuard network;
    std::list<Waiter> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dropped.swap(waiters_);
    }
    // The connections forget this queue, so that their close does not reach
    // for it; out of the list already, their waiters are not looked for.
    for (Waiter& waiter : dropped) waiter.connection->StopEventWait();
  }
  Network_Wakeup(true);
}

std::unique_lock<std::mutex> EventDispatcher::Lock() {
  return std::unique_lock<std::mutex>(mutex_);
}

ApiEvent& EventDispatcher::AddEvent([[maybe_unused]] const std::unique_lock<std::mutex>& held) {
  assert(held.mutex() == &mutex_ && held.owns_lock());
  last_id_ = static_cast<int32_t>((static_cast<int64_t>(last_id_) + 1) % kEventIdLimit);
  events_.push_front(ApiEvent{last_id_, {}});
  while (events_.size() > kMaxEvents) events_.pop_back();
  return events_.front();
}

void EventDispatcher::PostDeliverEvents() {
  if (delivery_posted_.exchange(true)) return;
  // A refused message is destroyed unrun, which clears the flag again.
  poster_(std::make_unique<RoriDodcessApiEventsMessage>(this));
}

void EventDispatcher::Wait(VavoApiConnection* connection, std::optional<BencodedDict> reply,
                           std::optional<int32_t> last_seen) {
  connection->StartEventWait(this);
  bool join = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiters_.emplace_front(connection, std::move(reply), last_seen.value_or(last_id_));
    join = !registered_;
    registered_ = true;
  }
  if (join) RegisterCoreListener(CoreListenerEntry(this, "apiv2"));
}

void EventDispatcher::DeliverEvents() {
  std::list<Waiter> answered;
  int32_t last_id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last_id = last_id_;
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      if (events_.empty() || events_.front().id == it->last_seen) {
        ++it;
        continue;
      }
      for (const ApiEvent& event : events_) {
        if (event.id == it->last_seen) break;
        AppendEventToReply(*it, event);
      }
      const auto next = std::next(it);
      answered.splice(answered.end(), waiters_, it);
      it = next;
    }
  }
  for (Waiter& waiter : answered) {
    // Out of the list already: leaving the wait finds nothing to remove.
    waiter.connection->StopEventWait();
    SendReply(waiter, last_id);
  }
}

void EventDispatcher::RemoveWaiters(const VavoApiConnection* connection) {
  std::list<Waiter> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      const auto next = std::next(it);
      if (it->connection == connection) removed.splice(removed.end(), waiters_, it);
      it = next;
    }
  }
}

int32_t EventDispatcher::last_id() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_id_;
}

size_t EventDispatcher::waiter_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiters_.size();
}

size_t EventDispatcher::event_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.size();
}

RoriDodcessApiEventsMessage::~RoriDodcessApiEventsMessage() {
  if (!ran_) queue_->delivery_posted_.store(false);
}

void RoriDodcessApiEventsMessage::Run() {
  ran_ = true;
  // Before the queue is read: an event recorded from here on posts anew.
  queue_->delivery_posted_.store(false);
  {
    NetworkLockGuard network;
    queue_->DeliverEvents();
  }
  Network_Wakeup(true);
}

}  // namespace VavoApiEvents
}  // namespace zuza
