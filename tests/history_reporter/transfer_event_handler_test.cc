// A transfer's events log on real disk I/O and a real worker pool, under a
// fake clock: its lines, which events it takes, its hour files, the size
// rotation, the zips of complete files with their announcements, and the
// sweep of older files.

#include "history_reporter/transfer_event_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "diskio/disk_io.h"
#include "files/file_ops.h"
#include "history_reporter/history_event.h"
#include "history_reporter/history_reporter.h"
#include "jobs/worker_pool.h"
#include "platform/clock_cache.h"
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

// 2024-01-01T10:59:59 UTC and the hours around it.
constexpr int64_t k105959 = 1704106799;
constexpr int64_t kHour10 = 1704103200;
constexpr int64_t kHour11 = 1704106800;
constexpr int64_t kHour12 = 1704110400;
constexpr uint64_t kFolder = 7;

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// What unzip printed on its standard output.
std::string Unzip(const std::string& arguments) {
  const std::string command = "unzip " + arguments;
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::shared_ptr<HistoryEvent> Event(int64_t time, int32_t level, std::string text, BencodedDict data = {},
                                    std::string source = "/data/photos", std::string meta = "m1") {
  return std::make_shared<HistoryEvent>(12, time, level, HistoryEvent::kLifeCycle, std::move(text),
                                        std::move(source), data, std::move(meta));
}

class FakeHost : public TransferEventsHost {
 public:
  bool IsShuttingDown() const override { return shutting_down; }
  bool HasTransferWithId(uint64_t folder_id) const override { return transfers.count(folder_id) != 0; }
  bool shutting_down = false;
  std::set<uint64_t> transfers{kFolder};
};

// The core listeners' announcements of zips; touched under the core lock.
class ArchiveRecorder : public VavoCoreListener {
 public:
  void OnTransferEventsLogArchived(std::string_view job_id, std::string_view zip_path) override {
    archived.emplace_back(std::string(job_id), std::string(zip_path));
  }
  std::vector<std::pair<std::string, std::string>> archived;
};

class TransferEventHandlerTest : public ::testing::Test {
 protected:
  TransferEventHandlerTest() : clock_(1000000000000ull, k105959) {
    const char* tz = getenv("TZ");
    if (tz) saved_tz_ = tz;
    had_tz_ = tz != nullptr;
    // Half an hour off UTC: a local time would put the events in other hours.
    setenv("TZ", "XYZ-5:30", 1);
    tzset();
    RefreshClockCache();
    SetLogMaskSource(&log_mask_);
    SetStoragePath(storage_.path());
    main_settings_.history_log_size.store(100);
    disk_queue_ = disk_io_->RegisterCompletionQueue([this] { Wake(); });
    disk_io_->SetCoreQueueId(disk_queue_);
    pool_queue_ = pool_->RegisterCompletionQueue([this] { Wake(); });
    pool_->SetDefaultCompletionQueue(pool_queue_);
    GetCoreListenerList().Add(CoreListenerEntry(&recorder_, "ArchiveRecorder"));
  }

  ~TransferEventHandlerTest() override {
    GetCoreListenerList().Remove(&recorder_);
    handlers_.clear();
    pool_->Stop();
    disk_io_->StopServiceThreads();
    pool_->UnregisterCompletionQueue(pool_queue_);
    disk_io_->UnregisterCompletionQueue(disk_queue_);
    SetStoragePath(saved_storage_);
    SetLogMaskSource(nullptr);
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  void Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++wakes_;
    woken_.notify_all();
  }

  // Completes the finished jobs here, as the core message thread would,
  // until done() holds; false when it does not within 30 s.
  bool Pump(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
      uint64_t seen = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        seen = wakes_;
      }
      {
        CoreLock core;
        pool_->ProcessCompletions(pool_queue_);
        disk_io_->ProcessCompletions(disk_queue_);
        if (done()) return true;
      }
      std::unique_lock<std::mutex> lock(mutex_);
      if (!woken_.wait_until(lock, deadline, [&] { return wakes_ != seen; })) return false;
    }
  }

  bool PumpUntilArchived(size_t count) {
    return Pump([&] { return recorder_.archived.size() >= count; });
  }

  TransferEventHandler& MakeHandler(uint64_t folder_id, const std::string& job_id, const std::string& name) {
    handlers_.push_back(std::make_unique<TransferEventHandler>(&host_, disk_io_, pool_, folder_id,
                                                               SettingsView(main_settings_)));
    TransferEventHandler& handler = *handlers_.back();
    handler.SetFolderName(name);
    handler.SetJobId(job_id);
    return handler;
  }

  // The hour file of a job under a directory of the events root.
  std::string LogFile(const std::string& directory, const std::string& job_id, int64_t hour) const {
    return storage_.Path("events/" + directory + "/events_log_" + job_id + "_" + std::to_string(hour) + ".txt");
  }

  void SetNow(int64_t wall_seconds) {
    clock_.SetWallClockSeconds(wall_seconds);
    RefreshClockCache();
  }

  std::atomic<uint32_t> log_mask_{0xFFFFFFFF};
  FakeClock clock_;
  TempDir storage_;
  const std::string saved_storage_ = GetStoragePath();
  std::string saved_tz_;
  bool had_tz_ = false;
  // The handlers' own record: the process's is never read.
  MainSettings main_settings_;
  std::shared_ptr<TransferSettings> settings_ = RegisteredSettings();
  std::shared_ptr<DiskIO> disk_io_ = std::make_shared<DiskIO>(settings_, SettingsView(main_settings_));
  std::shared_ptr<WorkerPool> pool_ = std::make_shared<WorkerPool>(2);
  uint32_t disk_queue_ = 0;
  uint32_t pool_queue_ = 0;
  std::mutex mutex_;
  std::condition_variable woken_;
  uint64_t wakes_ = 0;
  FakeHost host_;
  ArchiveRecorder recorder_;
  std::vector<std::unique_ptr<TransferEventHandler>> handlers_;
};

TEST_F(TransferEventHandlerTest, LinesCarrySixColumnsAndTheLevelSelectsWhatIsWritten) {
  TransferEventHandler& handler = MakeHandler(kFolder, "J1", "Photos");
  handler.SetLevel(3);
  BencodedDict data;
  data.SetStringObj("access", "RW");
  handler.OnHistoryEvent(Event(k105959, HistoryEvent::kInformation, "Added", data), kFolder);
  handler.OnHistoryEvent(Event(k105959, HistoryEvent::kError, "empty data"), kFolder);
  handler.OnHistoryEvent(Event(k105959, HistoryEvent::kWarning, "a\nforged | line\\r", {}, "App", ""), 0);
  handler.OnHistoryEvent(Event(k105959, HistoryEvent::kTrace, "trace"), kFolder);
  handler.OnHistoryEvent(Event(k105959, HistoryEvent::kFileEvent, "file"), kFolder);
  handler.Flush();
  const std::string path = LogFile("Photos", "J1", kHour10);
  EXPECT_EQ(handler.GetCurrentLogPath(), path);
  const std::string expected =
      "2024-01-01T10:59:59.000 | INF | /data/photos | m1 | Added | {\"access\":\"RW\"}\n"
      "2024-01-01T10:59:59.000 | ERR | /data/photos | m1 | empty data | \n"
      "2024-01-01T10:59:59.000 | WRN | App |  | a\\nforged | line\\\\r | \n";
  ASSERT_TRUE(Pump([&] { return Contents(path) == expected; })) << Contents(path);

  // Level 6 and above let every level through; 0 lets nothing through.
  handler.SetLevel(6);
  handler.OnHistoryEvent(Event(k105959, HistoryEvent::kFileEvent, "file"), kFolder);
  handler.SetLevel(0);
  handler.OnHistoryEvent(Event(k105959, HistoryEvent::kError, "dropped"), kFolder);
  handler.Flush();
  const std::string with_file = expected + "2024-01-01T10:59:59.000 | FEV | /data/photos | m1 | file | \n";
  ASSERT_TRUE(Pump([&] { return Contents(path) == with_file; })) << Contents(path);
  EXPECT_TRUE(recorder_.archived.empty());
}

// A transfer made outside a running daemon has a log that writes nothing:
// no event is queued, no flush or sweep reaches a missing service.
TEST_F(TransferEventHandlerTest, WithoutTheHostOrAServiceTheLogIsClosedButAnswersItsPath) {
  struct Case {
    bool host;
    bool disk_io;
    bool pool;
  };
  for (const Case c : {Case{false, true, true}, Case{true, false, true}, Case{true, true, false}}) {
    TransferEventHandler handler(c.host ? &host_ : nullptr, c.disk_io ? disk_io_ : nullptr,
                                 c.pool ? pool_ : nullptr, kFolder, SettingsView(main_settings_));
    EXPECT_TRUE(handler.IsClosed());
    handler.SetFolderName("Photos");
    handler.SetJobId("J1");
    EXPECT_EQ(handler.GetCurrentLogPath(), LogFile("Photos", "J1", kHour10));
    handler.OnHistoryEvent(Event(k105959, HistoryEvent::kError, "dropped"), kFolder);
    handler.Flush();
    handler.FlushIfIdle();
    handler.ArchiveStaleLogs();
    handler.ArchiveEventsLog();
  }
  EXPECT_FALSE(Exists(storage_.Path("events")));
  EXPECT_TRUE(recorder_.archived.empty());
}

TEST_F(TransferEventHandlerTest, TheReporterDeliversDeviceEventsToEveryOpenLogAndFolderEventsToTheirOwn) {
  HistoryReporter reporter;
  reporter.CloseRegistration();
  TransferEventHandler& first = MakeHandler(kFolder, "J1", "Photos");
  TransferEventHandler& second = MakeHandler(8, "J2", "Music");
  TransferEventHandler& closed = MakeHandler(9, "J3", "Video");
  closed.Close();
  for (TransferEventHandler* handler : {&first, &second, &closed}) {
    ASSERT_TRUE(reporter.AddTransferHandler(handler));
  }
  EXPECT_FALSE(reporter.AddTransferHandler(&first));
  reporter.Report(Event(0, HistoryEvent::kInformation, "device", {}, "App", ""), 0);
  reporter.Report(Event(0, HistoryEvent::kInformation, "seven"), kFolder);
  reporter.Report(Event(0, HistoryEvent::kInformation, "eight"), 8);
  for (TransferEventHandler* handler : {&first, &second, &closed}) handler->Flush();
  const std::string device = "2024-01-01T10:59:59.000 | INF | App |  | device | \n";
  const std::string seven = "2024-01-01T10:59:59.000 | INF | /data/photos | m1 | seven | \n";
  const std::string eight = "2024-01-01T10:59:59.000 | INF | /data/photos | m1 | eight | \n";
  ASSERT_TRUE(Pump([&] {
    return Contents(LogFile("Photos", "J1", kHour10)) == device + seven &&
           Contents(LogFile("Music", "J2", kHour10)) == device + eight;
  }));
  EXPECT_FALSE(Exists(LogFile("Video", "J3", kHour10)));
  for (TransferEventHandler* handler : {&first, &second, &closed}) {
    EXPECT_TRUE(reporter.RemoveTransferHandler(handler));
  }
}

TEST_F(TransferEventHandlerTest, AFinishedHourIsZippedAfterItsWriteAndTheOpenOneAtTheFirstFlushAfterIt) {
  TransferEventHandler& handler = MakeHandler(kFolder, "J1", "Photos");
  handler.OnHistoryEvent(Event(k105959, HistoryEvent::kInformation, "before"), kFolder);
  SetNow(kHour11);
  handler.OnHistoryEvent(Event(kHour11, HistoryEvent::kInformation, "after"), kFolder);
  handler.Flush();

  const std::string ten = LogFile("Photos", "J1", kHour10);
  const std::string eleven = LogFile("Photos", "J1", kHour11);
  const std::string zip = ten + "." + std::to_string(kHour11) + ".zip";
  ASSERT_TRUE(PumpUntilArchived(1));
  ASSERT_EQ(recorder_.archived.size(), 1u);
  EXPECT_EQ(recorder_.archived[0], std::make_pair(std::string("J1"), zip));
  EXPECT_FALSE(Exists(ten));
  const std::string listing = Unzip("-v '" + zip + "'");
  EXPECT_NE(listing.find("Defl:N"), std::string::npos) << listing;
  EXPECT_NE(listing.find("events_log_J1_" + std::to_string(kHour10) + ".txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("1 file"), std::string::npos) << listing;
  EXPECT_EQ(Unzip("-p '" + zip + "'"), "2024-01-01T10:59:59.000 | INF | /data/photos | m1 | before | \n");
  ASSERT_TRUE(Pump([&] { return Contents(eleven) == "2024-01-01T11:00:00.000 | INF | /data/photos | m1 | after | \n"; }));

  // Within its hour, a flush without events leaves the open file alone.
  handler.FlushIfIdle();
  SetNow(kHour12 + 5);
  handler.FlushIfIdle();
  const std::string later_zip = eleven + "." + std::to_string(kHour12 + 5) + ".zip";
  ASSERT_TRUE(PumpUntilArchived(2));
  EXPECT_EQ(recorder_.archived[1], std::make_pair(std::string("J1"), later_zip));
  EXPECT_FALSE(Exists(eleven));
  // The open file is handed over once.
  handler.FlushIfIdle();
  handler.OnHistoryEvent(Event(kHour12 + 5, HistoryEvent::kInformation, "noon"), kFolder);
  handler.FlushIfIdle();
  ASSERT_TRUE(Pump([&] { return Exists(LogFile("Photos", "J1", kHour12)); }));
  EXPECT_EQ(recorder_.archived.size(), 2u);
}

TEST_F(TransferEventHandlerTest, AFileAtTheSizeLimitIsSetAsideAndZippedWhileTheLinesGoOnInANewOne) {
  main_settings_.history_log_size.store(1);
  TransferEventHandler& handler = MakeHandler(kFolder, "J1", "Photos");
  // Two lines pass 1 MiB: five lines set the file aside twice in one second.
  const std::string big(600 * 1024, 'x');
  for (int i = 0; i < 5; ++i) {
    handler.OnHistoryEvent(Event(k105959, HistoryEvent::kInformation, big + std::to_string(i)), kFolder);
  }
  handler.Flush();
  const std::string path = LogFile("Photos", "J1", kHour10);
  const std::string stem = storage_.Path("events/Photos/events_log_J1_" + std::to_string(kHour10) + "_" +
                                         std::to_string(k105959));
  const std::string first = stem + ".txt";
  const std::string second = stem + "_1.txt";
  ASSERT_TRUE(PumpUntilArchived(2));
  std::set<std::pair<std::string, std::string>> archived(recorder_.archived.begin(), recorder_.archived.end());
  const std::string t = "." + std::to_string(k105959) + ".zip";
  EXPECT_EQ(archived, (std::set<std::pair<std::string, std::string>>{{"J1", first + t}, {"J1", second + t}}));
  EXPECT_FALSE(Exists(first));
  EXPECT_FALSE(Exists(second));
  const std::string line = "2024-01-01T10:59:59.000 | INF | /data/photos | m1 | " + big;
  EXPECT_EQ(Unzip("-p '" + first + t + "'"), line + "0 | \n" + line + "1 | \n");
  EXPECT_EQ(Unzip("-p '" + second + t + "'"), line + "2 | \n" + line + "3 | \n");
  EXPECT_EQ(Contents(path), line + "4 | \n");
}

TEST_F(TransferEventHandlerTest, NamesBecomeOneSafePathComponent) {
  struct Case {
    const char* name;
    const char* job;
    const char* directory;
    const char* file_job;
  } const cases[] = {
      {"a/b", "J1", "a_b", "J1"},
      {".", "J1", "_", "J1"},
      {"..", "J1", "__", "J1"},
      {"Photos", "../../x", "Photos", ".._.._x"},
      {"Photos", "..", "Photos", "__"},
  };
  TransferEventHandler& handler = MakeHandler(kFolder, "", "");
  EXPECT_EQ(handler.GetCurrentLogPath(), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + c.job);
    handler.SetFolderName(c.name);
    handler.SetJobId(c.job);
    EXPECT_EQ(handler.GetCurrentLogPath(), LogFile(c.directory, c.file_job, kHour10));
  }
  // A link in the events directory does not lead the log out of it.
  TempDir outside;
  storage_.MakeDirs("events");
  storage_.Symlink("events/Linked", outside.path());
  handler.SetFolderName("Linked");
  EXPECT_EQ(handler.GetCurrentLogPath(), "");
}

TEST_F(TransferEventHandlerTest, EventsWaitForANameWithinABoundAndACloseWritesThemLast) {
  TransferEventHandler& handler = MakeHandler(kFolder, "", "Photos");
  const size_t extra = 3;
  for (size_t i = 0; i < TransferEventHandler::kMaxUnnamedEvents + extra; ++i) {
    handler.OnHistoryEvent(Event(k105959, HistoryEvent::kInformation, std::to_string(i)), kFolder);
  }
  handler.Flush();
  handler.SetJobId("J1");
  handler.Close();
  handler.OnHistoryEvent(Event(k105959, HistoryEvent::kInformation, "after close"), kFolder);
  handler.Flush();
  const std::string path = LogFile("Photos", "J1", kHour10);
  const std::string head = "2024-01-01T10:59:59.000 | INF | /data/photos | m1 | ";
  std::string expected;
  for (size_t i = extra; i < TransferEventHandler::kMaxUnnamedEvents + extra; ++i) {
    expected += head + std::to_string(i) + " | \n";
  }
  ASSERT_TRUE(Pump([&] { return Contents(path) == expected; }));
  // Once shut down, an event under the core lock is written without a flush.
  TransferEventHandler& other = MakeHandler(kFolder, "J2", "Photos");
  host_.shutting_down = true;
  {
    CoreLock lock;
    other.OnHistoryEvent(Event(k105959, HistoryEvent::kError, "last"), 0);
  }
  ASSERT_TRUE(Pump([&] { return Contents(LogFile("Photos", "J2", kHour10)) == "2024-01-01T10:59:59.000 | ERR | "
                                                                               "/data/photos | m1 | last | \n"; }));
}

TEST_F(TransferEventHandlerTest, TheFinalArchiveZipsTheCurrentHourAfterItsWrite) {
  TransferEventHandler& handler = MakeHandler(kFolder, "J1", "Photos");
  // A sweep under way would hold the final archive back: the one of the
  // names (the only job so far) has completed.
  ASSERT_TRUE(Pump([&] {
    std::lock_guard<std::mutex> lock(mutex_);
    return wakes_ >= 1;
  }));
  handler.OnHistoryEvent(Event(k105959, HistoryEvent::kInformation, "done"), kFolder);
  handler.Close();
  handler.ArchiveEventsLog();
  const std::string path = LogFile("Photos", "J1", kHour10);
  ASSERT_TRUE(PumpUntilArchived(1));
  const std::string rotated = storage_.Path("events/Photos/events_log_J1_" + std::to_string(kHour10) + "_" +
                                            std::to_string(k105959) + ".txt");
  const std::string zip = rotated + "." + std::to_string(k105959) + ".zip";
  EXPECT_EQ(recorder_.archived[0], std::make_pair(std::string("J1"), zip));
  EXPECT_EQ(Unzip("-p '" + zip + "'"), "2024-01-01T10:59:59.000 | INF | /data/photos | m1 | done | \n");
  EXPECT_FALSE(Exists(path));
}

TEST_F(TransferEventHandlerTest, ASweepZipsTheJobsOlderFilesOnlyAndIsSilentOnceTheTransferIsGone) {
  const std::string directory = storage_.MakeDirs("events/Photos");
  const std::string current = storage_.WriteFile("events/Photos/events_log_J1_" + std::to_string(kHour10) + ".txt", "now\n");
  const std::string old = storage_.WriteFile("events/Photos/events_log_J1_1704000000.txt", "old\n");
  const std::string rotated = storage_.WriteFile("events/Photos/events_log_J1_1704000000_1704001000.txt", "rot\n");
  const std::string other = storage_.WriteFile("events/Photos/events_log_K9_1704000000.txt", "other\n");
  const std::string longer_id = storage_.WriteFile("events/Photos/events_log_J10_1704000000.txt", "J10\n");
  TransferEventHandler& handler = MakeHandler(kFolder, "J1", "Photos");
  ASSERT_TRUE(PumpUntilArchived(2));
  const std::string now = std::to_string(k105959);
  const std::string old_zip = directory + "/events_log_J1_1704000000_" + now + ".txt." + now + ".zip";
  const std::string rotated_zip = directory + "/events_log_J1_1704000000_1704001000_" + now + ".txt." + now + ".zip";
  std::set<std::pair<std::string, std::string>> archived(recorder_.archived.begin(), recorder_.archived.end());
  EXPECT_EQ(archived, (std::set<std::pair<std::string, std::string>>{{"J1", old_zip}, {"J1", rotated_zip}}));
  EXPECT_EQ(Unzip("-p '" + old_zip + "'"), "old\n");
  EXPECT_EQ(Contents(current), "now\n");
  EXPECT_EQ(Contents(other), "other\n");
  EXPECT_EQ(Contents(longer_id), "J10\n");
  EXPECT_FALSE(Exists(old));
  EXPECT_FALSE(Exists(rotated));

  // Gone from the daemon: a sweep still zips, but says nothing; the writer's
  // zips are still announced.
  host_.transfers.clear();
  recorder_.archived.clear();
  const std::string older = storage_.WriteFile("events/Photos/events_log_J1_1703000000.txt", "older\n");
  handler.SetFolderName("Photos");
  const std::string older_zip = directory + "/events_log_J1_1703000000_" + now + ".txt." + now + ".zip";
  ASSERT_TRUE(Pump([&] { return Exists(older_zip); }));
  handler.OnHistoryEvent(Event(kHour10 - 1, HistoryEvent::kInformation, "nine"), kFolder);
  handler.Flush();
  ASSERT_TRUE(PumpUntilArchived(1));
  EXPECT_EQ(recorder_.archived,
            (std::vector<std::pair<std::string, std::string>>{
                {"J1", LogFile("Photos", "J1", kHour10 - 3600) + "." + now + ".zip"}}));
}

TEST_F(TransferEventHandlerTest, AZipThatCannotBeMadeKeepsThePlainFileAndIsNotAnnounced) {
  CaptureLog log;
  TransferEventHandler& handler = MakeHandler(kFolder, "J1", "Photos");
  const std::string nine = LogFile("Photos", "J1", kHour10 - 3600);
  // Something that is no file already holds the zip's name.
  storage_.MakeDirs("events/Photos/events_log_J1_" + std::to_string(kHour10 - 3600) + ".txt." +
                    std::to_string(k105959) + ".zip");
  handler.OnHistoryEvent(Event(kHour10 - 1, HistoryEvent::kInformation, "nine"), kFolder);
  handler.Flush();
  ASSERT_TRUE(Pump([&] { return log.Contains("TransferEventHandler: Archiving \"" + nine + "\""); }));
  // One service thread runs the archives in turn: once the next is
  // announced, the first has completed.
  handler.OnHistoryEvent(Event(kHour10 - 3601, HistoryEvent::kInformation, "eight"), kFolder);
  handler.Flush();
  ASSERT_TRUE(PumpUntilArchived(1));
  EXPECT_EQ(recorder_.archived[0].second,
            LogFile("Photos", "J1", kHour10 - 7200) + "." + std::to_string(k105959) + ".zip");
  EXPECT_EQ(recorder_.archived.size(), 1u);
  EXPECT_EQ(Contents(nine), "2024-01-01T09:59:59.000 | INF | /data/photos | m1 | nine | \n");
}

}  // namespace
}  // namespace zuza
