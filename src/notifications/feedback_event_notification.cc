#include "notifications/feedback_event_notification.h"

#include "codec/benc_dict.h"

namespace zuza {

namespace {

constexpr int32_t kReportPreparing = 1;
constexpr int32_t kReportSending = 2;

}  // namespace

FeedbackEventNotification::FeedbackEventNotification() : WrapperEventNotification("feedback") {}

int FeedbackEventNotification::Serialize(BencodedDict& out) const {
  SerializeBase(out);
  BencodedDict* data = out.AddDict("data");
  data->SetInt64("feedbackID", feedback_id_);
  data->SetInt("state", state_);
  if (state_ == kReportPreparing || state_ == kReportSending) data->SetInt("progress", progress_);
  return 0;
}

}  // namespace zuza
