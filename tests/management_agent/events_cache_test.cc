// The agent's events cache on a storage folder of its own: events files and
// the index written and read back across a restart, items of at most 5000
// events, confirmation deleting an emptied item's file, expiry, and damaged
// or older files. The disk jobs run on a real disk I/O service whose core
// completion queue the test drains itself.
#include "management_agent/events_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "files/file_ops.h"
#include "management_agent/agent_log.h"
#include "management_agent/mc_event_handler.h"
#include "platform/clock_cache.h"
#include "settings/settings_view.h"
#include "settings/storage_path.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"

namespace zuza {
namespace {

CachedEventRecord Record(uint64_t id, int64_t ts) {
  auto record = std::make_shared<BencodedDict>();
  record->SetInt64("id", static_cast<int64_t>(id));
  record->SetInt64("ts", ts);
  record->SetText("e", "event " + std::to_string(id));
  return record;
}

std::optional<BencEntity> Decode(const std::string& bytes) {
  BencEntity parsed;
  if (!ParseBencoded(reinterpret_cast<const uint8_t*>(bytes.data()), &parsed,
                     reinterpret_cast<const uint8_t*>(bytes.data() + bytes.size())))
    return std::nullopt;
  return parsed;
}

class EventsCacheTest : public ::testing::Test {
 protected:
  EventsCacheTest() {
    RefreshClockCache();
    SetStoragePath(storage_.path());
    queue_ = disk_io_->RegisterCompletionQueue([this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++arrived_;
      job_done_.notify_all();
    });
    disk_io_->SetCoreQueueId(queue_);
  }
  ~EventsCacheTest() override {
    handler_.reset();
    disk_io_->UnregisterCompletionQueue(queue_);
    SetStoragePath(saved_storage_);
  }

  // Waits for count more jobs to have run and completes them here, as the
  // core message thread would.
  void Complete(int count) {
    expected_ += count;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ASSERT_TRUE(job_done_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_ >= expected_; }))
          << arrived_ << " of " << expected_;
    }
    disk_io_->ProcessCompletions(queue_);
  }

  // A handler started on the storage folder: its index read (and the
  // existence checks of the items it lists).
  void Start(int checks = 0) {
    auto context = std::make_shared<RunContext>(SettingsView(g_main_settings));
    context->set_disk_io(disk_io_);
    handler_ = std::make_shared<MCEventHandler>(context);
    handler_->Init();
    Complete(1);
    // The index's completion asks for the checks.
    if (checks > 0) Complete(checks);
    ASSERT_TRUE(handler_->WithCache([&](EventsCacheQueues&) { return handler_->loaded(); }));
  }

  void Add(size_t queue, int64_t ts) {
    handler_->WithCache([&](EventsCacheQueues& cache) { cache.AddEvent(queue, Record(handler_->TakeEventId(), ts)); });
  }

  std::vector<uint64_t> Ids(size_t queue, size_t limit = 0) {
    std::vector<CachedEventRecord> batch;
    handler_->WithCache([&](EventsCacheQueues& cache) { cache.ReadEvents(batch, queue, limit); });
    std::vector<uint64_t> ids;
    for (const CachedEventRecord& record : batch) ids.push_back(static_cast<uint64_t>(record->GetInt64("id")));
    return ids;
  }

  std::string IndexPath() const { return storage_.Path("clienthistory.dat"); }
  std::string FileOf(size_t queue, size_t item) {
    return storage_.Path(handler_->WithCache([&](EventsCacheQueues& cache) { return cache.queue(queue)[item]->file_name(); }));
  }

  ScopedLogMask mask_{kLogAgentEvents};
  TempDir storage_;
  const std::string saved_storage_ = GetStoragePath();
  const std::shared_ptr<DiskIO> disk_io_ = std::make_shared<DiskIO>(
      MakeDefaultRunContext(SettingsView(g_main_settings)).settings(), SettingsView(g_main_settings));
  std::shared_ptr<MCEventHandler> handler_;

 private:
  uint32_t queue_ = 0;
  std::mutex mutex_;
  std::condition_variable job_done_;
  int arrived_ = 0;  // guarded by mutex_
  int expected_ = 0;
};

TEST_F(EventsCacheTest, TheIndexAndTheEventsFilesBringTheQueuesAndTheNumberingBackAfterARestart) {
  Start();
  EXPECT_FALSE(IsRegularFile(IndexPath().c_str()));
  for (int i = 0; i < 3; ++i) Add(0, 1000 + i);
  Add(1, 2000);
  handler_->Save();
  Complete(3);  // two events files, then the index
  const std::optional<BencEntity> index = Decode(ContentsOf(IndexPath()));
  ASSERT_TRUE(index && index->AsDict());
  const BencodedDict& dict = *index->AsDict();
  EXPECT_EQ(dict.GetInt64("next_event_id"), 4);
  ASSERT_NE(dict.GetListConst("cache"), nullptr);
  ASSERT_NE(dict.GetListConst("cache_ew"), nullptr);
  EXPECT_EQ(dict.GetListConst("cache")->ToJson().find(R"("first_id":0,"last_event_ts":1002,"last_id":2,"total_events":3)") !=
                std::string::npos,
            true)
      << dict.ToJson();
  const std::string events_file = FileOf(0, 0);
  EXPECT_EQ(events_file.find(storage_.Path("clienthistorycache/clienthistory")), 0u);
  const std::optional<BencEntity> events = Decode(ContentsOf(events_file));
  ASSERT_TRUE(events && events->AsList());
  EXPECT_EQ(events->AsList()->Size(), 3u);

  // Unchanged: nothing is written again.
  handler_->Save();
  EXPECT_FALSE(handler_->WithCache([&](EventsCacheQueues&) { return handler_->metadata_save_pending(); }));

  Start(2);
  EXPECT_EQ(handler_->WithCache([&](EventsCacheQueues& cache) { return cache.CountEvents(0); }), 3u);
  EXPECT_EQ(handler_->WithCache([&](EventsCacheQueues& cache) { return cache.CountEvents(1); }), 1u);
  EXPECT_EQ(handler_->WithCache([&](EventsCacheQueues& cache) { return cache.FirstEventTime(); }), 1000);
  // Not loaded: the first read asks for the file.
  EXPECT_TRUE(Ids(0).empty());
  Complete(1);
  EXPECT_EQ(Ids(0), (std::vector<uint64_t>{0, 1, 2}));
  EXPECT_EQ(Ids(0, 2), (std::vector<uint64_t>{0, 1}));
  handler_->WithCache([&](EventsCacheQueues&) { EXPECT_EQ(handler_->next_event_id(), 4u); });
  // A stored back item that is not loaded takes no new event.
  Add(1, 3000);
  EXPECT_EQ(handler_->WithCache([&](EventsCacheQueues& cache) { return cache.queue(1).size(); }), 2u);
}

TEST_F(EventsCacheTest, AnItemHoldsFiveThousandEventsAndIsDeletedOnceAllAreConfirmed) {
  Start();
  for (uint64_t i = 0; i <= EventsCache::kMaxEvents; ++i) Add(0, 1000);
  handler_->WithCache([&](EventsCacheQueues& cache) {
    ASSERT_EQ(cache.queue(0).size(), 2u);
    EXPECT_EQ(cache.queue(0)[0]->total_events(), EventsCache::kMaxEvents);
    EXPECT_EQ(cache.queue(0)[1]->first_id(), EventsCache::kMaxEvents);
    EXPECT_NE(cache.queue(0)[0]->file_name(), cache.queue(0)[1]->file_name());
  });
  handler_->Save();
  Complete(3);
  const std::string first = FileOf(0, 0);
  ASSERT_TRUE(IsRegularFile(first.c_str()));

  // A confirmation past the front item's events takes only what it holds,
  // and an id below them nothing.
  handler_->WithCache([&](EventsCacheQueues& cache) {
    cache.ConfirmEvents(0, 9);
    EXPECT_EQ(cache.queue(0)[0]->first_id(), 10u);
    EXPECT_TRUE(cache.queue(0)[0]->dirty());
    cache.ConfirmEvents(0, 5);
    EXPECT_EQ(cache.CountEvents(0), EventsCache::kMaxEvents + 1 - 10);
    cache.ConfirmEvents(0, 1000000);
    ASSERT_EQ(cache.queue(0).size(), 1u);
  });
  Complete(1);  // the emptied item's file goes
  EXPECT_FALSE(IsRegularFile(first.c_str()));
}

TEST_F(EventsCacheTest, ExpiryDropsOldItemsWholeAndTheOlderEventsOfLoadedOnes) {
  Start();
  Add(0, 100);
  Add(0, 200);
  Add(1, 150);
  Add(1, 300);
  handler_->WithCache([&](EventsCacheQueues& cache) {
    cache.ExpireBefore(200);
    EXPECT_EQ(cache.CountEvents(0), 1u);
    EXPECT_EQ(cache.FirstEventTime(0), 200);
    EXPECT_EQ(cache.FirstEventTime(1), 300);
    cache.ExpireBefore(301);
    EXPECT_FALSE(cache.HasEvents());
    EXPECT_EQ(cache.FirstEventTime(), 0);
  });
}

TEST_F(EventsCacheTest, DamagedFilesAreGivenUpAndAnOlderIndexsEventsBecomeOneItem) {
  CaptureLog log;
  // An index naming a file that does not decode and one that is missing.
  storage_.MakeDirs("clienthistorycache");
  storage_.WriteFile("clienthistorycache/clienthistorybad.dat", "not bencoding");
  BencodedDict index;
  index.SetInt64("next_event_id", 3);
  BencodedList* cache = index.AddList("cache");
  for (const char* name : {"clienthistorycache/clienthistorybad.dat", "clienthistorycache/clienthistorygone.dat"}) {
    BencodedDict* record = cache->AddDict();
    record->SetText("file_name", name);
    record->SetInt64("first_id", 0);
    record->SetInt64("last_id", 2);
    record->SetInt64("total_events", 3);
  }
  // A record without events is no item.
  cache->AddDict()->SetText("file_name", "clienthistorycache/empty.dat");
  const ByteVector bytes = index.Encode();
  storage_.WriteFile("clienthistory.dat", std::string(bytes.begin(), bytes.end()));

  // Two existence checks, and the removal of the record without events.
  Start(3);
  EXPECT_TRUE(log.Contains("MCEvents: Found invalid cache item: clienthistorycache/empty.dat"));
  for (int attempt = 0; attempt <= static_cast<int>(EventsCache::kMaxLoadFailures); ++attempt) {
    EXPECT_TRUE(Ids(0).empty());
    Complete(1);
  }
  size_t failures = 0;
  for (const std::string& line : log.Lines())
    failures += line.find("MCEvents: Failed to parse events file \"clienthistorycache/clienthistorybad.dat\"") !=
                std::string::npos;
  EXPECT_EQ(failures, 5u);
  // Given up, its file left; the missing one was never on disk.
  EXPECT_TRUE(Ids(0).empty());
  handler_->WithCache([&](EventsCacheQueues& cache) { EXPECT_TRUE(cache.queue(0).empty()); });
  EXPECT_TRUE(IsRegularFile(storage_.Path("clienthistorycache/clienthistorybad.dat").c_str()));

  // An index of an older version kept the events themselves.
  BencodedDict legacy;
  BencodedList* events = legacy.AddList("events");
  for (int id = 7; id <= 9; ++id) {
    BencodedDict* event = events->AddDict();
    event->SetInt64("id", id);
    event->SetInt64("ts", 500 + id);
  }
  const ByteVector legacy_bytes = legacy.Encode();
  storage_.WriteFile("clienthistory.dat", std::string(legacy_bytes.begin(), legacy_bytes.end()));
  Start();
  EXPECT_EQ(Ids(0), (std::vector<uint64_t>{7, 8, 9}));
  handler_->WithCache([&](EventsCacheQueues&) { EXPECT_EQ(handler_->next_event_id(), 10u); });
  handler_->Save();
  Complete(2);
  EXPECT_EQ(ContentsOf(IndexPath()).find("6:events"), std::string::npos);

  // An index that is no dictionary: empty queues, numbering from 0.
  storage_.WriteFile("clienthistory.dat", "li1ee");
  Start();
  EXPECT_TRUE(log.Contains("MCEvents: metadata is corrupted"));
  handler_->WithCache([&](EventsCacheQueues& cache) {
    EXPECT_FALSE(cache.HasEvents());
    EXPECT_EQ(handler_->next_event_id(), 0u);
  });
}

// An events file whose ids do not ascend (damaged, or written by something
// else) loads only the ids that do, and the item's bounds come from them,
// the first never above the last.
TEST(EventsCacheLoadTest, IdsThatDoNotAscendAreSkippedAndTheBoundsComeFromTheRest) {
  struct Case {
    const char* what;
    std::vector<int64_t> in_file;
    std::vector<uint64_t> loaded;
  };
  const Case cases[] = {
      {"in order", {1, 2, 3}, {1, 2, 3}},
      {"one back", {1, 3, 2}, {1, 3}},
      {"a record without an id last", {6, 0}, {6}},
      {"repeated", {1, 2, 2, 3}, {1, 2, 3}},
      {"descending", {6, 1, 2}, {6}},
  };
  ScopedLogMask mask(kLogAgentEvents);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    BencodedDict record;
    record.SetText("file_name", "clienthistorycache/clienthistory1.dat");
    record.SetInt64("first_id", 0);
    record.SetInt64("last_id", 3);
    record.SetInt64("total_events", 3);
    auto item = std::make_shared<EventsCache>([](std::unique_ptr<BaseEventsDiskJob>) {}, record);
    BencodedList file;
    for (int64_t id : test.in_file) {
      BencodedDict* event = file.AddDict();
      if (id != 0) event->SetInt64("id", id);
      event->SetInt64("ts", 100 + id);
    }
    item->OnEventsLoaded(file.Encode());
    std::vector<uint64_t> ids;
    for (const CachedEventRecord& event : item->events()) ids.push_back(static_cast<uint64_t>(event->GetInt64("id")));
    EXPECT_EQ(ids, test.loaded);
    EXPECT_EQ(item->total_events(), test.loaded.size());
    EXPECT_EQ(item->first_id(), test.loaded.front());
    EXPECT_EQ(item->last_id(), test.loaded.back());
    EXPECT_EQ(item->first_event_ts(), 100 + static_cast<int64_t>(test.loaded.front()));
  }
}

// An item's file jobs have no other way out than its submitter: an empty one
// stops the process where the item is made, not at its first file job.
TEST(EventsCacheDeathTest, AnItemIsNeverMadeWithAnEmptySubmitter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  BencodedDict record;
  record.SetText("file_name", "clienthistorycache/clienthistory1.dat");
  record.SetInt64("first_id", 1);
  record.SetInt64("last_id", 3);
  record.SetInt64("total_events", 3);
  EXPECT_DEATH(EventsCache item{EventsJobSubmitter()}, "assert failed");
  EXPECT_DEATH(EventsCache item(EventsJobSubmitter(), record), "assert failed");
}

}  // namespace
}  // namespace zuza
