// The progress notification of a running feedback report: what the user
// interfaces are shown of it in each state.

#include "notifications/feedback_event_notification.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec/benc_dict.h"

namespace zuza {
namespace {

TEST(FeedbackEventNotificationTest, TheProgressIsShownOnlyWhilePreparingOrSending) {
  struct Case {
    int32_t state;
    bool shows_progress;
  };
  for (const Case& c : std::vector<Case>{{0, false}, {1, true}, {2, true}, {3, false}, {4, false}}) {
    FeedbackEventNotification notification;
    notification.SetState(c.state);
    notification.SetProgress(37);
    BencodedDict shown;
    EXPECT_EQ(notification.Serialize(shown), 0);
    EXPECT_EQ(shown.GetString("type"), "feedback");
    EXPECT_EQ(shown.GetString("id"), notification.GetId());
    const BencodedDict* data = shown.GetDictConst("data");
    ASSERT_NE(data, nullptr) << c.state;
    EXPECT_EQ(data->GetInt64("feedbackID", -1), 0) << c.state;
    EXPECT_EQ(data->GetInt("state", -1), c.state);
    EXPECT_EQ(data->GetInt("progress", -1), c.shows_progress ? 37 : -1) << c.state;
  }
}

}  // namespace
}  // namespace zuza
