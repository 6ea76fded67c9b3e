// The management console's uploads against loopback servers: the log
// upload with its crash dumps and its progress ping every 10 seconds of a
// fake clock, the events-log upload's choice of logs by its rules, its size
// estimate and its error request when nothing is found, the token in every
// request (and never in the log), and cancelling events-log uploads by
// token.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "events_archive/transfer_events_archive_controller.h"
#include "feedback/agent_events_logs_feedback.h"
#include "feedback/agent_logs_feedback.h"
#include "feedback/vavo_feedback.h"
#include "platform/clock_cache.h"
#include "report_fixture.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"

namespace zuza::feedback_test {
namespace {

constexpr char kToken[] = "a=b+c/d";
constexpr char kEncodedToken[] = "a%3Db%2Bc%2Fd";

// A fixed present for the events-log choices: 2023-11-14 22:13:20 UTC, in
// hour 22 of its day.
constexpr int64_t kWallNow = 1700000000;
constexpr int64_t kToday = 1699920000;
constexpr int64_t kThisHour = 1699999200;

class AgentFeedbackTest : public ReportTest {
 protected:
  std::shared_ptr<AgentEventsLogsFeedback> MakeEvents(const std::string& url, const std::string& token,
                                                      const std::vector<std::string>& ids, const BencodedDict* rules,
                                                      bool estimate) {
    std::shared_ptr<AgentEventsLogsFeedback> report;
    AgentEventsSource source;
    source.find_events_log = [this](const std::string& id) -> std::optional<std::string> {
      const auto found = live_logs_.find(id);
      if (found == live_logs_.end()) return std::nullopt;
      return found->second;
    };
    source.archive = archive_;
    OnCore([&] { report = controller_->MakeAgentEventsLogsFeedback(url, token, ids, rules, estimate, source); });
    return report;
  }

  // The archive of finished hours, ready, with the index given.
  void UseArchive(EventLogIndex index) {
    archive_ = std::make_shared<TransferEventsArchiveController>(disk_io_, SettingsView(g_main_settings));
    OnCore([&] { archive_->OnScanDone(std::move(index)); });
  }

  template <class T>
  void Release(std::shared_ptr<T>& report) {
    OnCore([&] { report.reset(); });
  }

  std::map<std::string, std::string> live_logs_;
  std::shared_ptr<TransferEventsArchiveController> archive_;
};

TEST_F(AgentFeedbackTest, TheLogUploadCarriesTheLogsAndTheDumpsOfItsRangeZippedBesideThem) {
  UseLogger();
  HeldServer server(StatusReply(200));
  const std::string dump = dir_.WriteFile("storage/crash.dmp", "dump bytes");
  const std::string old_dump = dir_.WriteFile("storage/old.dmp", "old");
  const timespec old_times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, old_dump.c_str(), old_times, 0), 0);
  ScopedLogMask mask(~0u);
  CaptureLog log;

  std::shared_ptr<AgentLogsFeedback> report;
  OnCore([&] {
    report = controller_->MakeAgentLogsFeedback(server.url("/upload"), "", kToken, false,
                                                GetWallClockSeconds() - 3600, 0, true);
  });
  EXPECT_EQ(WaitFinished(report), FeedbackState::kDone);
  const auto requests = server.WaitForRequests(2);
  ASSERT_EQ(requests.size(), 2u);
  const std::string base = "/upload?v=50397186&peerid=" + std::string(kTestPeerId) +
                           "&reportid=" + std::to_string(report->GetId());
  EXPECT_EQ(RequestTarget(requests[0].head).rfind(base + "&last_query=0&total_files=2&type=2&token=" +
                                                      kEncodedToken + "&file_name=vavo.log.",
                                                  0),
            0u)
      << RequestTarget(requests[0].head);
  const std::string target = RequestTarget(requests[1].head);
  EXPECT_EQ(target.rfind(base + "&last_query=1&total_files=2&type=2&token=" + kEncodedToken +
                             "&file_name=crash.dmp.",
                         0),
            0u)
      << target;
  const auto zipped = UnzipEntries(requests[1].body);
  ASSERT_TRUE(zipped.has_value());
  EXPECT_EQ(*zipped, (std::map<std::string, std::string>{{"crash.dmp", "dump bytes"}}));
  // The dumps stay, their archives go.
  EXPECT_EQ(DirectoryNames(storage_dir_), (std::vector<std::string>{"crash.dmp", "old.dmp"}));
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    EXPECT_EQ(line.find(kEncodedToken), std::string::npos) << line;
  }
  Release(report);
}

TEST_F(AgentFeedbackTest, ThePingGoesEveryTenSecondsWhileTheUploadRunsOneAtATime) {
  UseLogger();
  // The held requests must outlast the fake clock's steps.
  context_->settings()->SetByIndex<int32_t>(kNetHttpTimeout, 3600);
  HeldServer upload;
  HeldServer ping;
  FakeClock clock;
  RefreshClockCache();
  std::shared_ptr<AgentLogsFeedback> report;
  OnCore([&] {
    report = controller_->MakeAgentLogsFeedback(upload.url("/upload"), ping.url("/ping"), kToken, false, 0, 0, false);
  });
  ASSERT_EQ(upload.WaitForRequests(1).size(), 1u);
  OnCore([&] { EXPECT_EQ(report->GetState(), FeedbackState::kSending); });

  AdvanceClock(clock, 9);
  SyncWithMessageThread();
  EXPECT_EQ(ping.accepted(), 0u) << "not due before 10 s";
  AdvanceClock(clock, 1);
  auto pings = ping.WaitForRequests(1);
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(RequestTarget(pings[0].head), std::string("/ping?token=") + kEncodedToken + "&progress=0");

  // Still in flight at the next tick: nothing more goes.
  AdvanceClock(clock, 10);
  SyncWithMessageThread();
  EXPECT_EQ(ping.WaitForRequests(1).size(), 1u);
  ping.Answer(0, StatusReply(200));
  ASSERT_TRUE(ping.WaitForClosed(1));
  AdvanceClock(clock, 10);
  pings = ping.WaitForRequests(2);
  ASSERT_EQ(pings.size(), 2u);
  ping.Answer(1, StatusReply(500));
  // A failed ping is tried again, and reported to nobody.
  pings = ping.WaitForRequests(3);
  ASSERT_EQ(pings.size(), 3u);
  ping.Answer(2, StatusReply(200));
  ASSERT_TRUE(ping.WaitForClosed(3));

  upload.Answer(0, StatusReply(200));
  EXPECT_EQ(WaitFinished(report), FeedbackState::kDone);
  OnCore([&] { EXPECT_TRUE(report->IsPinging()); });
  // The first tick after the end stops the pings for good.
  AdvanceClock(clock, 10);
  OnCore([&] { EXPECT_FALSE(report->IsPinging()); });
  AdvanceClock(clock, 10);
  SyncWithMessageThread();
  EXPECT_EQ(ping.WaitForRequests(3).size(), 3u);
  Release(report);
}

TEST_F(AgentFeedbackTest, AnEventsUploadThatFindsNothingSendsTheErrorRequestAndFails) {
  HeldServer server(StatusReply(200));
  UseArchive({});
  ScopedLogMask mask(kLogFeedback);
  CaptureLog log;
  live_logs_["F1"] = dir_.Path("gone.log");
  auto report = MakeEvents(server.url("/events"), kToken, {"F1", "F2"}, nullptr, false);
  EXPECT_EQ(WaitFinished(report), FeedbackState::kFailed);
  const auto requests = server.WaitForRequests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(RequestTarget(requests[0].head), "/events?v=50397186&peerid=" + std::string(kTestPeerId) + "&reportid=" +
                                                 std::to_string(report->GetId()) +
                                                 "&last_query=1&total_files=1&type=3&token=" + kEncodedToken +
                                                 "&error=1");
  EXPECT_EQ(RequestHeader(requests[0].head, "Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"msg":"Files not found"})");
  EXPECT_TRUE(log.ContainsInOrder({"FEEDBACK: Events log not found: " + dir_.Path("gone.log"),
                                   "FEEDBACK: Failed to send events logs"}));
  Release(report);

  // No folder asked for: nothing to send, and done.
  auto empty = MakeEvents(server.url("/events"), kToken, {}, nullptr, false);
  EXPECT_EQ(WaitFinished(empty), FeedbackState::kDone);
  SyncWithMessageThread();
  EXPECT_EQ(server.WaitForRequests(1).size(), 1u);
  const auto finished = FinishNotifications();
  for (const auto& [id, state] : finished) EXPECT_NE(id, empty->GetId()) << "nothing sent, nothing to tell";
  Release(empty);
}

TEST_F(AgentFeedbackTest, TheEventsUploadSendsTheLiveLogZippedThenTheArchivesOrTheirEstimate) {
  const std::string live = dir_.WriteFile("job.log", std::string(1005, 'e'));
  dir_.MakeDirs("events");
  const std::string first = dir_.WriteFile("events/a.zip", std::string(300, 'a'));
  const std::string second = dir_.WriteFile("events/b.zip", std::string(200, 'b'));
  UseArchive({{"F1", {{kThisHour - 7200, {first}}, {kThisHour - 3600, {second}}}}});
  live_logs_["F1"] = live;

  {
    HeldServer server(StatusReply(200));
    auto report = MakeEvents(server.url("/events"), kToken, {"F1"}, nullptr, false);
    EXPECT_EQ(WaitFinished(report), FeedbackState::kDone);
    const auto requests = server.WaitForRequests(3);
    ASSERT_EQ(requests.size(), 3u);
    const std::string zipped_name = QueryValue(RequestTarget(requests[0].head), "file_name").value_or("");
    EXPECT_EQ(zipped_name.rfind("job.log.", 0), 0u) << zipped_name;
    EXPECT_EQ(zipped_name.size() - zipped_name.rfind(".part.zip"), 9u) << zipped_name;
    const auto entries = UnzipEntries(requests[0].body);
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ(*entries, (std::map<std::string, std::string>{{"job.log", std::string(1005, 'e')}}));
    EXPECT_EQ(QueryValue(RequestTarget(requests[1].head), "file_name"), "a.zip");
    EXPECT_EQ(requests[1].body, std::string(300, 'a'));
    EXPECT_EQ(QueryValue(RequestTarget(requests[2].head), "file_name"), "b.zip");
    EXPECT_EQ(QueryValue(RequestTarget(requests[2].head), "last_query"), "1");
    Release(report);
    EXPECT_TRUE(IsRegularFile(first.c_str()));
    EXPECT_TRUE(IsRegularFile(live.c_str()));
    EXPECT_EQ(DirectoryNames(temp_dir_), std::vector<std::string>{});
  }
  {
    HeldServer server(StatusReply(200));
    auto report = MakeEvents(server.url("/events"), kToken, {"F1"}, nullptr, true);
    EXPECT_EQ(WaitFinished(report), FeedbackState::kDone);
    const auto requests = server.WaitForRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    // The live log at a tenth of its size, the archives whole.
    EXPECT_EQ(RequestTarget(requests[0].head), "/events?v=50397186&peerid=" + std::string(kTestPeerId) +
                                                   "&reportid=" + std::to_string(report->GetId()) +
                                                   "&last_query=1&total_files=1&type=3&token=" + kEncodedToken +
                                                   "&size=600");
    EXPECT_EQ(requests[0].body, "");
    SyncWithMessageThread();
    EXPECT_EQ(server.WaitForRequests(1).size(), 1u);
    Release(report);
  }
}

BencodedDict Rules(const std::vector<std::pair<int64_t, int64_t>>& ranges,
                   const std::vector<std::pair<int64_t, int64_t>>& masks) {
  BencodedDict rules;
  if (!ranges.empty()) {
    BencodedList* list = rules.AddList("ranges");
    for (const auto& [start, end] : ranges) {
      BencodedDict* element = list->AddDict();
      if (start != -1) element->SetInt64("start", start);
      if (end != -1) element->SetInt64("end", end);
    }
  }
  if (!masks.empty()) {
    BencodedList* list = rules.AddList("masks");
    for (const auto& [day, mask] : masks) {
      BencodedDict* element = list->AddDict();
      element->SetInt64("day", day);
      element->SetInt("mask", static_cast<int32_t>(mask));
    }
  }
  return rules;
}

TEST_F(AgentFeedbackTest, TheRulesChooseTheArchivedHoursAndWhetherTheLiveLogGoes) {
  const std::string early = "/events/early.zip";   // 01:00 today
  const std::string hour21 = "/events/h21.zip";    // 21:00 today
  const std::string yesterday = "/events/y.zip";   // 21:00 yesterday
  UseArchive({{"F1", {{kToday - 3 * 3600, {yesterday}}, {kToday + 3600, {early}}, {kToday + 21 * 3600, {hour21}}}}});
  live_logs_["F1"] = "/jobs/F1.log";
  HeldServer server(StatusReply(200));
  FakeClock clock(1000000000000ull, kWallNow);
  RefreshClockCache();

  struct Case {
    const char* name;
    BencodedDict rules;
    bool has_rules;
    std::vector<std::string> ids;
    std::deque<std::string> archived;
    std::deque<std::string> live;
  };
  const uint32_t bit22 = 1u << 22;
  const std::vector<Case> cases = {
      {"no rules: every archive and the live log", {}, false, {"F1"}, {yesterday, early, hour21}, {"/jobs/F1.log"}},
      {"a range over the present", Rules({{kToday, kWallNow + 10}}, {}), true, {"F1"}, {early, hour21},
       {"/jobs/F1.log"}},
      {"a range in the past", Rules({{kToday + 3600, kToday + 7200}}, {}), true, {"F1"}, {early}, {}},
      {"ranges with a time missing or 0 are ignored, so are all rules",
       Rules({{0, kWallNow}, {kToday, -1}, {-1, kWallNow}}, {}), true, {"F1"}, {yesterday, early, hour21},
       {"/jobs/F1.log"}},
      {"a mask of today with this hour's bit", Rules({}, {{kToday, (1u << 21) | bit22}}), true, {"F1"}, {hour21},
       {"/jobs/F1.log"}},
      {"the same mask a second into the day: the hours, not the live log", Rules({}, {{kToday + 1, bit22 | 2}}),
       true, {"F1"}, {early}, {}},
      {"a mask of yesterday", Rules({}, {{kToday - 86400, 1u << 21}}), true, {"F1"}, {yesterday}, {}},
      {"each matching rule lists again", Rules({{kToday, kWallNow}}, {{kToday, bit22}}), true, {"F1"},
       {early, hour21}, {"/jobs/F1.log", "/jobs/F1.log"}},
      {"a job the agent does not know: its archives only", {}, false, {"F9"}, {}, {}},
  };
  for (const Case& c : cases) {
    auto report = MakeEvents(server.url("/events"), kToken, c.ids, c.has_rules ? &c.rules : nullptr, false);
    OnCore([&] {
      EXPECT_EQ(report->GetArchivedLogs(), c.archived) << c.name;
      EXPECT_EQ(report->GetLiveLogs(), c.live) << c.name;
    });
    // The chosen files do not exist: the report ends with its error request.
    WaitFinished(report);
    Release(report);
  }
}

TEST_F(AgentFeedbackTest, CancellingEventsUploadsByTokenLeavesTheOthers) {
  HeldServer server;
  ScopedUpdateServer update(server.url(""));
  UseArchive({});
  std::shared_ptr<VavoFeedback> user;
  OnCore([&] { user = controller_->MakeVavoFeedback("a@example.com", "i", "t", false, false, {}); });
  std::shared_ptr<AgentLogsFeedback> logs;
  OnCore([&] { logs = controller_->MakeAgentLogsFeedback(server.url("/logs"), "", "A", false, 0, 0, false); });
  auto a = MakeEvents(server.url("/events"), "A", {"F1"}, nullptr, false);
  auto a2 = MakeEvents(server.url("/events"), "A", {"F2"}, nullptr, false);
  auto b = MakeEvents(server.url("/events"), "B", {"F1"}, nullptr, false);
  auto prefix = MakeEvents(server.url("/events"), "AB", {"F1"}, nullptr, false);
  // Every one has its first request held at the server (the log upload has
  // nothing: it is done).
  ASSERT_EQ(server.WaitForRequests(5).size(), 5u);
  OnCore([&] {
    controller_->CancelEventsLogsUploads("A");
    EXPECT_TRUE(a->IsCancelled());
    EXPECT_TRUE(a2->IsCancelled());
    EXPECT_FALSE(b->IsCancelled());
    EXPECT_FALSE(prefix->IsCancelled());
    EXPECT_FALSE(user->IsCancelled());
    controller_->CancelEventsLogsUploads("");
    EXPECT_TRUE(b->IsCancelled());
    EXPECT_TRUE(prefix->IsCancelled());
    EXPECT_FALSE(user->IsCancelled());
    EXPECT_FALSE(logs->IsCancelled());
    EXPECT_EQ(controller_->GetActiveFeedback(), user);
    user.reset();
    logs.reset();
    a.reset();
    a2.reset();
    b.reset();
    prefix.reset();
  });
}

}  // namespace
}  // namespace zuza::feedback_test
