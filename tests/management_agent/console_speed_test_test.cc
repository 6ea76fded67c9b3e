// The console's network speed test: the missing-key errors, the progress
// replies of a test through to its final one, and a cancel that ends the
// holder of a running test with nothing after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "management_agent/console_actions_fixture.h"
#include "support/capture_log.h"

namespace zuza {
namespace {

using SpeedTestActionTest = ConsoleActionsTest;

constexpr char kSecret[] = "AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G";

std::string SpeedRequest(const std::string& token, const std::string& members) {
  return R"({"m":"action","action":"testNetworkSpeed","token":")" + token + "\"" + members + "}";
}

TEST_F(SpeedTestActionTest, TheSecretAndTheDirectionAreRequired) {
  StartApproved();
  CaptureLog log;
  EXPECT_EQ(Ask(SpeedRequest("s1", R"(,"direction":0)"), "s1").GetString("error"), "'secret' key is missing");
  // The secret is looked for first.
  EXPECT_EQ(Ask(SpeedRequest("s2", ""), "s2").GetString("error"), "'secret' key is missing");
  EXPECT_EQ(Ask(SpeedRequest("s3", std::string(R"(,"secret":")") + kSecret + "\""), "s3").GetString("error"),
            "'direction' key is missing");
  Barrier();
  EXPECT_TRUE(log.Contains("Action testNetworkSpeed has failed"));
  EXPECT_FALSE(IsJobRunning("s3"));
}

TEST_F(SpeedTestActionTest, ATestThatCannotRunReportsItsDirectionAndEndsWithItsHolder) {
  StartApproved();
  struct Case {
    const char* direction;
    const char* text;
  };
  // Any direction but download (1) and upload (2) runs both ways.
  const Case cases[] = {{"0", "upload/download"},
                        {"1", "download"},
                        {"2", "upload"},
                        {"7", "upload/download"},
                        {"-1", "upload/download"}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string token = "bad" + std::to_string(++n);
    // A secret of another type reads as empty: no folder key, the test
    // fails at its start. Negative sizes count as the defaults, not as
    // sizes wrapped around to enormous ones the test would refuse.
    ASSERT_TRUE(console_.Send(SpeedRequest(token, std::string(R"(,"secret":5,"direction":)") + c.direction +
                                                      R"(,"packetSize":-1,"bufferSize":-5,"duration":-2)")));
    ASSERT_TRUE(console_.WaitFor([&] {
      const std::vector<BencodedDict> replies = RepliesFor(token);
      return !replies.empty() && replies.back().GetInt("complete") == 1;
    }));
    const std::vector<BencodedDict> replies = RepliesFor(token);
    ASSERT_EQ(replies.size(), 2u) << c.direction << " " << replies.back().ToJson();
    EXPECT_EQ(replies[0].GetString("info"), std::string("starting speed test, direction: ") + c.text);
    EXPECT_EQ(replies[0].GetInt("complete", -1), 0);
    EXPECT_EQ(replies[1].GetString("info"), "test failed");
    for (const BencodedDict& reply : replies) EXPECT_EQ(reply.Find("error"), nullptr) << reply.ToJson();
    // The holder ends at its next run; then the token is free.
    ASSERT_TRUE(WaitUnderLock([&] { return !IsJobRunning(token); }));
    ASSERT_TRUE(console_.Send(R"({"m":"action_cancel","token":")" + token + R"("})"));
    EXPECT_EQ(WaitReply(token, "action_cancel").GetString("error"), "Not Found");
  }
}

TEST_F(SpeedTestActionTest, ACancelEndsARunningTest) {
  StartApproved();
  // No peer ever answers: the test would run for its time-out and duration.
  ASSERT_TRUE(console_.Send(SpeedRequest(
      "run",
      std::string(R"(,"secret":")") + kSecret +
          R"(","direction":0,"duration":600,"connectTimeout":600,"preferences":{"net.enable_utp3":true,"no_such":1})")));
  Barrier();
  ASSERT_TRUE(IsJobRunning("run"));
  ASSERT_TRUE(console_.Send(R"({"m":"action_cancel","token":"run"})"));
  const BencodedDict cancel = WaitReply("run", "action_cancel");
  EXPECT_EQ(cancel.Find("error"), nullptr) << cancel.ToJson();
  // The woken holder sees the flag at once.
  ASSERT_TRUE(WaitUnderLock([&] { return !IsJobRunning("run"); }));
  const size_t replies = RepliesFor("run").size();
  Barrier();
  EXPECT_EQ(RepliesFor("run").size(), replies);
  for (const BencodedDict& reply : RepliesFor("run"))
    EXPECT_EQ(reply.GetInt("complete"), 0) << reply.ToJson();
}

}  // namespace
}  // namespace zuza
