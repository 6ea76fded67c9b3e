// The user's feedback report against a loopback server, through the real
// network and core message threads and a real disk I/O pool: what it posts
// and in which order (feedback.txt, the extra files, the logs only with the
// user's consent), the query of each request, the text of feedback.txt, how
// the server's answers end the report, cancelling it, the notifications it
// raises, and that it leaves no archive of its own behind.

#include "feedback/vavo_feedback.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "blocking_job.h"
#include "jobs/worker_job.h"
#include "lang/localization.h"
#include "notifications/feedback_event_notification.h"
#include "report_fixture.h"

namespace zuza::feedback_test {
namespace {

// "/feedback2.php?..." up to and with "type=1", for a report.
std::string UserQuery(uint64_t id, int last, size_t total) {
  return "/feedback2.php?v=50397186&peerid=" + std::string(kTestPeerId) + "&reportid=" + std::to_string(id) +
         "&last_query=" + std::to_string(last) + "&total_files=" + std::to_string(total) + "&type=1";
}

class VavoFeedbackTest : public ReportTest {
 protected:
  std::shared_ptr<VavoFeedback> Make(const std::string& email, const std::string& text, bool sendlogs,
                                     bool anonymous, const std::vector<std::string>& extra_files) {
    std::shared_ptr<VavoFeedback> report;
    OnCore([&] { report = controller_->MakeVavoFeedback(email, "It stops", text, sendlogs, anonymous, extra_files); });
    return report;
  }
  // Lets go of the report on the core thread: its directory goes with it.
  void Release(std::shared_ptr<VavoFeedback>& report) {
    OnCore([&] { report.reset(); });
  }
};

TEST_F(VavoFeedbackTest, WithLogsItPostsTheTextThenTheArchivesTheLastOneSaysSo) {
  const int64_t now = GetWallClockSeconds();
  UseLogger({now - 3000, now - 2000});
  HeldServer server(StatusReply(200));
  ScopedUpdateServer update(server.url(""));
  g_main_settings.send_statistics.store(0);
  RecordingNotificationListener listener;

  auto report = Make("a@example.com", "The text\r\nof two lines", true, false, {});
  const uint64_t id = report->GetId();
  EXPECT_EQ(WaitFinished(report), FeedbackState::kDone);
  const std::vector<HeldServer::Request> requests = server.WaitForRequests(4);
  ASSERT_EQ(requests.size(), 4u);
  const std::vector<std::string> names = {std::to_string(id) + ".fbc", "vavo.log." + std::to_string(now - 3000) + ".zip",
                                          "vavo.log." + std::to_string(now - 2000) + ".zip"};
  for (size_t i = 0; i < requests.size(); ++i) {
    const std::string target = RequestTarget(requests[i].head);
    EXPECT_EQ(requests[i].head.substr(0, 5), "POST ");
    EXPECT_EQ(RequestHeader(requests[i].head, "Content-Type"), "application/octet-stream");
    if (i < names.size()) {
      EXPECT_EQ(target, UserQuery(id, 0, 4) + "&file_name=" + names[i]);
    } else {
      // The log as it was at the upload, rotated into the newest archive:
      // the last request.
      EXPECT_EQ(target.rfind(UserQuery(id, 1, 4) + "&file_name=vavo.log.", 0), 0u) << target;
    }
  }

  const auto text = UnzipEntries(requests[0].body);
  ASSERT_TRUE(text.has_value());
  ASSERT_EQ(text->size(), 1u);
  const std::string& feedback = text->at("feedback.txt");
  EXPECT_EQ(feedback.rfind("Email: a@example.com\r\nVersion: 3.1.2\r\nOS: ", 0), 0u) << feedback;
  for (const char* line : {"\r\nSendlog: Yes\r\n", "\r\nAnonimous: No\r\n", "\r\nProduct: vavo\r\n",
                           "\r\nUI Version: 3.1.2\r\n", "\r\nIssue: It stops\r\n"}) {
    EXPECT_NE(feedback.find(line), std::string::npos) << line;
  }
  const std::string tail = "\r\nParams:\r\n\tsend_statistics = false\r\n\r\nFeedback:\r\nThe text\r\nof two lines";
  ASSERT_GE(feedback.size(), tail.size());
  EXPECT_EQ(feedback.substr(feedback.size() - tail.size()), tail);

  EXPECT_EQ(requests[1].body, "archive " + std::to_string(now - 3000));
  EXPECT_EQ(requests[2].body, "archive " + std::to_string(now - 2000));
  const auto rotated = UnzipEntries(requests[3].body);
  ASSERT_TRUE(rotated.has_value());
  EXPECT_EQ(rotated->count("vavo.log"), 1u);

  // The log archives stay; the text's archive and its directory go.
  EXPECT_TRUE(IsRegularFile((log_dir_ + "/" + names[1]).c_str()));
  Release(report);
  EXPECT_EQ(DirectoryNames(temp_dir_), std::vector<std::string>{});
  EXPECT_EQ(FinishNotifications(), (std::vector<std::pair<uint64_t, int32_t>>{{id, 3}}));
  OnCore([&] {
    bool sending_at_zero = false;
    for (const std::string& shown : listener.texts) {
      if (shown.find(R"("type":"feedback")") == std::string::npos) continue;
      if (shown.find(R"("progress":0,"state":2)") != std::string::npos ||
          shown.find(R"("state":2,"progress":0)") != std::string::npos)
        sending_at_zero = true;
    }
    EXPECT_TRUE(sending_at_zero) << listener.texts.size();
  });
}

TEST_F(VavoFeedbackTest, WithoutLogsOnlyTheTextAndTheExtraFilesGo) {
  UseLogger({GetWallClockSeconds() - 100});
  HeldServer server(StatusReply(200));
  ScopedUpdateServer update(server.url(""));
  const std::string zip = dir_.WriteFile("x.zip", "PK as it is");
  const std::string log = dir_.WriteFile("x.log", "line one\nline two\n");
  dir_.MakeDirs("folder.log");
  auto report = Make("a@example.com", "text", false, false,
                     {"", zip, dir_.Path("missing.log"), dir_.Path("folder.log"), log});
  const uint64_t id = report->GetId();
  EXPECT_EQ(WaitFinished(report), FeedbackState::kDone);
  const std::vector<HeldServer::Request> requests = server.WaitForRequests(3);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(RequestTarget(requests[0].head), UserQuery(id, 0, 3) + "&file_name=" + std::to_string(id) + ".fbc");
  EXPECT_EQ(RequestTarget(requests[1].head), UserQuery(id, 0, 3) + "&file_name=x.zip");
  EXPECT_EQ(requests[1].body, "PK as it is");
  EXPECT_EQ(RequestTarget(requests[2].head), UserQuery(id, 1, 3) + "&file_name=feedback_x.log.zip");
  const auto zipped = UnzipEntries(requests[2].body);
  ASSERT_TRUE(zipped.has_value());
  EXPECT_EQ(*zipped, (std::map<std::string, std::string>{{"x.log", "line one\nline two\n"}}));
  const auto text = UnzipEntries(requests[0].body);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->at("feedback.txt").find("\r\nSendlog: No\r\n"), std::string::npos);

  // The user's files stay as they were; the report's own archives go.
  EXPECT_TRUE(IsRegularFile(zip.c_str()));
  EXPECT_TRUE(IsRegularFile(log.c_str()));
  Release(report);
  EXPECT_EQ(DirectoryNames(temp_dir_), std::vector<std::string>{});
}

TEST_F(VavoFeedbackTest, TheParametersAreTheCommonOnesAnAnonymousReportWithoutTheComputerId) {
  // The text's own record: the process's is never read.
  MainSettings own;
  own.campaign_code.store(7);
  own.computer_id.Set(std::string("Q0lEMQ"));
  struct Case {
    const char* name;
    bool statistics;
    std::string email;
    std::string params;
  };
  const std::string common_tail = "lang = " + GetLanguageCode() + "\r\npl = linux\r\nrn = 42\r\nsysver = linux\r\nv = 50397186\r\n";
  for (const Case& c : std::vector<Case>{
           {"named", true, "a@example.com", "b = vavo\r\ncc = 7\r\ncid = Q0lEMQ\r\n" + common_tail},
           {"anonymous", true, "", "b = vavo\r\ncc = 7\r\n" + common_tail},
           {"statistics off", false, "a@example.com", "\tsend_statistics = false\r\n"},
           {"anonymous, statistics off", false, "", "\tsend_statistics = false\r\n"},
       }) {
    own.send_statistics.store(c.statistics ? 1 : 0);
    const std::string text =
        VavoFeedback::BuildFeedbackText(SettingsView(own), c.email, "Issue", "Words", true, 42);
    const size_t params = text.find("\r\nParams:\r\n");
    ASSERT_NE(params, std::string::npos) << c.name;
    EXPECT_EQ(text.substr(params), "\r\nParams:\r\n" + c.params + "\r\nFeedback:\r\nWords") << c.name;
    EXPECT_EQ(text.rfind("Email: " + c.email + "\r\n", 0), 0u) << c.name;
    EXPECT_NE(text.find(std::string("\r\nAnonimous: ") + (c.email.empty() ? "Yes" : "No") + "\r\n"),
              std::string::npos)
        << c.name;
  }
}

TEST_F(VavoFeedbackTest, TheServersAnswerEndsTheReportAndEveryRequestIsTriedFourTimes) {
  // Cut: the answer starts and the connection closes; nothing: it closes
  // without an answer.
  enum class Way { kAnswer, kCut };
  struct Case {
    const char* name;
    Way way;
    std::string reply;
    size_t requests;
    FeedbackState state;
  };
  for (const Case& c : std::vector<Case>{
           {"200", Way::kAnswer, StatusReply(200), 2, FeedbackState::kDone},
           {"302", Way::kAnswer, StatusReply(302), 2, FeedbackState::kDone},
           {"500", Way::kAnswer, StatusReply(500), 8, FeedbackState::kFailed},
           {"201", Way::kAnswer, StatusReply(201), 8, FeedbackState::kFailed},
           {"204", Way::kAnswer, StatusReply(204), 8, FeedbackState::kFailed},
           {"a cut reply", Way::kCut, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", 8,
            FeedbackState::kFailed},
           {"no answer", Way::kCut, "", 8, FeedbackState::kFailed},
       }) {
    SCOPED_TRACE(c.name);
    HeldServer server(c.way == Way::kAnswer ? c.reply : std::string());
    ScopedUpdateServer update(server.url(""));
    const std::string zip = dir_.WriteFile("extra.zip", "PK");
    auto report = Make("a@example.com", "text", false, false, {zip});
    if (c.way == Way::kCut) {
      for (size_t n = 0; n < c.requests; ++n) {
        ASSERT_GT(server.WaitForRequests(n + 1).size(), n);
        server.Cut(n, c.reply);
      }
    }
    EXPECT_EQ(WaitFinished(report), c.state);
    const std::vector<HeldServer::Request> requests = server.WaitForRequests(c.requests);
    ASSERT_EQ(requests.size(), c.requests);
    // The text's request, then the extra file's: a failed one does not
    // keep the next from going.
    const size_t tries = c.requests / 2;
    for (size_t i = 0; i < requests.size(); ++i) {
      const std::string name = i < tries ? std::to_string(report->GetId()) + ".fbc" : "extra.zip";
      EXPECT_EQ(QueryValue(RequestTarget(requests[i].head), "file_name"), name) << i;
      EXPECT_EQ(QueryValue(RequestTarget(requests[i].head), "total_files"), "2") << i;
      EXPECT_EQ(QueryValue(RequestTarget(requests[i].head), "last_query"), i < tries ? "0" : "1") << i;
    }
    EXPECT_EQ(FinishNotifications().back(), std::make_pair(report->GetId(), static_cast<int32_t>(c.state)));
    Release(report);
    EXPECT_EQ(DirectoryNames(temp_dir_), std::vector<std::string>{});
    EXPECT_TRUE(IsRegularFile(zip.c_str()));
  }
}

TEST_F(VavoFeedbackTest, AServerThatNeverAnswersFailsTheReportWithinTheTimeOuts) {
  context_->settings()->SetByIndex<int32_t>(kNetHttpTimeout, 1);
  HeldServer server;  // reads every request and answers none
  ScopedUpdateServer update(server.url(""));
  auto report = Make("a@example.com", "text", false, false, {});
  EXPECT_EQ(WaitFinished(report), FeedbackState::kFailed);
  EXPECT_EQ(server.WaitForRequests(4).size(), 4u);
  Release(report);
  EXPECT_EQ(DirectoryNames(temp_dir_), std::vector<std::string>{});
}

TEST_F(VavoFeedbackTest, WithoutAnUpdateServerTheReportFailsWithoutARequest) {
  HeldServer server(StatusReply(200));
  ScopedUpdateServer update("");
  UseLogger();
  auto report = Make("a@example.com", "text", true, false, {dir_.WriteFile("x.log", "x")});
  EXPECT_EQ(report->GetUrl(), "");
  EXPECT_EQ(WaitFinished(report), FeedbackState::kFailed);
  EXPECT_EQ(server.accepted(), 0u);
  Release(report);
  EXPECT_EQ(DirectoryNames(temp_dir_), std::vector<std::string>{});
  EXPECT_EQ(DirectoryNames(storage_dir_), std::vector<std::string>{});
}

TEST_F(VavoFeedbackTest, ACancelSendsNothingMoreDeletesItsArchivesAndLetsGoAtOnce) {
  HeldServer server;  // holds every request
  ScopedUpdateServer update(server.url(""));
  const std::string log = dir_.WriteFile("x.log", "line");
  auto report = Make("a@example.com", "text", false, false, {log});
  ASSERT_EQ(server.WaitForRequests(1).size(), 1u);
  OnCore([&] {
    // Both archives were made and wait for their turn.
    EXPECT_EQ(report->GetQueueLength(), 2u);
    EXPECT_EQ(controller_->GetActiveFeedback(), report);
    report->Cancel();
    EXPECT_EQ(controller_->GetActiveFeedback(), nullptr);
    EXPECT_FALSE(ListsReport(report.get()));
    EXPECT_EQ(report->GetQueueLength(), 0u);
  });
  // The request in flight was closed with its sender.
  server.Answer(0, StatusReply(200));
  EXPECT_TRUE(server.WaitForClosed(1));
  SyncWithMessageThread();
  EXPECT_EQ(server.WaitForRequests(1).size(), 1u);
  EXPECT_EQ(server.accepted(), 1u);
  EXPECT_TRUE(IsRegularFile(log.c_str()));
  Release(report);
  EXPECT_EQ(DirectoryNames(temp_dir_), std::vector<std::string>{});
  EXPECT_TRUE(FinishNotifications().empty());
}

TEST_F(VavoFeedbackTest, TheControllerCancelsItsReportsWhenItGoes) {
  HeldServer server;
  ScopedUpdateServer update(server.url(""));
  auto report = Make("a@example.com", "text", false, false, {dir_.WriteFile("x.log", "line")});
  ASSERT_EQ(server.WaitForRequests(1).size(), 1u);
  OnCore([&] {
    controller_.reset();
    EXPECT_TRUE(report->IsCancelled());
    EXPECT_EQ(report->GetQueueLength(), 0u);
  });
  EXPECT_TRUE(server.WaitForClosed(1));
  Release(report);
  EXPECT_EQ(DirectoryNames(temp_dir_), std::vector<std::string>{});
  EXPECT_TRUE(FinishNotifications().empty());
}

TEST_F(VavoFeedbackTest, ACancelDuringPreparationLeavesNothingToSend) {
  HeldServer server(StatusReply(200));
  ScopedUpdateServer update(server.url(""));
  std::promise<void> release;
  Worker::JobPtr hold(new BlockingJob(release.get_future().share()));
  hold->SetCompletionQueue(disk_io_->GetCoreQueueId());
  disk_io_->AddJob(hold, DiskIO::kServiceDriveId, true);
  auto report = Make("a@example.com", "text", false, false, {dir_.WriteFile("x.log", "x")});
  OnCore([&] {
    EXPECT_EQ(report->GetState(), FeedbackState::kPreparing);
    report->Cancel();
  });
  release.set_value();
  EXPECT_TRUE(WaitOnCore([&] { return report->GetState() == FeedbackState::kDone; }));
  SyncWithMessageThread();
  EXPECT_EQ(server.accepted(), 0u);
  Release(report);
  EXPECT_EQ(DirectoryNames(temp_dir_), std::vector<std::string>{});
  EXPECT_TRUE(FinishNotifications().empty());
}

TEST_F(VavoFeedbackTest, TheActiveReportIsTheOldestRunningOne) {
  HeldServer server;
  ScopedUpdateServer update(server.url(""));
  auto first = Make("a@example.com", "one", false, false, {});
  auto second = Make("a@example.com", "two", false, false, {});
  ASSERT_EQ(server.WaitForRequests(2).size(), 2u);
  OnCore([&] {
    EXPECT_EQ(controller_->GetActiveFeedback(), first);
    // Its progress as the user interfaces show it: sending, at 0 %.
    BencodedDict shown;
    first->GetNotification()->Serialize(shown);
    EXPECT_EQ(shown.GetString("type"), "feedback");
    const BencodedDict* data = shown.GetDictConst("data");
    EXPECT_TRUE(data && data->GetInt("state") == 2 && data->GetInt("progress", -1) == 0) << shown.ToJson();
    first->Cancel();
    EXPECT_EQ(controller_->GetActiveFeedback(), second);
  });
  const auto requests = server.WaitForRequests(2);
  for (size_t n = 0; n < requests.size(); ++n) {
    if (QueryValue(RequestTarget(requests[n].head), "reportid") == std::to_string(second->GetId()))
      server.Answer(n, StatusReply(200));
  }
  EXPECT_EQ(WaitFinished(second), FeedbackState::kDone);
  OnCore([&] {
    EXPECT_EQ(controller_->GetActiveFeedback(), nullptr);
    EXPECT_EQ(controller_->GetReportCount(), 0u);
  });
  Release(first);
  Release(second);
}

}  // namespace
}  // namespace zuza::feedback_test
