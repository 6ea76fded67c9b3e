// The feedback senders against a loopback HTTP server, through the real
// network and core message threads and a real disk I/O service pool: the
// request each sender makes (URL, Content-Type, body), how a reply is
// judged and a failure tried again, replies cut short or never given, files
// that cannot be read, deleting a sent archive, cancelling, destroying a
// sender with a request in flight, a report that is gone, and the token kept
// out of the log.

#include "feedback/feedback_sender.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diskio/disk_io.h"
#include "feedback/blocking_job.h"
#include "files/file_ops.h"
#include "platform/unique_fd.h"
#include "http/client_loopback.h"
#include "http/held_server.h"
#include "jobs/worker_job.h"
#include "net/connection_pool.h"
#include "platform/whole_file.h"
#include "settings/setting_ids.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"

namespace zuza {
namespace {

using http_client_test::HeldServer;

std::string Reply(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 0\r\n\r\n";
}

// The request line's target.
std::string TargetOf(const std::string& head) {
  const size_t start = head.find(' ') + 1;
  return head.substr(start, head.find(' ', start) - start);
}

std::string MethodOf(const std::string& head) { return head.substr(0, head.find(' ')); }

// The value of the named header line; "<none>" without one.
std::string HeaderOf(const std::string& head, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const size_t at = head.find(key);
  if (at == std::string::npos) return "<none>";
  const size_t start = at + key.size();
  return head.substr(start, head.find("\r\n", start) - start);
}

// The report a sender reads and tells; its record is the core thread's.
class RecordingReport final : public FeedbackSenderReport {
 public:
  explicit RecordingReport(std::string query) : query_(std::move(query)) {}

  std::string GetQuery() const override { return query_; }
  void OnSenderFinished(int error) override { errors.push_back(error); }
  uint32_t GetPercent() const override { return percent.load(); }

  std::vector<int> errors;
  std::atomic<uint32_t> percent{0};

 private:
  const std::string query_;
};

class FeedbackSenderTest : public http_client_test::ClientLoopbackTest {
 protected:
  FeedbackSenderTest() {
    disk_io_ = std::make_shared<DiskIO>(context_->settings(), SettingsView(g_main_settings));
    GetVavoMessageThread()->AttachDiskIO(disk_io_);
  }

  void TearDown() override {
    OnCore([this] {
      senders_.clear();
      reports_.clear();
    });
    ClientLoopbackTest::TearDown();
    disk_io_.reset();
  }

  std::shared_ptr<RecordingReport> NewReport(const std::string& query) {
    auto report = std::make_shared<RecordingReport>(query);
    reports_.push_back(report);
    return report;
  }

  // The sender is kept by the fixture (and dropped on the core thread).
  template <class T, class... Args>
  std::shared_ptr<T> Make(Args&&... args) {
    auto sender = std::make_shared<T>(std::forward<Args>(args)...);
    senders_.push_back(sender);
    return sender;
  }
  std::shared_ptr<FeedbackFileSender> MakeFile(const std::shared_ptr<RecordingReport>& report, const std::string& path,
                                               bool delete_after_send) {
    return Make<FeedbackFileSender>(report, disk_io_, disk_io_->GetCoreQueueId(), path, delete_after_send, context_);
  }

  void Start(const std::shared_ptr<BaseFeedbackSender>& sender) {
    OnCore([&] { sender->Start(); });
  }

  // Waits until the report has been told that many times; a copy of what
  // it was told.
  std::vector<int> WaitForErrors(const std::shared_ptr<RecordingReport>& report, size_t count) {
    EXPECT_TRUE(WaitOnCore([&] { return report->errors.size() >= count; }));
    std::vector<int> errors;
    OnCore([&] { errors = report->errors; });
    return errors;
  }
  // Whether the sender still holds a connection.
  bool Busy(const std::shared_ptr<BaseFeedbackSender>& sender) {
    bool busy = false;
    OnCore([&] { busy = sender->IsBusy(); });
    return busy;
  }

  std::string WriteFile(const std::string& name, const std::string& bytes) { return dir_.WriteFile(name, bytes); }

  void SetTimeout(int32_t seconds) { context_->settings()->SetByIndex<int32_t>(kNetHttpTimeout, seconds); }

  TempDir dir_;
  std::shared_ptr<DiskIO> disk_io_;
  // Core thread after the start.
  std::vector<std::shared_ptr<BaseFeedbackSender>> senders_;
  std::vector<std::shared_ptr<RecordingReport>> reports_;
};

TEST_F(FeedbackSenderTest, EachSenderPostsItsUrlContentTypeAndBody) {
  HeldServer server(Reply(200));
  const std::string query = server.url("/feedback2.php?v=50397186&reportid=7&last_query=0&total_files=3");
  const std::string binary("PK\x03\x04\0\xff zip", 10);
  const std::string path = WriteFile("report 1#\u00e9.zip", binary);
  auto report = NewReport(query);
  report->percent = 42;

  struct Case {
    const char* name;
    std::function<std::shared_ptr<BaseFeedbackSender>()> make;
    std::string target;
    std::string content_type;
    std::string body;
    bool tells_report;
  };
  const std::string base = "/feedback2.php?v=50397186&reportid=7&last_query=0&total_files=3";
  const std::vector<Case> cases = {
      {"file", [&] { return MakeFile(report, path, false); }, base + "&file_name=report%201%23%c3%a9.zip",
       "application/octet-stream", binary, true},
      {"error", [&] { return Make<FeedbackErrorSender>(report, "Files not found", context_); }, base + "&error=1",
       "application/json", R"({"msg":"Files not found"})", true},
      {"estimated size", [&] { return Make<FeedbackEstimatedSizeSender>(report, 123456789012ULL, context_); },
       base + "&size=123456789012", "application/octet-stream", "", true},
      // The ping carries no report query, and tells no report.
      {"ping", [&] { return Make<PingFeedbackSender>(report, server.url("/agent/ping"), "a=b+c/d e~_.-", context_); },
       "/agent/ping?token=a%3Db%2Bc%2Fd%20e~_.-&progress=42", "application/octet-stream", "", false},
  };
  size_t told = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    auto sender = c.make();
    Start(sender);
    const std::vector<HeldServer::Request> requests = server.WaitForRequests(i + 1);
    ASSERT_EQ(requests.size(), i + 1);
    const HeldServer::Request& request = requests[i];
    EXPECT_EQ(MethodOf(request.head), "POST");
    EXPECT_EQ(TargetOf(request.head), c.target);
    EXPECT_EQ(HeaderOf(request.head, "Content-Type"), c.content_type);
    EXPECT_EQ(HeaderOf(request.head, "Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(HeaderOf(request.head, "Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(request.body, c.body);
    EXPECT_TRUE(WaitOnCore([&] { return !sender->IsBusy(); }));
    if (c.tells_report) ++told;
    const std::vector<int> errors = WaitForErrors(report, told);
    EXPECT_EQ(errors, std::vector<int>(told, 0));
  }
  // A file sender without the flag leaves the file.
  EXPECT_TRUE(IsRegularFile(path.c_str()));
}

TEST_F(FeedbackSenderTest, TheStatusDecidesAndAFailedRequestIsTriedFourTimesInARow) {
  struct Case {
    const char* name;
    std::vector<int> statuses;  // per request; 200 after the list
    size_t requests;
    int error;
  };
  const std::vector<Case> cases = {
      {"200", {200}, 1, 0},
      {"302 counts as success", {302}, 1, 0},
      {"201 is a failure", {201, 201, 201, 201}, 4, 1},
      {"204 is a failure", {204, 204, 204, 204}, 4, 1},
      {"500 every time", {500, 500, 500, 500}, 4, 1},
      {"the fourth try succeeds", {500, 404, 503, 200}, 4, 0},
      {"the second try succeeds with 302", {500, 302}, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldServer server([&c](size_t n) { return Reply(n < c.statuses.size() ? c.statuses[n] : 200); });
    auto report = NewReport(server.url("/f?reportid=1"));
    auto sender = Make<FeedbackEstimatedSizeSender>(report, 5, context_);
    Start(sender);
    EXPECT_EQ(WaitForErrors(report, 1), std::vector<int>{c.error});
    // Nothing follows the report's news.
    SyncWithMessageThread();
    const std::vector<HeldServer::Request> requests = server.WaitForRequests(c.requests);
    ASSERT_EQ(requests.size(), c.requests);
    for (const HeldServer::Request& request : requests) EXPECT_EQ(TargetOf(request.head), "/f?reportid=1&size=5");
    EXPECT_FALSE(Busy(sender));
  }
}

TEST_F(FeedbackSenderTest, EachAttemptReadsTheFileAnew) {
  const std::string path = WriteFile("x.zip", "first");
  // The server changes the file before it fails the first request.
  HeldServer server([&path](size_t n) {
    if (n == 0) WriteWholeFile(path.c_str(), "second", 6);
    return Reply(n == 0 ? 500 : 200);
  });
  auto report = NewReport(server.url("/f?reportid=2"));
  Start(MakeFile(report, path, false));
  EXPECT_EQ(WaitForErrors(report, 1), std::vector<int>{0});
  const std::vector<HeldServer::Request> requests = server.WaitForRequests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "first");
  EXPECT_EQ(requests[1].body, "second");
}

TEST_F(FeedbackSenderTest, ACutReplyOrNoAnswerFailsWithinTheTimeOut) {
  // The shortest time-out the client takes: one second a try.
  SetTimeout(1);
  struct Case {
    const char* name;
    // Sent before the connection is cut; none: the request is never
    // answered and the connection stays open.
    std::optional<std::string> partial;
  };
  const std::vector<Case> cases = {
      {"cut before any reply", std::string()},
      {"cut inside the status line", std::string("HTTP/1.1 20")},
      {"cut inside the headers", std::string("HTTP/1.1 200 OK\r\nContent-Le")},
      {"cut inside the body", std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")},
      {"no answer", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldServer server{std::string()};
    auto report = NewReport(server.url("/f?reportid=3"));
    auto sender = Make<FeedbackErrorSender>(report, "m", context_);
    Start(sender);
    if (c.partial) {
      for (size_t k = 0; k < 4; ++k) {
        ASSERT_EQ(server.WaitForRequests(k + 1).size(), k + 1);
        server.Cut(k, *c.partial);
      }
    }
    EXPECT_EQ(WaitForErrors(report, 1), std::vector<int>{1});
    EXPECT_EQ(server.WaitForRequests(4).size(), 4u);
    EXPECT_FALSE(Busy(sender));
  }
}

TEST_F(FeedbackSenderTest, ARefusedConnectionIsAFailedAttempt) {
  uint16_t port = 0;
  {
    // A port that was just free: nothing listens there any more.
    UniqueFd listener = PlainListener();
    port = LocalPort(listener.Get());
  }
  auto report = NewReport("http://127.0.0.1:" + std::to_string(port) + "/f?reportid=4");
  auto sender = Make<FeedbackEstimatedSizeSender>(report, 1, context_);
  Start(sender);
  EXPECT_EQ(WaitForErrors(report, 1), std::vector<int>{1});
  OnCore([&] { EXPECT_EQ(sender->attempts_left(), 0); });
}

TEST_F(FeedbackSenderTest, AFileThatCannotBeReadIsStillPostedEmptyButFails) {
  ScopedLogMask mask(kLogCore);
  const std::string directory = dir_.MakeDirs("a directory");
  struct Case {
    const char* name;
    std::string path;
    std::vector<int> statuses;
    size_t requests;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"missing, accepted", dir_.path() + "/gone.zip", {200}, 1, "file does not exist"},
      {"missing, refused", dir_.path() + "/gone.zip", {500, 500, 500, 500}, 4, "file does not exist"},
      {"a directory", directory, {302}, 1, "file does not exist"},
      // A regular file whose read fails (the page at address 0 is never
      // mapped), which even root cannot read.
      {"unreadable", "/proc/self/mem", {200}, 1, "failed to load file, error = 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log;
    HeldServer server([&c](size_t n) { return Reply(n < c.statuses.size() ? c.statuses[n] : 200); });
    auto report = NewReport(server.url("/f?reportid=5"));
    Start(MakeFile(report, c.path, false));
    EXPECT_EQ(WaitForErrors(report, 1), std::vector<int>{1});
    const std::vector<HeldServer::Request> requests = server.WaitForRequests(c.requests);
    ASSERT_EQ(requests.size(), c.requests);
    for (const HeldServer::Request& request : requests) {
      EXPECT_EQ(HeaderOf(request.head, "Content-Length"), "0");
      EXPECT_EQ(request.body, "");
    }
    EXPECT_TRUE(log.Contains("FEEDBACK: uploading of \"" + c.path + "\" -  " + c.logged));
  }
}

TEST_F(FeedbackSenderTest, DeleteAfterSendDeletesTheFileWhateverTheOutcomeAndTheClearFlagKeepsIt) {
  struct Case {
    const char* name;
    bool delete_after_send;
    int status;
    int error;
  };
  const std::vector<Case> cases = {
      {"deleted after success", true, 200, 0},
      {"deleted after failure", true, 500, 1},
      {"kept after success", false, 200, 0},
      {"kept after failure", false, 500, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldServer server(Reply(c.status));
    const std::string path = WriteFile("feedback_x.log.zip", "zipped");
    auto report = NewReport(server.url("/f?reportid=6"));
    Start(MakeFile(report, path, c.delete_after_send));
    EXPECT_EQ(WaitForErrors(report, 1), std::vector<int>{c.error});
    // Every try carried the file: it is deleted only after the last.
    for (const HeldServer::Request& request : server.WaitForRequests(c.error ? 4 : 1)) {
      EXPECT_EQ(request.body, "zipped");
    }
    EXPECT_EQ(IsRegularFile(path.c_str()), !c.delete_after_send);
  }
}

TEST_F(FeedbackSenderTest, ACancelledSenderSendsNothingMoreCleansUpAndReportsAnError) {
  HeldServer server{std::string()};
  auto report = NewReport(server.url("/f?reportid=8"));
  struct Case {
    const char* name;
    bool delete_after_send;
    int in_flight_reply;
  };
  // Even a request the server accepts after the cancel counts as failed.
  for (const Case c : {Case{"temporary archive", true, 500}, Case{"a file of the user's", false, 200}}) {
    SCOPED_TRACE(c.name);
    OnCore([&] { report->errors.clear(); });
    const std::string queued = WriteFile("queued.zip", "q");
    const std::string loading = WriteFile("loading.zip", "l");
    const std::string in_flight = WriteFile("in flight.zip", "f");

    // Cancelled before its start: the start only ends it.
    auto before_start = MakeFile(report, queued, c.delete_after_send);
    OnCore([&] {
      before_start->Cancel();
      before_start->Start();
    });
    EXPECT_EQ(WaitForErrors(report, 1), std::vector<int>{1});
    EXPECT_EQ(IsRegularFile(queued.c_str()), !c.delete_after_send);

    // Cancelled while its load waits behind another disk job: the load's
    // completion ends it.
    std::promise<void> release;
    Worker::JobPtr blocker(new feedback_test::BlockingJob(release.get_future().share()));
    blocker->SetCompletionQueue(disk_io_->GetCoreQueueId());
    disk_io_->AddJob(blocker, DiskIO::kServiceDriveId, true);
    auto during_load = MakeFile(report, loading, c.delete_after_send);
    OnCore([&] {
      during_load->Start();
      during_load->Cancel();
    });
    EXPECT_EQ(IsRegularFile(loading.c_str()), !c.delete_after_send);
    release.set_value();
    EXPECT_EQ(WaitForErrors(report, 2), (std::vector<int>{1, 1}));

    // Cancelled with its request in flight: a failed reply is not tried
    // again.
    const size_t seen = server.WaitForRequests(0).size();
    auto flying = MakeFile(report, in_flight, c.delete_after_send);
    Start(flying);
    ASSERT_EQ(server.WaitForRequests(seen + 1).size(), seen + 1);
    OnCore([&] { flying->Cancel(); });
    EXPECT_EQ(IsRegularFile(in_flight.c_str()), !c.delete_after_send);
    server.Answer(seen, Reply(c.in_flight_reply));
    EXPECT_EQ(WaitForErrors(report, 3), (std::vector<int>{1, 1, 1}));

    SyncWithMessageThread();
    // Only the request already in flight reached the server.
    const std::vector<HeldServer::Request> requests = server.WaitForRequests(0);
    ASSERT_EQ(requests.size(), seen + 1);
    EXPECT_NE(TargetOf(requests.back().head).find("file_name=in%20flight.zip"), std::string::npos);
  }
}

TEST_F(FeedbackSenderTest, ADestroyedSenderClosesItsConnectionAndNoHandlerRuns) {
  HeldServer server{std::string()};
  auto report = NewReport(server.url("/f?reportid=9"));
  // Held here alone, so that its release destroys it.
  auto sender = std::make_shared<FeedbackErrorSender>(report, "m", context_);
  std::weak_ptr<BaseFeedbackSender> watched = sender;
  Start(sender);
  ASSERT_EQ(server.WaitForRequests(1).size(), 1u);
  OnCore([&] {
    EXPECT_TRUE(sender->IsBusy());
    sender.reset();
    EXPECT_TRUE(watched.expired());
  });
  EXPECT_TRUE(server.WaitForClosed(1));
  // A reply to the closed connection reaches no handler.
  server.Answer(0, Reply(200));
  SyncWithMessageThread();
  OnCore([&] { EXPECT_TRUE(report->errors.empty()); });
}

TEST_F(FeedbackSenderTest, TheReportGoneTheSendersTellNobodyAndThePingLeavesOutTheProgress) {
  HeldServer server{std::string()};
  std::weak_ptr<RecordingReport> gone;
  std::shared_ptr<PingFeedbackSender> ping;
  std::shared_ptr<FeedbackErrorSender> error;
  OnCore([&] {
    auto report = std::make_shared<RecordingReport>(server.url("/f?reportid=10"));
    report->percent = 77;
    gone = report;
    ping = Make<PingFeedbackSender>(report, server.url("/ping"), "t", context_);
    error = Make<FeedbackErrorSender>(report, "m", context_);
    ping->Start();
    error->Start();
  });
  ASSERT_EQ(server.WaitForRequests(2).size(), 2u);
  // The report went while both requests were in flight.
  OnCore([&] { EXPECT_TRUE(gone.expired()); });
  server.Answer(0, Reply(200));
  server.Answer(1, Reply(200));
  EXPECT_TRUE(WaitOnCore([&] { return !ping->IsBusy() && !error->IsBusy(); }));
  // A ping sent after the report went has no progress to give.
  OnCore([&] {
    ping->ResetAttempts();
    ping->Start();
  });
  const std::vector<HeldServer::Request> requests = server.WaitForRequests(3);
  ASSERT_EQ(requests.size(), 3u);
  std::vector<std::string> targets;
  for (const HeldServer::Request& request : requests) targets.push_back(TargetOf(request.head));
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "/ping?token=t&progress=77"), 1);
  EXPECT_EQ(targets.back(), "/ping?token=t");
  server.Answer(2, Reply(200));
  EXPECT_TRUE(WaitOnCore([&] { return !ping->IsBusy(); }));
}

TEST_F(FeedbackSenderTest, ThePingIsBusyWhileInFlightTellsNoReportAndStartsAfreshAfterAReset) {
  HeldServer server([](size_t n) { return n < 4 ? Reply(500) : std::string(); });
  auto report = NewReport(server.url("/unused"));
  report->percent = 3;
  auto ping = Make<PingFeedbackSender>(report, server.url("/ping"), "tok", context_);
  Start(ping);
  // Four failures, then the sender rests with no attempt left.
  EXPECT_TRUE(WaitOnCore([&] { return !ping->IsBusy() && ping->attempts_left() == 0; }));
  EXPECT_EQ(server.WaitForRequests(4).size(), 4u);
  report->percent = 50;
  OnCore([&] {
    ping->ResetAttempts();
    EXPECT_EQ(ping->attempts_left(), 4);
    ping->Start();
    EXPECT_TRUE(ping->IsBusy());
  });
  const std::vector<HeldServer::Request> requests = server.WaitForRequests(5);
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(TargetOf(requests[4].head), "/ping?token=tok&progress=50");
  EXPECT_TRUE(Busy(ping));
  server.Answer(4, Reply(302));
  EXPECT_TRUE(WaitOnCore([&] { return !ping->IsBusy(); }));
  OnCore([&] { EXPECT_TRUE(report->errors.empty()); });
}

TEST_F(FeedbackSenderTest, WhileTheConnectionPoolIsDisabledNothingIsSentOrReported) {
  HeldServer server(Reply(200));
  auto report = NewReport(server.url("/f?reportid=11"));
  auto sender = Make<FeedbackErrorSender>(report, "m", context_);
  ConnectionPool::Instance().SetEnabled(false);
  OnCore([&] {
    sender->Start();
    EXPECT_FALSE(sender->IsBusy());
  });
  ConnectionPool::Instance().SetEnabled(true);
  SyncWithMessageThread();
  OnCore([&] { EXPECT_TRUE(report->errors.empty()); });
  EXPECT_EQ(server.WaitForRequests(0).size(), 0u);
}

TEST_F(FeedbackSenderTest, TheTokenNeverReachesTheLog) {
  ScopedLogMask mask(0xFFFFFFFF);
  CaptureLog log;
  // One failure each, so the failure lines are written too.
  HeldServer server([](size_t n) { return Reply(n % 2 == 0 ? 500 : 200); });
  const std::string path = WriteFile("logs.zip", "z");
  auto report = NewReport(server.url("/f?reportid=12&token=QueryS3cret%3D"));
  auto ping = Make<PingFeedbackSender>(report, server.url("/ping"), "PingS3cret=", context_);
  Start(MakeFile(report, path, false));
  EXPECT_EQ(WaitForErrors(report, 1), std::vector<int>{0});
  Start(ping);
  EXPECT_EQ(server.WaitForRequests(4).size(), 4u);
  EXPECT_TRUE(WaitOnCore([&] { return !ping->IsBusy(); }));
  // The wire carried them.
  EXPECT_NE(server.WaitForRequests(4)[3].head.find("token=PingS3cret%3D"), std::string::npos);
  EXPECT_TRUE(log.Contains("FEEDBACK: failure - error: 500"));
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("S3cret"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace zuza
