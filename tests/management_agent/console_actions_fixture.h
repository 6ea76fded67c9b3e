#pragma once
// ConsoleActionsTest: an approved agent and the console's side of its
// actions: requests sent as JSON, the replies the console received for a
// token, a barrier that proves every earlier request was dispatched, and a
// job that holds the agent's one disk worker until the test lets it go.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "diskio/disk_io.h"
#include "feedback/blocking_job.h"
#include "management_agent/agent_console_fixture.h"
#include "support/json_dict.h"
#include "management_agent/managed_client.h"
#include "management_agent/mc_actions_handler.h"
#include "manager/vavo_manager.h"

namespace zuza {

// The messages of the type the console received for the token, in order.
inline std::vector<BencodedDict> ConsoleRepliesFor(const ConsoleStandIn& console, const std::string& token,
                                                   const char* type = "action") {
  std::vector<BencodedDict> replies;
  for (const ConsoleStandIn::Message& message : console.received()) {
    if (message.json.find("\"" + token + "\"") == std::string::npos) continue;
    BencodedDict reply = JsonDict(message.json);
    if (reply.GetString("m") == type && reply.GetString("token") == token)
      replies.push_back(std::move(reply));
  }
  return replies;
}

class ConsoleActionsTest : public AgentConsoleTest {
 protected:
  void StartApproved(const std::string& extra_conf = "") {
    StartWithConsole(console_.address(), "", extra_conf);
    Approve();
  }

  std::vector<BencodedDict> RepliesFor(const std::string& token, const char* type = "action") const {
    return ConsoleRepliesFor(console_, token, type);
  }

  // The first reply for the token, waited for.
  BencodedDict WaitReply(const std::string& token, const char* type = "action") {
    const bool arrived = console_.WaitFor([&] { return !RepliesFor(token, type).empty(); });
    EXPECT_TRUE(arrived) << token;
    return arrived ? RepliesFor(token, type).front() : BencodedDict();
  }

  // Sends the request and waits for its first reply.
  BencodedDict Ask(const std::string& json, const std::string& token) {
    EXPECT_TRUE(console_.Send(json));
    return WaitReply(token);
  }

  // Every request sent before has been dispatched once this returns: the
  // cancel of a token nobody uses is answered in turn.
  void Barrier() {
    const std::string token = "barrier-" + std::to_string(++barriers_);
    ASSERT_TRUE(console_.Send(R"({"m":"action_cancel","token":")" + token + R"("})"));
    WaitReply(token, "action_cancel");
  }

  // Holds the agent's disk worker: jobs queued meanwhile wait behind it.
  void BlockWorker() {
    const std::shared_ptr<ManagedClient> client = Client();
    ASSERT_TRUE(client);
    CoreLock lock;
    const std::shared_ptr<DiskIO> disk_io = GetVavoManager()->GetRunContext()->disk_io();
    ASSERT_TRUE(disk_io);
    Worker::JobPtr job(new feedback_test::BlockingJob(release_.get_future().share()));
    job->SetCompletionQueue(disk_io->GetCoreQueueId());
    disk_io->AddJob(job, client->actions_drive_id(), true);
  }
  void ReleaseWorker() {
    if (released_) return;
    released_ = true;
    release_.set_value();
  }
  // A failed test leaves no worker held for the manager's shutdown.
  void TearDown() override {
    ReleaseWorker();
    AgentConsoleTest::TearDown();
  }

  bool IsJobRunning(const std::string& token) const {
    const std::shared_ptr<ManagedClient> client = Client();
    CoreLock lock;
    return client && client->actions_handler() && client->actions_handler()->IsJobRunning(token);
  }

  // The "info" text of a reply, read as the JSON object it holds.
  static BencodedDict InfoOf(const BencodedDict& reply) { return JsonDict(reply.GetString("info")); }

  std::promise<void> release_;
  bool released_ = false;
  int barriers_ = 0;
};

}  // namespace zuza
