#pragma once
// FeedbackEventNotification ("feedback"): the progress of the feedback
// report that is running, a wrapper notification the report owns and
// updates; the controller lists it while the report is the active one and
// never stores it. Its "data" holds "feedbackID", "state" and, while the
// report prepares (1) or sends (2), "progress" in percent.
//
// Threads: the core message thread, under the core lock.

#include <cstdint>

#include "notifications/event_notification.h"

namespace zuza {

class FeedbackEventNotification : public WrapperEventNotification {
 public:
  // feedbackID, progress and state 0.
  FeedbackEventNotification();

  int Serialize(BencodedDict& out) const override;

  int64_t GetFeedbackId() const { return feedback_id_; }
  int32_t GetProgress() const { return progress_; }
  int32_t GetState() const { return state_; }
  void SetProgress(int32_t progress) { progress_ = progress; }
  void SetState(int32_t state) { state_ = state; }

 private:
  int64_t feedback_id_ = 0;
  int32_t progress_ = 0;
  int32_t state_ = 0;
};

}  // namespace zuza
