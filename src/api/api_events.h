#pragma once
// The REST API's event queue: clients long-poll GET /api/v2/events and are
// answered once the daemon has events they have not seen. The queue keeps
// the kMaxEvents newest events, newest first, each with an id one above the
// previous one (wrapping from kEventIdLimit - 1 to 0; ids are only compared
// for equality), and the requests waiting for them. A concrete queue turns
// core notifications into events and writes the replies
// (AppendEventToReply, SendReply); this base keeps, matches and hands out.
//
// Recording: a notification (any thread) takes Lock(), calls AddEvent with
// the lock it holds, fills the event's value, unlocks and calls
// PostDeliverEvents. Delivery runs on the core message thread
// (RoriDodcessApiEventsMessage) with the network lock held. A delivery reads
// the whole queue, so at most one is posted and not yet begun: a burst of
// events, however long, costs one message. Wait and
// RemoveWaiters run with the network lock held too. Lock order: core lock,
// network lock, this queue's mutex. Replies are written after the queue's
// mutex is released, so a connection that closes while answered may leave
// the queue (RemoveWaiters) from inside SendReply.
//
// Each waiter holds an outside reference on its connection's socket, given
// back when the waiter is answered or dropped (network lock held).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "codec/benc_dict.h"
#include "core/message_thread.h"
#include "core/vavo_core_listener.h"

namespace zuza {

class VavoApiConnection;

namespace VavoApiEvents {

inline constexpr size_t kMaxEvents = 20;
inline constexpr int32_t kEventIdLimit = 0x7FFFFFFF;

struct ApiEvent {
  int32_t id = 0;
  BencodedDict value;
};

class EventDispatcher : public VavoCoreListener {
 public:
  // The last id starts at a random value below kEventIdLimit.
  EventDispatcher();
  // Leaves the core listeners when it joined them; drops the waiters
  // unanswered, their connections no longer waiting on it, and gives back
  // their socket references (taking the network lock).
  virtual ~EventDispatcher();
  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;

  // The queue's mutex, for a recorder around AddEvent and filling the event.
  std::unique_lock<std::mutex> Lock();
  // A new front event with the next id and an empty value; the oldest
  // beyond kMaxEvents go. The reference lives while the lock is held.
  ApiEvent& AddEvent(const std::unique_lock<std::mutex>& held);
  // Asks the core message thread to deliver, unless a delivery is posted
  // and has not begun (any thread).
  void PostDeliverEvents();

  // Parks the connection's request until an event newer than last_seen
  // (none: the newest now) is recorded. The reply is the object the answer
  // is built on. Joins the core listeners on the first call. Network lock.
  void Wait(VavoApiConnection* connection, std::optional<BencodedDict> reply,
            std::optional<int32_t> last_seen);
  // Answers every waiter that has something new. Core thread, network lock.
  void DeliverEvents();
  // Drops the connection's waiters unanswered. Network lock.
  void RemoveWaiters(const VavoApiConnection* connection);

  int32_t last_id();
  size_t waiter_count();
  size_t event_count();

  // How a delivery reaches the core message thread: 1 when queued, else 0
  // (the message destroyed unrun).
  using DeliveryPoster = int (*)(std::unique_ptr<VavoThreadMessage> message);

 protected:
  // For a queue whose ids must start at a known value, or whose deliveries
  // a test runs itself.
  explicit EventDispatcher(int32_t last_id, DeliveryPoster poster = &PostThreadMessage);

  struct Waiter {
    Waiter(VavoApiConnection* connection, std::optional<BencodedDict> reply, int32_t last_seen);
    ~Waiter();
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    VavoApiConnection* const connection;  // its socket referenced
    std::optional<BencodedDict> reply;
    int32_t last_seen;
  };

  // One event into a waiter's reply, newest first; the queue's mutex is
  // held, so it must not call back into the queue.
  virtual void AppendEventToReply(Waiter& /*waiter*/, const ApiEvent& /*event*/) {}
  // Writes the answer and hands the connection over; network lock only.
  virtual void SendReply(Waiter& /*waiter*/, int32_t /*last_id*/) {}

 private:
  friend class RoriDodcessApiEventsMessage;

  const DeliveryPoster poster_;
  // A delivery is posted and has not begun; cleared as it begins (or when it
  // is dropped unrun), before it reads the queue.
  std::atomic<bool> delivery_posted_{false};
  std::mutex mutex_;
  int32_t last_id_;
  std::list<Waiter> waiters_;    // newest waiter first
  std::deque<ApiEvent> events_;  // newest first
  bool registered_ = false;
};

// Runs DeliverEvents of a queue that lives longer than the message. One
// destroyed unrun lets the queue post the next delivery.
class RoriDodcessApiEventsMessage final : public VavoThreadMessage {
 public:
  explicit RoriDodcessApiEventsMessage(EventDispatcher* queue) : queue_(queue) {}
  ~RoriDodcessApiEventsMessage() override;
  RoriDodcessApiEventsMessage(const RoriDodcessApiEventsMessage&) = delete;
  RoriDodcessApiEventsMessage& operator=(const RoriDodcessApiEventsMessage&) = delete;
  void Run() override;

 private:
  EventDispatcher* queue_;
  bool ran_ = false;
};

}  // namespace VavoApiEvents

}  // namespace zuza
