// The global file storage on a real database in a temporary storage folder
// and a real disk I/O service: the rows its events leave, the batch commits
// under a fake clock, its log lines, and what happens after Stop. Rows are
// read with the sqlite3 program once the storage is closed; what a batch has
// committed is read from a copy of the open database's files, as a crash
// would leave them.

#include "content_index/global_file_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "diskio/core_queue_pump.h"
#include "diskio/disk_io.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "files/disk_buffer.h"
#include "files/file_ops.h"
#include "files/path_vector.h"
#include "identity/peer_id.h"
#include "jobs/worker_job.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/settings_view.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/folder_handle.h"
#include "support/run_program.h"
#include "support/scoped_log_mask.h"
#include "support/sqlite3_tool.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

using Strings = std::vector<std::string>;
// The folders of the events, each handle the test's record of the folder;
// the copies it is asked to read are never there.
class RecordedFolders : public IndexedFolders {
 public:
  Folder DescribeForIndex(const BaseTransfer& folder) const override { return FolderRecord<Folder>(folder); }
  bool ReadCopy(uint64_t folder_id, const std::string& /*path*/, const ByteVector& /*hash*/,
                uint64_t /*block_size*/, GlobalStorageLookup::LookupCallback /*callback*/) override {
    asked.push_back(folder_id);
    return false;
  }

  std::vector<uint64_t> asked;
};

constexpr uint32_t kLogCategory = 2;

ByteVector Hash(uint8_t fill) {
  return ByteVector(20, fill);
}

// A distinct 20-byte hash per number.
ByteVector NumberedHash(uint32_t number) {
  ByteVector hash(20, 0x5a);
  for (int i = 0; i < 4; ++i) hash[i] = static_cast<uint8_t>(number >> (8 * i));
  return hash;
}

// A row as Rows prints it.
std::string Row(uint8_t fill, uint64_t folder_id, const std::string& path) {
  return Hash(fill).ToString() + " " + std::to_string(folder_id) + " " + path;
}

// A free-standing file entry; present locally when all its pieces are here.
VavoFileEntry File(const char* path, const ByteVector& hash, bool present = true) {
  VavoFileEntry entry;
  entry.state = EntryState::kCreated;
  entry.type = EntryType::kFile;
  entry.size = 1000;
  entry.total_pieces = 2;
  entry.have_pieces = present ? 2 : 1;
  entry.file_hash.Assign(hash);
  entry.GetOrCreateLocation().path = PathVector(path);
  return entry;
}

Strings Query(const std::string& database, const std::string& sql) {
  Strings lines;
  std::istringstream output(Sqlite3Output(database, sql));
  for (std::string line; std::getline(output, line);) lines.push_back(line);
  return lines;
}

Strings Rows(const std::string& database) {
  return Query(database, "SELECT hex(hash) || ' ' || folder_id || ' ' || path FROM files ORDER BY path");
}

class GlobalFileStorageTest : public testing::Test {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  GlobalFileStorageTest() {
    RefreshClockCache();
    SetStoragePath(dir_.path());
  }
  ~GlobalFileStorageTest() override {
    if (storage_) Close();
    pump_.reset();
    disk_io_.reset();
    SetStoragePath("");
  }

  void Open() { storage_ = std::make_shared<GlobalFileStorage>(*settings_, disk_io_, folders_); }
  // Stops the storage, lets its jobs finish and checks that nothing else
  // holds it.
  void Close() {
    std::weak_ptr<GlobalFileStorage> weak = storage_;
    storage_->Stop();
    Settle();
    storage_.reset();
    EXPECT_TRUE(weak.expired());
  }
  // Plays the core message thread: completes jobs until everything queued so
  // far has run.
  void Settle() { pump_->Settle(); }
  void AdvanceSeconds(uint64_t seconds) {
    clock_.AdvanceSeconds(seconds);
    RefreshClockCache();
  }
  // The rows a crash would leave now: read from a copy of the database and
  // its write-ahead log.
  Strings Committed() {
    Settle();
    const std::string copy = dir_.MakeDirs("copy" + std::to_string(++copies_));
    for (const char* suffix : {"", "-wal"}) {
      const std::string from = dir_.Path(std::string(GlobalFileStorage::kFileName) + suffix);
      if (IsPathMissing(from.c_str())) continue;
      EXPECT_EQ(RunProgram("/usr/bin/cp", {from, copy}, "/").status, 0);
    }
    return Rows(copy + "/" + GlobalFileStorage::kFileName);
  }
  std::string DatabasePath() const { return dir_.Path(GlobalFileStorage::kFileName); }

  // A folder with file_deduplication on.
  static std::unique_ptr<IndexedFolders::Folder> Folder(uint64_t id, bool transfer_job = false) {
    auto folder = std::make_unique<IndexedFolders::Folder>();
    folder->id = id;
    folder->transfer_job = transfer_job;
    folder->deduplication = true;
    return folder;
  }
  // The storage as the core raises its notifications, under the lock the
  // fixture holds.
  VavoCoreListener& listener() ZUZA_ASSERT_CAPABILITY(g_core_lock) {
    ZUZA_DCHECK_CORE_LOCKED();
    return *storage_;
  }

  FakeClock clock_;
  TempDir dir_;
  // Registered before disk I/O reads them.
  std::shared_ptr<TransferSettings> settings_ = [] {
    auto settings = std::make_shared<TransferSettings>(nullptr);
    RegisterSettings(settings.get());
    return settings;
  }();
  RecordedFolders folders_;
  std::shared_ptr<DiskIO> disk_io_ = std::make_shared<DiskIO>(settings_, SettingsView(g_main_settings));
  std::unique_ptr<CoreQueuePump> pump_ = std::make_unique<CoreQueuePump>(*disk_io_);
  int copies_ = 0;
  std::shared_ptr<GlobalFileStorage> storage_;
};

TEST_F(GlobalFileStorageTest, CreatesExactlyItsTableAndIndex) {
  Open();
  Close();
  EXPECT_EQ(
      Query(DatabasePath(), ".schema"),
      (Strings{"CREATE TABLE files(hash BLOB NOT NULL PRIMARY KEY, folder_id INTEGER, path TEXT NOT NULL) "
               "WITHOUT ROWID;",
               "CREATE INDEX folder_id_idx ON files(folder_id);"}));
  // A second start finds them in place.
  Open();
  Close();
  EXPECT_EQ(Query(DatabasePath(), ".schema").size(), 2u);
}

// Each case runs on a fresh database in a folder of its own.
TEST_F(GlobalFileStorageTest, EventsLeaveTheirRows) {
  auto f1 = Folder(1);
  auto f2 = Folder(2);
  auto off = Folder(3);
  off->deduplication = false;
  auto job = Folder(4, true);
  auto agent_job = Folder(5, true);
  auto switched = Folder(6);
  const PeerID peer{};

  struct Case {
    const char* name;
    std::function<void()> events;
    Strings rows;
  };
  const Case cases[] = {
      {"one row per hash",
       [&] {
         listener().OnFileAdded(FolderHandle(*f1), "a", Hash(1), 0);
         listener().OnFileAdded(FolderHandle(*f1), "b", Hash(1), 0);
       },
       {Row(1, 1, "b")}},
      {"the later folder wins",
       [&] {
         listener().OnFileAdded(FolderHandle(*f1), "a", Hash(1), 0);
         listener().OnFileAdded(FolderHandle(*f2), "c", Hash(1), 0);
       },
       {Row(1, 2, "c")}},
      {"an empty hash is ignored",
       [&] {
         listener().OnFileAdded(FolderHandle(*f1), "a", ByteVector(), 0);
         listener().OnFileAdded(FolderHandle(*f1), "b", Hash(2), 0);
         listener().OnFileRemoved(FolderHandle(*f1), ByteVector());
       },
       {Row(2, 1, "b")}},
      {"deduplication off ignores adds and removes",
       [&] {
         listener().OnFileAdded(FolderHandle(*off), "x", Hash(1), 0);
         listener().OnFileAdded(FolderHandle(*f1), "a", Hash(2), 0);
         listener().OnFileRemoved(FolderHandle(*off), Hash(2));
       },
       {Row(2, 1, "a")}},
      {"a remove without a folder applies",
       [&] {
         listener().OnFileAdded(FolderHandle(*f1), "a", Hash(1), 0);
         listener().OnFileAdded(FolderHandle(*f1), "b", Hash(2), 0);
         listener().OnFileRemoved(nullptr, Hash(1));
       },
       {Row(2, 1, "b")}},
      {"a removed folder loses its rows whatever its settings",
       [&] {
         listener().OnFileAdded(FolderHandle(*switched), "a", Hash(1), 0);
         listener().OnFileAdded(FolderHandle(*switched), "b", Hash(2), 0);
         listener().OnFileAdded(FolderHandle(*f2), "c", Hash(3), 0);
         switched->deduplication = false;
         listener().OnTransferRemoved(FolderHandle(*switched), false);
       },
       {Row(3, 2, "c")}},
      {"an add and a remove apply in their order",
       [&] {
         listener().OnFileAdded(FolderHandle(*f1), "a", Hash(1), 0);
         listener().OnFileRemoved(FolderHandle(*f1), Hash(1));
         listener().OnFileRemoved(FolderHandle(*f1), Hash(2));
         listener().OnFileAdded(FolderHandle(*f1), "b", Hash(2), 0);
       },
       {Row(2, 1, "b")}},
      {"a finished download adds a present file, in a job too",
       [&] {
         listener().OnFileDownloadCompleted(File("a", Hash(1)), FolderHandle(*f1), true);
         listener().OnFileDownloadCompleted(File("b", Hash(2), false), FolderHandle(*f1), true);
         VavoFileEntry folder_entry = File("c", Hash(3));
         folder_entry.type = EntryType::kFolder;
         listener().OnFileDownloadCompleted(folder_entry, FolderHandle(*f1), true);
         listener().OnFileDownloadCompleted(File("dir/j", Hash(4)), FolderHandle(*job), true);
       },
       {Row(1, 1, "a"), Row(4, 4, "dir/j")}},
      {"local adds and changes skip transfer jobs",
       [&] {
         listener().OnLocalFileAdded(File("a", Hash(1)), FolderHandle(*f1));
         listener().OnLocalFileChanged(File("b", Hash(2)), FolderHandle(*f1));
         listener().OnLocalFileAdded(File("c", Hash(3)), FolderHandle(*job));
         listener().OnLocalFileChanged(File("d", Hash(4)), FolderHandle(*agent_job));
         listener().OnLocalFileAdded(File("e", Hash(5), false), FolderHandle(*f1));
       },
       {Row(1, 1, "a"), Row(2, 1, "b")}},
      {"deletions skip transfer jobs",
       [&] {
         listener().OnFileAdded(FolderHandle(*f1), "a", Hash(1), 0);
         listener().OnFileAdded(FolderHandle(*f1), "b", Hash(2), 0);
         listener().OnFileAdded(FolderHandle(*job), "c", Hash(3), 0);
         listener().OnFileAdded(FolderHandle(*job), "d", Hash(4), 0);
         listener().OnLocalFileRemoved(File("a", Hash(1)), FolderHandle(*f1));
         listener().OnRemoteFileRemoved(File("b", Hash(2), false), FolderHandle(*f1), peer);
         listener().OnLocalFileRemoved(File("c", Hash(3)), FolderHandle(*job));
         listener().OnRemoteFileRemoved(File("d", Hash(4)), FolderHandle(*job), peer);
       },
       {Row(3, 4, "c"), Row(4, 4, "d")}},
      {"a rename removes the old content, then adds the new",
       [&] {
         listener().OnFileAdded(FolderHandle(*f1), "old", Hash(1), 0);
         listener().OnFileRenamed(File("new", Hash(2)), File("old", Hash(1)), FolderHandle(*f1));
         // The same content under a new name stays known.
         listener().OnFileAdded(FolderHandle(*f1), "same", Hash(3), 0);
         listener().OnFileRenamed(File("same2", Hash(3)), File("same", Hash(3)), FolderHandle(*f1));
       },
       {Row(2, 1, "new"), Row(3, 1, "same2")}},
      {"a rename in a transfer job changes nothing",
       [&] {
         listener().OnFileAdded(FolderHandle(*job), "old", Hash(1), 0);
         listener().OnFileRenamed(File("new", Hash(2)), File("old", Hash(1)), FolderHandle(*job));
       },
       {Row(1, 4, "old")}},
  };
  for (const Case& c : cases) {
    const std::string folder = dir_.MakeDirs(std::string("case") + std::to_string(&c - cases));
    SetStoragePath(folder);
    Open();
    c.events();
    Close();
    EXPECT_EQ(Rows(folder + "/" + GlobalFileStorage::kFileName), c.rows) << c.name;
  }
}

// The first write commits the empty batch at once (the last commit time
// starts at 0) and runs in the next one; after that a batch with counted
// statements waits for 10 s of the cached clock, which the tick checks.
TEST_F(GlobalFileStorageTest, TheTickCommitsABatchTenSecondsAfterTheLastCommit) {
  auto f1 = Folder(1);
  Open();
  listener().OnFileAdded(FolderHandle(*f1), "a", Hash(1), 0);
  listener().OnFileAdded(FolderHandle(*f1), "b", Hash(2), 0);
  EXPECT_EQ(Committed(), Strings{});
  AdvanceSeconds(9);
  listener().OnSecondsTick(0);
  EXPECT_EQ(Committed(), Strings{});
  AdvanceSeconds(1);
  listener().OnSecondsTick(0);
  EXPECT_EQ(Committed(), (Strings{Row(1, 1, "a"), Row(2, 1, "b")}));

  // The open batch goes with the storage.
  listener().OnFileRemoved(nullptr, Hash(1));
  EXPECT_EQ(Committed(), (Strings{Row(1, 1, "a"), Row(2, 1, "b")}));
  Close();
  EXPECT_EQ(Rows(DatabasePath()), Strings{Row(2, 1, "b")});
}

// Adds and removes count; folder removals do not. The clock stands still,
// so only the count commits.
TEST_F(GlobalFileStorageTest, TheThousandthCountedStatementCommitsBeforeItRuns) {
  auto f1 = Folder(1);
  auto f2 = Folder(2);
  Open();
  auto add = [&](uint32_t first, uint32_t count) {
    for (uint32_t i = first; i < first + count; ++i)
      listener().OnFileAdded(FolderHandle(*f1), "f" + std::to_string(i), NumberedHash(i), 0);
  };
  auto committed_count = [&] { return Committed().size(); };

  add(0, 1);  // commits the empty batch, then counts as nothing
  add(1, 997);
  listener().OnFileRemoved(nullptr, Hash(0xee));
  listener().OnFileRemoved(FolderHandle(*f1), Hash(0xef));
  for (int i = 0; i < 3; ++i) listener().OnTransferRemoved(FolderHandle(*f2), false);
  EXPECT_EQ(committed_count(), 0u);  // 999 counted

  add(998, 1);  // the 1000th: the 998 rows before it are committed
  EXPECT_EQ(committed_count(), 998u);
  add(999, 999);  // the counter restarted at 0
  EXPECT_EQ(committed_count(), 998u);
  add(1998, 1);
  EXPECT_EQ(committed_count(), 1998u);
}

TEST_F(GlobalFileStorageTest, LogsEachStatementAndTheShutdown) {
  CaptureLog log;
  ScopedLogMask mask(kLogCategory);
  auto f7 = Folder(7);
  Open();
  listener().OnFileAdded(FolderHandle(*f7), "dir/a b", Hash(0xa1), 0);
  listener().OnFileAdded(FolderHandle(*f7), "empty", ByteVector(), 0);
  listener().OnFileRemoved(FolderHandle(*f7), Hash(0xa1));
  listener().OnTransferRemoved(FolderHandle(*f7), true);
  Close();
  const std::string hash = Hash(0xa1).ToString();
  Strings lines;
  for (const std::string& line : log.Lines())
    if (line.find("GS: ") != std::string::npos) lines.push_back(line.substr(line.find("GS: ")));
  EXPECT_EQ(lines,
            (Strings{"GS: Added file \"dir/a b\" with hash " + hash, "GS: Removed file with hash " + hash,
                     "GS: Removed records with folder_id == 7", "GS: shutdown"}));
}

// Without a usable row (none for the hash, its folder gone, or a folder
// without files) the lookup answers once that nothing was found, and the
// row stays for the caller to drop.
TEST_F(GlobalFileStorageTest, ALookupWithoutAUsableCopyAnswersNotFoundOnce) {
  auto without_files = Folder(7);
  auto gone = Folder(8);
  Open();
  std::vector<uint64_t>& asked = folders_.asked;
  listener().OnFileAdded(FolderHandle(*without_files), "a.bin", Hash(2), 0);
  listener().OnFileAdded(FolderHandle(*gone), "b.bin", Hash(3), 0);
  Settle();
  struct Answer {
    uint64_t offset;
    bool has_block;
    ByteVector hash;
    int32_t error;
  };
  const struct {
    const char* name;
    uint8_t hash;
    std::vector<uint64_t> asked;
  } cases[] = {
      {"no row", 1, {}},
      {"folder without files", 2, {7}},
      {"folder gone", 3, {8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    std::vector<Answer> answers;
    storage_->LookupFile(Hash(c.hash), 16384,
                         [&](uint64_t offset, std::shared_ptr<DiskBuffer> block, const ByteVector& hash, int32_t error) {
                           answers.push_back({offset, block != nullptr, hash, error});
                           return true;
                         });
    // Answered from the job's completion, never at once.
    EXPECT_TRUE(answers.empty());
    Settle();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].offset, 0u);
    EXPECT_FALSE(answers[0].has_block);
    EXPECT_TRUE(answers[0].hash.empty());
    EXPECT_EQ(answers[0].error, 0);
    EXPECT_EQ(asked, c.asked);
  }
  // Queued before Stop: the finder is gone by the time it completes.
  asked.clear();
  int late_answers = 0;
  auto count_answer = [&](uint64_t, std::shared_ptr<DiskBuffer> block, const ByteVector&, int32_t error) {
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(error, 0);
    ++late_answers;
    return true;
  };
  storage_->LookupFile(Hash(2), 16384, count_answer);
  storage_->Stop();
  // After Stop nothing is queued, but the caller is still answered, once.
  storage_->LookupFile(Hash(2), 16384, count_answer);
  EXPECT_EQ(late_answers, 1);
  Settle();
  EXPECT_EQ(late_answers, 2);
  EXPECT_TRUE(asked.empty());
  Close();
  EXPECT_EQ(Rows(DatabasePath()), (Strings{Row(2, 7, "a.bin"), Row(3, 8, "b.bin")}));
}

TEST_F(GlobalFileStorageTest, ADatabaseThatCannotOpenLeavesTheStorageInert) {
  CaptureLog log;
  ScopedLogMask mask(kLogCategory);
  dir_.MakeDirs(GlobalFileStorage::kFileName);
  auto f1 = Folder(1);
  Open();
  listener().OnFileAdded(FolderHandle(*f1), "a", Hash(1), 0);
  listener().OnFileRemoved(nullptr, Hash(1));
  listener().OnSecondsTick(0);
  Close();
  EXPECT_FALSE(log.Contains("GS: Added"));
  EXPECT_FALSE(log.Contains("GS: Removed"));
  EXPECT_TRUE(log.Contains("GS: shutdown"));
}

Strings ListenerNames() {
  Strings names;
  GetCoreListenerList().NotifyEach([&](const CoreListenerEntry& entry) { names.push_back(entry.name); });
  return names;
}

bool IsListening() {
  const Strings names = ListenerNames();
  return std::find(names.begin(), names.end(), "GlobalFileStorage") != names.end();
}

// Jobs queued before Stop still run; the core's notifications stop at once.
TEST_F(GlobalFileStorageTest, StopEndsTheEventFeed) {
  auto f1 = Folder(1);
  Open();
  EXPECT_TRUE(IsListening());
  GetCoreListenerList().Notify(&VavoCoreListener::OnFileAdded, FolderHandle(*f1), std::string_view("a"),
                               Hash(1), uint64_t{0});
  storage_->Stop();
  EXPECT_FALSE(IsListening());
  GetCoreListenerList().Notify(&VavoCoreListener::OnFileAdded, FolderHandle(*f1), std::string_view("b"),
                               Hash(2), uint64_t{0});
  Close();
  EXPECT_EQ(Rows(DatabasePath()), Strings{Row(1, 1, "a")});
}

// A job asked for after Stop, or while the storage is being destroyed (no
// owner holds it any more), is dropped with a line; nothing throws.
TEST_F(GlobalFileStorageTest, LateJobsAreDroppedWithALogLine) {
  ScopedLogMask mask(kLogCategory);
  auto f1 = Folder(1);
  {
    CaptureLog log;
    Open();
    storage_->Stop();
    EXPECT_NO_THROW(listener().OnFileAdded(FolderHandle(*f1), "a", Hash(1), 0));
    EXPECT_NO_THROW(listener().OnSecondsTick(0));
    const Strings lines = log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                              return line.find("GS: storage stopped, job dropped") != std::string::npos;
                            }),
              2);
    Close();
  }
  {
    CaptureLog log;
    GlobalFileStorage unowned(*settings_, disk_io_, folders_);
    EXPECT_NO_THROW(unowned.OnFileRemoved(nullptr, Hash(1)));
    EXPECT_TRUE(log.Contains("GS: storage stopped, job dropped"));
    unowned.Stop();
  }
  EXPECT_EQ(Rows(DatabasePath()), Strings{});
}

}  // namespace

}  // namespace zuza
