// The console's actions on the device as a whole against an approved agent:
// renaming it, a restart the program cannot carry out, and the log and
// events-log uploads reaching an HTTP stand-in on loopback with the
// console's host put in their address.
#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "config/vavo_config.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "diskio/disk_io.h"
#include "events_archive/transfer_events_archive_controller.h"
#include "feedback/agent_events_logs_feedback.h"
#include "feedback/base_feedback.h"
#include "feedback/blocking_job.h"
#include "feedback/feedback_controller.h"
#include "feedback/upload_checks.h"
#include "http/held_server.h"
#include "management_agent/console_actions_fixture.h"
#include "support/json_dict.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "platform/linux_vavo_platform_api.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/system_files_root.h"

namespace zuza {
namespace {

using http_client_test::HeldServer;
using DeviceActionsTest = ConsoleActionsTest;

std::string Action(const std::string& name, const std::string& token, const std::string& members = "") {
  return R"({"m":"action","action":")" + name + R"(","token":")" + token + "\"" + members + "}";
}

TEST_F(DeviceActionsTest, TheDeviceIsRenamedAndTheConsoleToldItsNewName) {
  StartApproved();
  CaptureLog log;
  for (const char* members : {"", R"(,"name":"")", R"(,"name":7)"}) {
    const std::string token = std::string("bad") + std::to_string(std::string(members).size());
    EXPECT_EQ(Ask(Action("set_device_name", token, members), token).GetString("error"),
              "Device name cannot be empty")
        << members;
  }
  Barrier();
  EXPECT_TRUE(log.Contains("Action set_device_name has failed"));

  const BencodedDict reply = Ask(Action("set_device_name", "good", R"(,"name":"console-named")"), "good");
  // Only the reply's own keys and the sender's time stamp.
  EXPECT_EQ(reply.Size(), 3u) << reply.ToJson();
  EXPECT_NE(reply.Find("ts"), nullptr);
  EXPECT_TRUE(console_.WaitFor([&] {
    for (const ConsoleStandIn::Message& message : console_.received()) {
      const BencodedDict id = JsonDict(message.json);
      if (id.GetString("m") == "id" && id.GetString("name") == "console-named") return true;
    }
    return false;
  }));
  CoreLock lock;
  EXPECT_EQ(GetVavoManager()->GetDeviceName(), "console-named");
}

TEST_F(DeviceActionsTest, ANameFromTheConfigurationFileStays) {
  StartApproved(R"(, "device_name": "from-the-file")");
  EXPECT_EQ(Ask(Action("set_device_name", "n", R"(,"name":"other")"), "n").GetString("error"),
            "Device name is specified in agent config");
  CoreLock lock;
  EXPECT_EQ(GetVavoManager()->GetDeviceName(), "from-the-file");
}

TEST_F(DeviceActionsTest, UploadsWithoutTheirAddressOrFoldersFailWithoutAReply) {
  StartApproved();
  CaptureLog log;
  ASSERT_TRUE(console_.Send(Action("upload_logs", "u1")));
  ASSERT_TRUE(console_.Send(Action("upload_events_log", "u2", R"(,"folders":["a"])")));
  ASSERT_TRUE(console_.Send(Action("upload_events_log", "u3", R"(,"server":"http://127.0.0.1:1/")")));
  // Folders must be a list.
  ASSERT_TRUE(
      console_.Send(Action("upload_events_log", "u4", R"(,"server":"http://127.0.0.1:1/","folders":"a")")));
  Barrier();
  EXPECT_TRUE(log.Contains("Action upload_logs has failed"));
  EXPECT_TRUE(
      log.ContainsInOrder({"Action upload_events_log has failed", "Action upload_events_log has failed",
                           "Action upload_events_log has failed"}));
  for (const char* token : {"u1", "u2", "u3", "u4"}) EXPECT_TRUE(RepliesFor(token).empty()) << token;
}

// The uploads of the feedback service listed under the address, with the
// events-log uploads' tokens; the core lock held.
std::vector<std::string> UploadsToLocked(const std::string& url) {
  std::vector<std::string> found;
  for (const std::shared_ptr<BaseFeedback>& report :
       GetVavoManager()->GetFeedbackController()->GetReports()) {
    if (report->GetUrl() != url) continue;
    const auto* events = dynamic_cast<const AgentEventsLogsFeedback*>(report.get());
    found.push_back(events ? events->GetToken() : "logs");
  }
  return found;
}

std::vector<std::string> UploadsTo(const std::string& url) {
  CoreLock lock;
  return UploadsToLocked(url);
}

TEST_F(DeviceActionsTest, UploadsGoToTheConsolesHostAndEventsUploadsAreCancelledByToken) {
  // Holds every request: the uploads stay listed while the test looks.
  HeldServer server;
  StartApproved();
  const std::shared_ptr<ManagedClient> client = Client();
  ASSERT_TRUE(client && client->events_archive());
  ASSERT_TRUE(WaitUnderLock([&] { return client->events_archive()->IsReady(); }));
  const std::string port = std::to_string(server.port());
  const std::string url = "http://{MANAGEMENT_HOST}:" + port + "/up";
  const std::string expanded = "http://127.0.0.1:" + port + "/up";
  CaptureLog log;
  ASSERT_TRUE(
      console_.Send(Action("upload_logs", "logs", R"(,"server":")" + url + R"(","include_dumps":1)")));
  for (const char* token : {"ev1", "ev2"}) {
    ASSERT_TRUE(console_.Send(Action("upload_events_log", token,
                                     R"(,"server":")" + url + R"(","folders":["x",3],"rules":{"a":1})")));
  }
  Barrier();
  // The log upload of a manager without a log file ends by itself, on a
  // busy machine only after the barrier; it was started all the same.
  EXPECT_FALSE(log.Contains("Action upload_logs has failed"));
  std::vector<std::string> listed;
  EXPECT_TRUE(WaitUnderLock([&] {
    listed = UploadsToLocked(expanded);
    return listed == std::vector<std::string>{"ev1", "ev2"};
  })) << testing::PrintToString(listed);
  // An events upload that finds no logs tells the server so: the request
  // reaches the stand-in at the console's host.
  const std::vector<HeldServer::Request> requests = server.WaitForRequests(1);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(feedback_test::RequestTarget(requests[0].head).rfind("/up?", 0), 0u) << requests[0].head;
  ASSERT_TRUE(console_.Send(Action("cancel_upload_events_log", "ev1")));
  Barrier();
  EXPECT_EQ(UploadsTo(expanded), (std::vector<std::string>{"ev2"}));
  // The empty token cancels every events-log upload.
  ASSERT_TRUE(console_.Send(Action("cancel_upload_events_log", "")));
  Barrier();
  EXPECT_TRUE(UploadsTo(expanded).empty());
  for (const char* token : {"logs", "ev1", "ev2"}) EXPECT_TRUE(RepliesFor(token).empty()) << token;
}

TEST_F(DeviceActionsTest, AnAnnouncedEventsLogZipJoinsTheArchiveAndIsLogged) {
  StartApproved();
  const std::shared_ptr<ManagedClient> client = Client();
  ASSERT_TRUE(client && client->events_archive());
  ASSERT_TRUE(WaitUnderLock([&] { return client->events_archive()->IsReady(); }));
  ScopedLogMask mask(0xFFFFFFFF);
  CaptureLog log;
  const std::string zip = TransferEventsArchiveController::GetEventsDirectory() +
                          "/Photos/events_log_J1_1704103200.txt.1704106800.zip";
  OnCore([&] {
    GetCoreListenerList().Notify(&VavoCoreListener::OnTransferEventsLogArchived, std::string_view("J1"),
                                 std::string_view(zip));
  });
  CoreLock lock;
  EXPECT_EQ(client->events_archive()->GetAllArchives("J1"), (std::vector<std::string>{zip}));
  EXPECT_TRUE(log.Contains("]: Archived transfer J1 events log to " + zip));
}

TEST_F(DeviceActionsTest, EventsUploadsWaitForTheArchiveOnePerToken) {
  HeldServer server;
  StartApproved();
  const std::shared_ptr<DiskIO> disk_io = GetVavoManager()->GetRunContext()->disk_io();
  // A second agent whose archive cannot finish its scan: the service pool's
  // worker is held.
  std::promise<void> release;
  std::shared_ptr<ManagedClient> agent;
  OnCore([&] {
    Worker::JobPtr blocker(new feedback_test::BlockingJob(release.get_future().share()));
    blocker->SetCompletionQueue(disk_io->GetCoreQueueId());
    disk_io->AddJob(blocker, DiskIO::kServiceDriveId, true);
    agent = std::make_shared<ManagedClient>(GetVavoManager()->GetRunContext());
    agent->Init(nullptr, std::make_shared<const VavoConfig::Vyx>());
  });
  ASSERT_FALSE(agent->events_archive()->IsReady());
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/ev";
  auto send = [&](const std::string& json) {
    OnCore([&] { agent->actions_handler()->ProcessAction(JsonDict(json)); });
  };
  send(Action("upload_events_log", "a", R"(,"server":")" + url + R"(","folders":["first"])"));
  // The same token replaces the waiting upload.
  send(
      Action("upload_events_log", "a", R"(,"server":")" + url + R"(","folders":["second"],"rules":{"x":1})"));
  send(Action("upload_events_log", "b", R"(,"server":")" + url + R"(","folders":["third"])"));
  send(Action("upload_events_log", "c", R"(,"server":")" + url + R"(","folders":["fourth"])"));
  EXPECT_TRUE(UploadsTo(url).empty());
  send(Action("cancel_upload_events_log", "b"));
  release.set_value();
  ASSERT_TRUE(WaitUnderLock([&] { return agent->events_archive()->IsReady(); }));
  EXPECT_EQ(UploadsTo(url), (std::vector<std::string>{"a", "c"}));
  // The empty token drops every upload, started or waiting.
  send(Action("cancel_upload_events_log", ""));
  EXPECT_TRUE(UploadsTo(url).empty());
  OnCore([&] { agent.reset(); });
}

TEST_F(DeviceActionsTest, CancellingEventsLogUploadsAnswersNothing) {
  StartApproved();
  CaptureLog log;
  ASSERT_TRUE(console_.Send(Action("cancel_upload_events_log", "")));
  ASSERT_TRUE(console_.Send(Action("cancel_upload_events_log", "some")));
  Barrier();
  EXPECT_FALSE(log.Contains("Action cancel_upload_events_log has failed"));
  EXPECT_TRUE(RepliesFor("some").empty());
}


TEST_F(DeviceActionsTest, ARestartThatCannotStartTheProgramAgainIsNotSupported) {
  StartApproved();
  // A changed root: the program could not find itself again to re-execute.
  ASSERT_EQ(symlink("/elsewhere", (dir_.MakeDirs("system/proc/self") + "/root").c_str()), 0);
  ScopedSystemFilesRoot system_root(dir_.Path("system"));
  // Had the restart been taken, it would end the test's own process.
  ASSERT_FALSE(VavoPlatformAPI::CanRestart());
  CaptureLog log;
  const BencodedDict reply = Ask(Action("restart", "r"), "r");
  EXPECT_EQ(reply.GetString("error"), "Not supported") << reply.ToJson();
  EXPECT_EQ(reply.Find("info"), nullptr) << reply.ToJson();
  Barrier();
  EXPECT_TRUE(log.Contains("Action restart has failed"));
}

}  // namespace
}  // namespace zuza
