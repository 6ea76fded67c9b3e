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

TEST_F(SpeedTestActionTest, ATestThatCannotRunEndsWithItsFinalStatusAndItsHolder) {
  StartApproved();
  // A secret of another type reads as empty: no folder key, the test fails
  // at its start.
  ASSERT_TRUE(console_.Send(SpeedRequest("bad", R"(,"secret":5,"direction":0,"packetSize":-1)")));
  ASSERT_TRUE(console_.WaitFor([&] {
    const std::vector<BencodedDict> replies = RepliesFor("bad");
    return !replies.empty() && replies.back().GetInt("complete") == 1;
  }));
  for (const BencodedDict& reply : RepliesFor("bad")) {
    EXPECT_EQ(reply.Find("error"), nullptr) << reply.ToJson();
    EXPECT_NE(reply.GetString("info"), "") << reply.ToJson();
  }
  ASSERT_TRUE(WaitUnderLock([&] { return !IsJobRunning("bad"); }));
  ASSERT_TRUE(console_.Send(R"({"m":"action_cancel","token":"bad"})"));
  EXPECT_EQ(WaitReply("bad", "action_cancel").GetString("error"), "Not Found");
}

TEST_F(SpeedTestActionTest, ACancelEndsARunningTest) {
  StartApproved();
  // No peer ever answers: the test would run for its time-out and duration.
  ASSERT_TRUE(console_.Send(SpeedRequest(
      "run", std::string(R"(,"secret":")") + kSecret +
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
  for (const BencodedDict& reply : RepliesFor("run")) EXPECT_EQ(reply.GetInt("complete"), 0) << reply.ToJson();
}

}  // namespace
}  // namespace zuza
