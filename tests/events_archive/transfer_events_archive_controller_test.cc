#include "events_archive/transfer_events_archive_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "diskio/disk_io.h"
#include "files/file_ops.h"
#include "files/path_lookup.h"
#include "platform/clock_cache.h"
#include "platform/time_text.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/registered_settings.h"
#include "support/temp_dir.h"

namespace zuza {
namespace {

using Paths = std::vector<std::string>;

constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;
constexpr int64_t kLimitDays = 30;
// How old an archive may get: kLimitDays days and one hour.
constexpr int64_t kKeptFor = kLimitDays * kDay + kHour;

std::string EventsLogName(const std::string& id, int64_t time, const std::string& tail = ".txt.1.zip") {
  return "events_log_" + id + "_" + std::to_string(time) + tail;
}

std::string LegacyLogName(const std::string& id, int64_t time) {
  return "transfer_job_log_" + id + ".txt." + std::to_string(time) + ".zip";
}

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A controller over a storage folder of its own, on a disk I/O service whose
// core completion queue the test drains itself, under a fake clock.
class EventsArchiveTest : public ::testing::Test {
 protected:
  EventsArchiveTest() {
    RefreshClockCache();
    SetStoragePath(storage_.path());
    main_settings_.history_time_limit.store(kLimitDays);
    queue_ = disk_io_->RegisterCompletionQueue([this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++arrived_;
      job_done_.notify_all();
    });
    disk_io_->SetCoreQueueId(queue_);
  }

  ~EventsArchiveTest() override {
    disk_io_->UnregisterCompletionQueue(queue_);
    SetStoragePath(saved_storage_);
  }

  // Waits until `count` more jobs have run and completes them here, as the
  // core message thread would.
  void CompleteJobs(int count) {
    expected_ += count;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ASSERT_TRUE(job_done_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_ >= expected_; }));
    }
    disk_io_->ProcessCompletions(queue_);
  }

  void Scan() {
    controller_->StartScan();
    CompleteJobs(1);
    ASSERT_TRUE(controller_->IsReady());
  }

  void AdvanceSeconds(int64_t seconds) {
    clock_.AdvanceSeconds(static_cast<uint64_t>(seconds));
    RefreshClockCache();
  }

  // The file at relative (parents made) under the storage folder's "events".
  std::string WriteEventsFile(const std::string& relative, const std::string& contents = "zip") {
    const std::string in_storage = "events/" + relative;
    storage_.MakeDirs(in_storage.substr(0, in_storage.rfind('/')));
    return storage_.WriteFile(in_storage, contents);
  }

  // Where the scan reports a file of the events directory.
  std::string Indexed(const std::string& relative) const {
    return TransferEventsArchiveController::GetEventsDirectory() + "/" + relative;
  }

  FakeClock clock_;
  const int64_t now_ = 1700000000;  // the fake wall clock
  TempDir storage_;
  const std::string saved_storage_ = GetStoragePath();
  // The controller's own record: the process's is never read.
  MainSettings main_settings_;
  const std::shared_ptr<DiskIO> disk_io_ =
      std::make_shared<DiskIO>(RegisteredSettings(), SettingsView(main_settings_));
  std::shared_ptr<TransferEventsArchiveController> controller_ =
      std::make_shared<TransferEventsArchiveController>(disk_io_, SettingsView(main_settings_));

 private:
  uint32_t queue_ = 0;
  std::mutex mutex_;
  std::condition_variable job_done_;
  int arrived_ = 0;  // guarded by mutex_
  int expected_ = 0;
};

TEST_F(EventsArchiveTest, TheScanIndexesArchivesOfSubdirectoriesByTransferAndHour) {
  const int64_t hour = FloorToHour(now_ - 5 * kHour);
  const int64_t oldest_kept = now_ - kKeptFor + 1;
  const int64_t future = now_ + 10 * kDay;
  WriteEventsFile("a/" + EventsLogName("ab12", hour + 17));
  WriteEventsFile("a/" + EventsLogName("ab12", hour, "_b.zip"));
  WriteEventsFile("b/" + EventsLogName("ab12", hour + kHour - 1));
  WriteEventsFile("a/" + EventsLogName("ab12", oldest_kept));
  WriteEventsFile("b/" + EventsLogName("ab12", future));
  WriteEventsFile("b/" + EventsLogName("cd34", hour));
  WriteEventsFile("legacy script logs/" + LegacyLogName("ab12", hour + 60));
  WriteEventsFile("legacy script logs/" + EventsLogName("ab12", hour + 120));
  Scan();

  EXPECT_EQ(controller_->GetAllArchives("ab12"),
            (Paths{Indexed("a/" + EventsLogName("ab12", oldest_kept)),
                   Indexed("a/" + EventsLogName("ab12", hour, "_b.zip")),
                   Indexed("a/" + EventsLogName("ab12", hour + 17)),
                   Indexed("b/" + EventsLogName("ab12", hour + kHour - 1)),
                   Indexed("legacy script logs/" + EventsLogName("ab12", hour + 120)),
                   Indexed("legacy script logs/" + LegacyLogName("ab12", hour + 60)),
                   Indexed("b/" + EventsLogName("ab12", future))}))
      << "hours ascending (each name's time rounded down to its hour), paths bytewise within an hour";
  EXPECT_EQ(controller_->GetAllArchives("cd34"), Paths{Indexed("b/" + EventsLogName("cd34", hour))});
  EXPECT_TRUE(controller_->GetAllArchives("ef56").empty());
}

TEST_F(EventsArchiveTest, TheScanDeletesExpiredArchivesOnlyWhereItLooks) {
  const int64_t expired = now_ - kKeptFor;
  const int64_t fresh = now_ - kHour;
  const std::string outside = storage_.MakeDirs("outside");
  storage_.WriteFile("outside/" + EventsLogName("ab12", expired), "zip");
  storage_.WriteFile("outside/" + EventsLogName("ab12", fresh), "zip");
  storage_.MakeDirs("events");
  storage_.Symlink("events/linked", outside);
  const std::string deleted[] = {
      WriteEventsFile("a/" + EventsLogName("ab12", expired)),
      WriteEventsFile("legacy script logs/" + LegacyLogName("ab12", expired)),
  };
  // Neither deleted nor indexed, however old.
  const std::string untouched[] = {
      WriteEventsFile("a/" + EventsLogName("ab-12", expired, ".zip")),
      WriteEventsFile("a/" + EventsLogName("ab-12", fresh, ".zip")),
      WriteEventsFile(EventsLogName("ab12", expired)),
      WriteEventsFile(EventsLogName("ab12", fresh)),
      WriteEventsFile("a/" + LegacyLogName("ab12", expired)),
      WriteEventsFile("a/" + LegacyLogName("ab12", fresh)),
      WriteEventsFile("a/" + EventsLogName("ab12", expired, ".txt")),
      storage_.Path("outside/" + EventsLogName("ab12", expired)),
      storage_.Path("outside/" + EventsLogName("ab12", fresh)),
  };
  Scan();

  for (const std::string& path : deleted) EXPECT_FALSE(IsRegularFile(path.c_str())) << path;
  for (const std::string& path : untouched) EXPECT_TRUE(IsRegularFile(path.c_str())) << path;
  EXPECT_TRUE(controller_->GetAllArchives("ab12").empty());
}

TEST_F(EventsArchiveTest, AnEventsDirectoryThatCannotBeListedGivesAnEmptyIndex) {
  struct Case {
    const char* what;
    std::string storage;
  } const cases[] = {
      {"no events directory", storage_.path()},
      {"no storage folder", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetStoragePath(c.storage);
    controller_ = std::make_shared<TransferEventsArchiveController>(disk_io_, SettingsView(main_settings_));
    Scan();
    EXPECT_TRUE(controller_->GetAllArchives("ab12").empty());
  }
}

TEST_F(EventsArchiveTest, AScanThatOutlivesItsControllerDropsItsIndex) {
  WriteEventsFile("a/" + EventsLogName("ab12", now_));
  controller_->StartScan();
  std::weak_ptr<TransferEventsArchiveController> gone = controller_;
  controller_.reset();
  CompleteJobs(1);
  EXPECT_TRUE(gone.expired());
}

TEST_F(EventsArchiveTest, WaitingRequestsAreAnsweredAtTheScanInIdOrder) {
  std::vector<std::string> calls;
  auto replaced = std::make_shared<int>(0);
  controller_->WhenReady("b", [&calls, replaced] { calls.push_back("b first"); });
  controller_->WhenReady("b", [&] { calls.push_back("b"); });
  EXPECT_EQ(replaced.use_count(), 1) << "the replaced callback is released";
  controller_->WhenReady("c", [&] { calls.push_back("c"); });
  controller_->WhenReady("a", [&] {
    calls.push_back("a");
    controller_->Forget("");  // a callback may drop the others: they are answered all the same
  });
  controller_->WhenReady("B", [&] { calls.push_back("B"); });
  {
    CaptureLog log;
    controller_->WhenReady("", [&] { calls.push_back("no id"); });
    EXPECT_TRUE(log.Contains("assert failed")) << "reported, and kept all the same";
  }
  controller_->Forget("c");
  controller_->Forget("x");
  EXPECT_FALSE(controller_->IsReady());
  EXPECT_TRUE(calls.empty());

  Scan();
  EXPECT_EQ(calls, (std::vector<std::string>{"no id", "B", "a", "b"}));

  calls.clear();
  controller_->WhenReady("d", [&] { calls.push_back("d"); });
  EXPECT_EQ(calls, std::vector<std::string>{"d"}) << "once ready, at once";
}

TEST_F(EventsArchiveTest, ForgetWithAnEmptyIdDropsEveryWaitingRequest) {
  int calls = 0;
  controller_->WhenReady("a", [&] { ++calls; });
  controller_->WhenReady("b", [&] { ++calls; });
  controller_->Forget("");
  Scan();
  EXPECT_EQ(calls, 0);
}

TEST_F(EventsArchiveTest, ArchivesAddedBeforeTheScanJoinTheIndexWhenItReports) {
  const int64_t hour = FloorToHour(now_);
  const std::string scanned = WriteEventsFile("a/" + EventsLogName("ab12", hour));
  const std::string early = Indexed("b/" + EventsLogName("ab12", hour - kHour));
  controller_->AddArchive("ab12", early);
  controller_->AddArchive("ab12", early);
  controller_->AddArchive("ab12", scanned);
  EXPECT_FALSE(controller_->IsReady());
  Scan();
  const std::string late = Indexed("b/" + EventsLogName("ab12", hour, "_x.zip"));
  controller_->AddArchive("ab12", late);

  EXPECT_EQ(controller_->GetAllArchives("ab12"), (Paths{early, scanned, late}))
      << "one entry per path, queued or not";
}

TEST_F(EventsArchiveTest, ArchivesWithoutTransferIdPathOrTimeAreRefused) {
  Scan();
  struct Case {
    const char* what;
    std::string id;
    std::string path;
  } const cases[] = {
      {"no transfer id", "", Indexed("a/" + EventsLogName("ab12", now_))},
      {"no path", "ab12", ""},
      {"no time in the name", "ab12", Indexed("a/events_log_ab12_x.zip")},
      {"time 0", "ab12", Indexed("a/" + EventsLogName("ab12", 0))},
      {"a time only in the directory", "ab12", Indexed(EventsLogName("ab12", now_) + "/archive.zip")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureLog log;
    controller_->AddArchive(c.id, c.path);
    EXPECT_TRUE(log.Contains("assert failed"));
    EXPECT_TRUE(controller_->GetAllArchives("ab12").empty());
  }
}

// A ready controller holding archives of one transfer at chosen hours of one
// day (and the next day's first hour), two paths in the second hour.
class ArchiveQueryTest : public EventsArchiveTest {
 protected:
  void SetUp() override {
    Scan();
    for (int64_t hour : {day_, day_ + kHour, day_ + 23 * kHour, day_ + kDay}) {
      controller_->AddArchive("ab12", At(hour));
    }
    controller_->AddArchive("ab12", At(day_ + kHour, "_a.zip"));
  }

  std::string At(int64_t hour, const std::string& tail = ".zip") const {
    return "/archives/" + EventsLogName("ab12", hour, tail);
  }

  const int64_t day_ = FloorToDay(now_);
};

TEST_F(ArchiveQueryTest, HoursOfADayAreChosenByTheLowTwentyFourBitsOfTheMask) {
  struct Case {
    const char* what;
    uint32_t mask;
    Paths expected;
  } const cases[] = {
      {"bit 0: the day's first hour", 1, {At(day_)}},
      {"bit 1", 2, {At(day_ + kHour), At(day_ + kHour, "_a.zip")}},
      {"bit 23: the day's last hour", 1u << 23, {At(day_ + 23 * kHour)}},
      {"bit 24 and above select nothing", 0xFF000000u, {}},
      {"every bit",
       0xFFFFFFFFu,
       {At(day_), At(day_ + kHour), At(day_ + kHour, "_a.zip"), At(day_ + 23 * kHour)}},
      {"hours without archives", 0x4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(controller_->GetArchivesForHours("ab12", day_ + 12345, c.mask), c.expected);
  }
  EXPECT_EQ(controller_->GetArchivesForHours("ab12", day_ + kDay, 1), Paths{At(day_ + kDay)});
}

TEST_F(ArchiveQueryTest, ARangeStartsAtTheHourOfItsStartAndEndsAtItsEnd) {
  struct Case {
    const char* what;
    int64_t from;
    int64_t to;
    Paths expected;
  } const cases[] = {
      {"from in the middle of an hour",
       day_ + kHour + 1800,
       day_ + 23 * kHour,
       {At(day_ + kHour), At(day_ + kHour, "_a.zip"), At(day_ + 23 * kHour)}},
      {"to just before an hour", day_, day_ + 23 * kHour - 1, {At(day_), At(day_ + kHour), At(day_ + kHour, "_a.zip")}},
      {"one instant", day_ + kDay, day_ + kDay, {At(day_ + kDay)}},
      {"nothing in between", day_ + 2 * kHour, day_ + 22 * kHour, {}},
      {"everything", 1, std::numeric_limits<int64_t>::max(),
       {At(day_), At(day_ + kHour), At(day_ + kHour, "_a.zip"), At(day_ + 23 * kHour), At(day_ + kDay)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(controller_->GetArchivesInRange("ab12", c.from, c.to), c.expected);
  }
}

TEST_F(ArchiveQueryTest, QueriesWithWrongArgumentsAreReportedAndAnswerNothing) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* what;
    std::function<Paths()> query;
    bool reported;
  } const cases[] = {
      {"range from 0", [&] { return controller_->GetArchivesInRange("ab12", 0, day_); }, true},
      {"range to 0", [&] { return controller_->GetArchivesInRange("ab12", -day_, 0); }, true},
      {"range ending before it starts", [&] { return controller_->GetArchivesInRange("ab12", day_ + 1, day_); }, true},
      {"range of no transfer", [&] { return controller_->GetArchivesInRange("", day_, day_ + kDay); }, true},
      {"range of another transfer", [&] { return controller_->GetArchivesInRange("cd34", day_, day_ + kDay); }, false},
      {"hours of day 0", [&] { return controller_->GetArchivesForHours("ab12", 0, 1); }, true},
      {"hours of mask 0", [&] { return controller_->GetArchivesForHours("ab12", day_, 0); }, true},
      {"hours of no transfer", [&] { return controller_->GetArchivesForHours("", day_, 1); }, true},
      {"hours of the last day there is", [&] { return controller_->GetArchivesForHours("ab12", kMax, 0xFFFFFF); }, false},
      {"all of no transfer", [&] { return controller_->GetAllArchives(""); }, true},
      {"all of another transfer", [&] { return controller_->GetAllArchives("cd34"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureLog log;
    EXPECT_TRUE(c.query().empty());
    EXPECT_EQ(log.Contains("assert failed"), c.reported);
  }
}

TEST_F(EventsArchiveTest, QueriesBeforeTheScanHasReportedAreReportedAndAnswerNothing) {
  controller_->AddArchive("ab12", Indexed("a/" + EventsLogName("ab12", now_)));
  CaptureLog log;
  EXPECT_TRUE(controller_->GetAllArchives("ab12").empty());
  EXPECT_TRUE(controller_->GetArchivesInRange("ab12", 1, now_ + kDay).empty());
  EXPECT_TRUE(controller_->GetArchivesForHours("ab12", now_, 0xFFFFFF).empty());
  size_t reports = 0;
  for (const std::string& line : log.Lines()) reports += line.find("assert failed") != std::string::npos;
  EXPECT_EQ(reports, 3u);
}

TEST_F(EventsArchiveTest, TheDailyCleanUpRunsADayAfterTheScanAndDeletesExpiredHours) {
  // Kept at the scan; expired a day later.
  const int64_t aging = FloorToHour(now_) - kKeptFor + kHour;
  const int64_t fresh = FloorToHour(now_);
  const std::string old_path = WriteEventsFile("a/" + EventsLogName("ab12", aging));
  const std::string other_old_path = WriteEventsFile("b/" + EventsLogName("cd34", aging));
  const std::string fresh_path = WriteEventsFile("a/" + EventsLogName("ab12", fresh));
  controller_->RemoveExpired();  // not ready: nothing
  Scan();
  const Paths all = {Indexed("a/" + EventsLogName("ab12", aging)), Indexed("a/" + EventsLogName("ab12", fresh))};
  ASSERT_EQ(controller_->GetAllArchives("ab12"), all);

  AdvanceSeconds(kDay - 1);
  controller_->RemoveExpired();
  EXPECT_EQ(controller_->GetAllArchives("ab12"), all) << "not before a day has passed";

  AdvanceSeconds(1);
  controller_->RemoveExpired();
  EXPECT_EQ(controller_->GetAllArchives("ab12"), Paths{Indexed("a/" + EventsLogName("ab12", fresh))});
  EXPECT_TRUE(controller_->GetAllArchives("cd34").empty());
  CompleteJobs(1);
  EXPECT_FALSE(IsRegularFile(old_path.c_str()));
  EXPECT_FALSE(IsRegularFile(other_old_path.c_str()));
  EXPECT_TRUE(IsRegularFile(fresh_path.c_str()));

  // The next clean-up is a day further on.
  controller_->AddArchive("ab12", Indexed("c/" + EventsLogName("ab12", aging)));
  AdvanceSeconds(kDay - 1);
  controller_->RemoveExpired();
  EXPECT_EQ(controller_->GetAllArchives("ab12").size(), 2u);
  AdvanceSeconds(1);
  controller_->RemoveExpired();
  CompleteJobs(1);
  EXPECT_EQ(controller_->GetAllArchives("ab12"), Paths{Indexed("a/" + EventsLogName("ab12", fresh))});
}

// The limit is the controller's record's, read at each clean-up: lowered
// after the scan, it expires an archive the process's record would keep.
TEST_F(EventsArchiveTest, TheCleanUpReadsTheLimitOfItsOwnRecordAsItIsThen) {
  const int64_t ten_days_old = FloorToHour(now_) - 10 * kDay;
  const std::string path = WriteEventsFile("a/" + EventsLogName("ab12", ten_days_old));
  Scan();
  ASSERT_EQ(controller_->GetAllArchives("ab12").size(), 1u);

  main_settings_.history_time_limit.store(5);
  const int64_t process_limit = g_main_settings.history_time_limit.exchange(kLimitDays);
  AdvanceSeconds(kDay);
  controller_->RemoveExpired();
  g_main_settings.history_time_limit.store(process_limit);
  EXPECT_TRUE(controller_->GetAllArchives("ab12").empty());
  CompleteJobs(1);
  EXPECT_FALSE(IsRegularFile(path.c_str()));
}

TEST_F(EventsArchiveTest, MigrationMovesQualifyingLegacyLogsIntoTheArchive) {
  const int64_t fresh = now_ - kDay;
  const int64_t expired = now_ - kKeptFor;
  const std::string moved = storage_.WriteFile(LegacyLogName("ab12", fresh), "ab12");
  const std::string taken = LegacyLogName("xy9", fresh);
  const std::string clashing = storage_.WriteFile(taken, "new");
  const std::string stays[] = {
      storage_.WriteFile(LegacyLogName("cd34", expired), "cd34"),
      storage_.WriteFile(EventsLogName("ef56", fresh), "ef56"),
      storage_.WriteFile("transfer_job_log_gh78.txt.x.zip", "gh78"),
      storage_.Symlink(LegacyLogName("ij90", fresh), moved),
  };
  // The events directory and its "legacy script logs" are made for it.
  controller_->StartMigration({{"1", moved}});
  CompleteJobs(1);
  EXPECT_FALSE(IsRegularFile(moved.c_str()));

  std::map<std::string, std::string> logs = {
      {"2", clashing},
      {"3", storage_.Path(LegacyLogName("kl12", fresh))},
  };
  for (size_t i = 0; i < std::size(stays); ++i) logs.emplace("s" + std::to_string(i), stays[i]);
  // A file of the same name already in the archive is not replaced.
  const std::string existing = WriteEventsFile("legacy script logs/" + taken, "old");
  controller_->StartMigration(logs);
  controller_->StartScan();
  CompleteJobs(2);

  EXPECT_EQ(controller_->GetAllArchives("ab12"), Paths{Indexed("legacy script logs/" + LegacyLogName("ab12", fresh))});
  EXPECT_EQ(Contents(existing), "old");
  EXPECT_EQ(Contents(clashing), "new");
  for (const std::string& path : stays) EXPECT_TRUE(IsSymlinkPath(path.c_str()) || IsRegularFile(path.c_str())) << path;
}

}  // namespace
}  // namespace zuza
