#pragma once
// LocalEventNotificationsController: the local notifications, in the order
// they were added, and the local promotional event: a promotion pending
// when the state was saved is raised 15 seconds (ticks) after the next
// start. Its state is "local" inside vavo.dat's "notifications":
// "last_fired_time", "last_event_shown" (1: none pending), "last_event"
// and "events" ({"type", "last_fired_time"} each).
//
// It registers as core listener when its state is loaded and unregisters
// when destroyed.
//
// Threads: the core message thread, under the core lock.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/vavo_core_listener.h"

namespace zuza {

class BencodedDict;
class EventNotificationsController;
class LocalEventNotification;

class LocalEventNotificationsController : public VavoCoreListener {
 public:
  // The promotion is added through owner, which outlives this.
  explicit LocalEventNotificationsController(EventNotificationsController& owner);
  ~LocalEventNotificationsController();
  LocalEventNotificationsController(const LocalEventNotificationsController&) = delete;
  LocalEventNotificationsController& operator=(const LocalEventNotificationsController&) = delete;

  // Null: no saved state.
  void Load(const BencodedDict* dict);
  void Save(BencodedDict& dict) const;
  // False when a listed notification says the new one is the same.
  bool Add(std::shared_ptr<LocalEventNotification> notification);

  std::vector<std::shared_ptr<LocalEventNotification>>& GetList() { return list_; }
  const std::vector<std::shared_ptr<LocalEventNotification>>& GetList() const { return list_; }
  int64_t GetPendingDelay() const { return pending_delay_; }

  void OnSecondsTick(int64_t now_seconds) override;

 private:
  struct EventEntry {
    int32_t type;
    int64_t last_fired;
  };

  EventNotificationsController& owner_;
  std::vector<std::shared_ptr<LocalEventNotification>> list_;
  int64_t last_fired_time_ = 0;
  std::vector<EventEntry> events_;
  int64_t pending_delay_ = 0;
  int32_t last_event_ = -1;
  bool registered_ = false;
};

}  // namespace zuza
