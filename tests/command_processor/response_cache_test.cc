// The response caches on a real database in a temporary storage folder and
// a real disk I/O service, the test body playing the core message thread:
// the schema and rows (read with the sqlite3 program once the cache is
// closed), the index rebuilt at start, eviction by age of use, the replies
// of gone jobs, a row that vanished behind the index, and the fall-back to
// memory.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_processor/abstract_request.h"
#include "command_processor/db_response_cache.h"
#include "command_processor/in_memory_response_cache.h"
#include "command_processor/response_cache.h"
#include "database/sqlite_db.h"
#include "diskio/core_queue_pump.h"
#include "diskio/disk_io.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/json_dict.h"
#include "support/registered_settings.h"
#include "support/scoped_log_mask.h"
#include "support/sqlite3_tool.h"
#include "support/temp_dir.h"

namespace zuza {
namespace VostrelCpu {
namespace response_cache_test {

using Strings = std::vector<std::string>;

RequestId Id(const std::string& json) { return RequestId(JsonDict(json)); }

// As sqlite3's hex() prints it.
std::string Hex(const ByteVector& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

BencodedDict Reply(const std::string& id_json, const std::string& value) {
  BencodedDict reply;
  reply.SetCopy("reqId", BencView(JsonDict(id_json)));
  reply.SetText("value", value);
  return reply;
}

// The job side of a lookup: what reached it.
class RecordingCallback final : public ITaskCallback {
 public:
  void OnReply(std::shared_ptr<AbstractRequest> request, const BencodedDict& reply) override {
    EXPECT_EQ(request, nullptr);
    replies.push_back(reply.ToJson());
  }
  void RemoveRequest(const std::shared_ptr<AbstractRequest>& /*request*/) override {}
  VavoFolder* GetOrCreateVavoFolder(const std::string&, const std::string&,
                                    const std::function<void(BencodedDict&)>&) override {
    return nullptr;
  }
  VavoFolder* FindVavoFolder(const std::string&) override { return nullptr; }
  void RemoveFolder(VavoFolder*) override {}
  void LaunchScript(ExecuteScriptJobPtr&) override {}
  CacheBase& GetResponseCache() override { return *cache; }

  std::shared_ptr<CacheBase> cache;
  Strings replies;
};

class ResponseCacheTest : public testing::Test {
 protected:
  ResponseCacheTest() { SetStoragePath(dir_.path()); }
  ~ResponseCacheTest() override {
    cache_.reset();
    Settle();
    pump_.reset();
    disk_io_.reset();
    SetStoragePath("");
  }

  void Open(uint64_t budget = 1 << 20) {
    cache_ = std::make_shared<DbResponseCache>(DatabasePath(), *settings_, budget, disk_io_);
  }
  // Closes the database once its jobs are done, so sqlite3 may read it.
  void Close() {
    Settle();
    std::weak_ptr<CacheBase> weak = cache_;
    cache_.reset();
    EXPECT_TRUE(weak.expired());
  }
  void Settle() { pump_->Settle(); }
  // What a lookup delivers once its read is done; none for a miss.
  Strings LookUp(const std::string& id_json, bool* hit = nullptr, bool* missed = nullptr) {
    auto callback = std::make_shared<RecordingCallback>();
    bool ran_miss = false;
    const bool found = cache_->Lookup(Id(id_json), callback, [&ran_miss] { ran_miss = true; });
    Settle();
    if (hit) *hit = found;
    if (missed) *missed = ran_miss;
    return callback->replies;
  }
  Strings Query(const std::string& sql) {
    Strings lines;
    std::istringstream output(Sqlite3Output(DatabasePath(), sql));
    for (std::string line; std::getline(output, line);) lines.push_back(line);
    return lines;
  }
  std::string DatabasePath() const { return dir_.Path(DbResponseCache::kFileName); }

  TempDir dir_;
  std::shared_ptr<TransferSettings> settings_ = RegisteredSettings();
  std::shared_ptr<DiskIO> disk_io_ = std::make_shared<DiskIO>(settings_, SettingsView(g_main_settings));
  std::unique_ptr<CoreQueuePump> pump_ = std::make_unique<CoreQueuePump>(*disk_io_);
  std::shared_ptr<CacheBase> cache_;
};

TEST_F(ResponseCacheTest, StoredRepliesOutliveARestartAndAnswerTheSameIdInAnyMemberOrder) {
  Open();
  const BencodedDict first = Reply(R"({"job":"J","n":1})", "ok");
  cache_->Store(Id(R"({"job":"J","n":1})"), first);
  cache_->Store(Id(R"({"job":"K","n":2})"), Reply(R"({"job":"K","n":2})", "done"));
  Close();

  EXPECT_EQ(Query(".schema"),
            (Strings{"CREATE TABLE cache(key TEXT NOT NULL PRIMARY KEY, jobRunId TEXT NOT NULL, value BLOB NOT NULL);",
                     "CREATE INDEX cache_idx ON cache(jobRunId);"}));
  EXPECT_EQ(Query("SELECT key, jobRunId, hex(value) FROM cache ORDER BY key"),
            (Strings{R"({"job":"J","n":1}|J|)" + Hex(first.Encode()),
                     R"({"job":"K","n":2}|K|)" + Hex(Reply(R"({"job":"K","n":2})", "done").Encode())}));

  Open();
  EXPECT_EQ(cache_->GetEntryCount(), 2u);
  EXPECT_EQ(cache_->GetTotal(), first.Encode().size() + Reply(R"({"job":"K","n":2})", "done").Encode().size());
  bool hit = false;
  EXPECT_EQ(LookUp(R"({"n":1,"job":"J"})", &hit), Strings{R"({"reqId":{"job":"J","n":1},"value":"ok"})"});
  EXPECT_TRUE(hit);
  EXPECT_EQ(LookUp(R"({"job":"J","n":3})", &hit), Strings{});
  EXPECT_FALSE(hit);
}

TEST_F(ResponseCacheTest, TheLeastRecentlyUsedEntriesGoOnceTheBudgetIsReached) {
  const uint64_t size = Reply(R"({"job":"J","n":1})", "x").Encode().size();
  // Room for two entries; the third store reaches the budget.
  Open(3 * size);
  for (int n = 1; n <= 2; ++n) {
    const std::string id = R"({"job":"J","n":)" + std::to_string(n) + "}";
    cache_->Store(Id(id), Reply(id, "x"));
  }
  // Used a moment ago, so it outlives the untouched second one.
  EXPECT_EQ(LookUp(R"({"job":"J","n":1})").size(), 1u);
  EXPECT_EQ(cache_->Store(Id(R"({"job":"J","n":3})"), Reply(R"({"job":"J","n":3})", "x")), 2 * size);
  EXPECT_EQ(LookUp(R"({"job":"J","n":2})"), Strings{});
  EXPECT_EQ(LookUp(R"({"job":"J","n":1})").size(), 1u);
  EXPECT_EQ(LookUp(R"({"job":"J","n":3})").size(), 1u);
  Close();
  EXPECT_EQ(Query("SELECT key FROM cache ORDER BY key"), (Strings{R"({"job":"J","n":1})", R"({"job":"J","n":3})"}));
}

TEST_F(ResponseCacheTest, RepliesOfJobsNoLongerKnownGoWithTheirIndexEntries) {
  Open();
  for (const char* job : {"A", "B", "C"}) {
    const std::string id = std::string(R"({"job":")") + job + R"(","n":1})";
    cache_->Store(Id(id), Reply(id, job));
  }
  cache_->RetainJobRunIds({"A", "B", "C"});
  EXPECT_EQ(cache_->GetEntryCount(), 3u);
  cache_->RetainJobRunIds({"B"});
  EXPECT_EQ(cache_->GetEntryCount(), 1u);
  EXPECT_EQ(cache_->GetTotal(), Reply(R"({"job":"B","n":1})", "B").Encode().size());
  bool hit = true;
  EXPECT_EQ(LookUp(R"({"job":"A","n":1})", &hit), Strings{});
  EXPECT_FALSE(hit);
  Close();
  EXPECT_EQ(Query("SELECT jobRunId FROM cache"), Strings{"B"});
}

TEST_F(ResponseCacheTest, AStoredRowThatCannotBeReadRunsTheCommandAndLeavesTheIndex) {
  {
    // A row with no reply in it, as no store of the cache writes one.
    SQLiteDb db(DatabasePath());
    ASSERT_TRUE(db.Open());
    ASSERT_TRUE(db.Exec(DbResponseCache::kCreateTable));
    ASSERT_TRUE(db.Exec(R"(INSERT INTO cache VALUES ('{"job":"J","n":1}', 'J', x''))"));
    db.Close();
  }
  Open();
  ASSERT_EQ(cache_->GetEntryCount(), 1u);
  bool hit = false;
  bool missed = false;
  EXPECT_EQ(LookUp(R"({"job":"J","n":1})", &hit, &missed), Strings{});
  EXPECT_TRUE(hit);
  EXPECT_TRUE(missed);
  EXPECT_EQ(cache_->GetEntryCount(), 0u);
  EXPECT_EQ(cache_->GetTotal(), 0u);
}

TEST_F(ResponseCacheTest, ARefusedInsertKeepsTheFirstReplyAndTheCacheWorking) {
  Open();
  cache_->Store(Id(R"({"job":"J","n":1})"), Reply(R"({"job":"J","n":1})", "first"));
  Settle();
  // The row is there: this insert fails on its key.
  cache_->Store(Id(R"({"job":"J","n":1})"), Reply(R"({"job":"J","n":1})", "second"));
  cache_->Store(Id(R"({"job":"J","n":2})"), Reply(R"({"job":"J","n":2})", "later"));
  EXPECT_EQ(cache_->GetEntryCount(), 2u);
  EXPECT_EQ(LookUp(R"({"job":"J","n":1})"), Strings{R"({"reqId":{"job":"J","n":1},"value":"first"})"});
  EXPECT_EQ(LookUp(R"({"job":"J","n":2})"), Strings{R"({"reqId":{"job":"J","n":2},"value":"later"})"});
}

TEST_F(ResponseCacheTest, AStoredKeyThatIsNoJsonObjectRefusesTheDatabase) {
  {
    SQLiteDb db(DatabasePath());
    ASSERT_TRUE(db.Open());
    ASSERT_TRUE(db.Exec(DbResponseCache::kCreateTable));
    ASSERT_TRUE(db.Exec("INSERT INTO cache VALUES ('[1]', 'J', x'6465')"));
    db.Close();
  }
  ScopedLogMask mask(0xFFFFFFFF);
  CaptureLog log;
  cache_ = MakeResponseCache(*settings_, disk_io_);
  EXPECT_NE(dynamic_cast<InMemoryResponseCache*>(cache_.get()), nullptr);
  EXPECT_TRUE(log.Contains("Failed setting up cache, using in-memory fall back: RequestId failed parsing json [1]"));
}

TEST_F(ResponseCacheTest, WithoutAWritableStorageTheMemoryCacheAnswersRepeats) {
  SetStoragePath(dir_.Path("missing/storage"));
  ScopedLogMask mask(0xFFFFFFFF);
  CaptureLog log;
  const int64_t saved_budget = g_main_settings.vostrel_cpu_max_cache_size.exchange(52428800);
  cache_ = MakeResponseCache(*settings_, disk_io_);
  g_main_settings.vostrel_cpu_max_cache_size.store(saved_budget);
  ASSERT_NE(dynamic_cast<InMemoryResponseCache*>(cache_.get()), nullptr);
  EXPECT_TRUE(log.Contains("Failed setting up cache, using in-memory fall back: Failed to initialize VCPU cache DB"));

  cache_->Store(Id(R"({"job":"J","n":1})"), Reply(R"({"job":"J","n":1})", "ok"));
  // Delivered at once, with the first command's id.
  auto callback = std::make_shared<RecordingCallback>();
  EXPECT_TRUE(cache_->Lookup(Id(R"({"n":1,"job":"J"})"), callback, nullptr));
  EXPECT_EQ(callback->replies, Strings{R"({"reqId":{"job":"J","n":1},"value":"ok"})"});
  EXPECT_FALSE(cache_->Lookup(Id(R"({"job":"J","n":2})"), callback, nullptr));
  cache_->RetainJobRunIds({});
  EXPECT_FALSE(cache_->Lookup(Id(R"({"job":"J","n":1})"), callback, nullptr));
  EXPECT_EQ(callback->replies.size(), 1u);
}

TEST_F(ResponseCacheTest, ALookupWhoseJobWentDeliversNothing) {
  Open();
  cache_->Store(Id(R"({"job":"J","n":1})"), Reply(R"({"job":"J","n":1})", "ok"));
  auto callback = std::make_shared<RecordingCallback>();
  EXPECT_TRUE(cache_->Lookup(Id(R"({"job":"J","n":1})"), callback, [] { ADD_FAILURE() << "not a miss"; }));
  std::weak_ptr<RecordingCallback> weak = callback;
  callback.reset();
  Settle();
  EXPECT_TRUE(weak.expired());
}

}  // namespace response_cache_test
}  // namespace VostrelCpu
}  // namespace zuza
