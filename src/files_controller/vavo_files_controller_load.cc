// The controller's database loader: the entry records read in table order on
// the initialisation's thread, parsed in batches on the worker pool, and
// inserted into the tree being loaded one batch after the other, so that the
// tree takes the records in the order of the table.

#include <algorithm>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/vavo_trash_folder.h"
#include "base/log.h"
#include "core/run_context.h"
#include "database/synced_files_db.h"
#include "database/vavo_db.h"
#include "entries/base_allocator.h"
#include "entries/vavo_encrypted_file_tree.h"
#include "entries/vavo_node.h"
#include "files/vavo_file_info.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "jobs/worker_pool.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/monotonic_clock.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

// The placeholder extension of older versions: ".zks" and one character.
constexpr std::string_view kLegacyPhExt = ".zks";

// A legacy placeholder extension becomes the current one, its character
// kept.
void UpgradePlaceholderExtension(VavoFileEntry& entry) {
  const std::string ext = entry.GetPhExt();
  if (ext.size() != kLegacyPhExt.size() + 1 || ext.compare(0, kLegacyPhExt.size(), kLegacyPhExt) != 0) return;
  entry.SetPhExt(std::string(VavoFileEntry::kDefaultPhExt) + ext.back());
}

// Whether the larger of the two database files, three times over, fits the
// memory the system has free now.
bool ShouldPreload(VavoDb& db, const StringSerializable* log_key) {
  const std::string& main_path = db.GetMainDb().GetPath();
  const int64_t main_size = GetVavoFileInfo(main_path, 0).GetSize();
  const int64_t files_size = GetVavoFileInfo(VavoDb::GetFilesDbFileName(main_path), 0).GetSize();
  const uint64_t larger = static_cast<uint64_t>(std::max<int64_t>({main_size, files_size, 0}));
  const uint64_t required = 3 * larger;
  const uint64_t available = VavoPlatformAPI::GetMemoryStatus();
  const bool preload = required < available;
  LogLine("FC[%O]: set db preload to %d, mem_avail = %Z, mem_req = %Z", log_key, preload ? 1 : 0,
          static_cast<int64_t>(available), static_cast<int64_t>(required));
  return preload;
}

}  // namespace

class VavoFilesController::DatabaseLoader {
 public:
  DatabaseLoader(VavoFilesController& controller, VavoFileEntryTree& tree, VavoEncryptedFileTree* encrypted,
                 std::vector<VavoFileEntry*>& error_entries)
      : controller_(controller),
        tree_(tree),
        encrypted_(encrypted),
        error_entries_(error_entries),
        log_key_(controller.GetLogKey()),
        settings_(*controller.settings()),
        pool_(controller.GetRunContext()->worker_pool()),
        acl_mode_(controller.GetPosixAclMode()) {}

  void Run();

 private:
  // One batch of records and the entries made for them in the tree's pool.
  struct Batch {
    std::vector<std::pair<VavoFileEntry*, ByteVector>> records;
    // Set by its task once every entry is in the tree or freed.
    bool done = false;
    std::shared_future<void> finished;
  };
  // A parsed entry with the hashes its record kept for its nodes.
  struct Parsed {
    VavoFileEntry* entry;
    EntryHash node_hash;
    EntryHash encrypted_node_hash;
  };

  // Hands the current batch to a parse task and starts an empty one.
  void Dispatch();
  // The task of one batch: parsed without the lock, inserted under it once
  // the batch before it was.
  void ParseBatch(Batch& batch, const std::shared_future<void>& previous);
  bool ParseEntry(VavoFileEntry& entry, const ByteVector& record, Parsed& parsed);
  void Insert(const Parsed& parsed);
  // Under the lock.
  void Free(VavoFileEntry* entry) { TreeDelete(tree_.GetAllocator(), entry); }
  // Waits for every task; frees what a task that never ran left.
  void WaitForTasks();

  VavoFilesController& controller_;
  VavoFileEntryTree& tree_;
  VavoEncryptedFileTree* const encrypted_;
  std::vector<VavoFileEntry*>& error_entries_;
  const StringSerializable* const log_key_;
  const TransferSettings& settings_;
  const std::shared_ptr<WorkerPool> pool_;
  const PosixAclMode acl_mode_;
  // Serialises the tree's pool and the insertions; parsing runs without it.
  std::mutex load_mutex_;
  // Handed to tasks; a deque keeps them in place while it grows.
  std::deque<Batch> batches_;
  Batch current_;
};

void VavoFilesController::ReadDB(VavoFileEntryTree& tree, VavoEncryptedFileTree* encrypted,
                                 std::vector<VavoFileEntry*>& error_entries) {
  DatabaseLoader(*this, tree, encrypted, error_entries).Run();
}

void VavoFilesController::DatabaseLoader::Run() {
  if (!LOG_ASSERT(controller_.database_)) return;
  VavoDb& db = *controller_.database_;
  if (SyncedFilesDB* synced = controller_.synced_files_db_.get(); synced && !synced->IsOpen())
    synced->CreateTables(settings_);
  if (!GetVavoFileInfo(db.GetMainDb().GetPath(), 0).Exists()) {
    controller_.db_loaded_ = true;
    db.Open(false, settings_);
    return;
  }
  const int32_t mode = settings_.Get<int32_t>(kDbPreloadOnStartupMode);
  LogLine("FC[%O]: start reading files from DB, preload_mode = %d", log_key_, mode);
  // Any other mode reads without preloading.
  bool preload = mode == 1 || (mode == 2 && ShouldPreload(db, log_key_));
  const uint64_t open_start = GetMonotonicMs();
  db.Open(preload, settings_);
  if (preload) {
    LogLine("FC[%O]: db preloaded in %t seconds", log_key_, (GetMonotonicMs() - open_start) / 1000);
    if (!db.HasFilesTable()) {
      LogLine("FC[%O]: reopen db and disable preload, db wasn't initialized properly", log_key_);
      db.Close();
      db.Open(false, settings_);
      preload = false;
    }
  }

  int32_t rows = 0;
  bool aborted = controller_.stopped_;
  if (!aborted) {
    for (VavoDbRowCursor cursor = db.IterateFiles(); !cursor.AtEnd();) {
      if (controller_.stopped_) {
        aborted = true;
        break;
      }
      ByteVector record;
      cursor.Reader().ReadBlob(record);
      if (!record.empty()) {
        std::lock_guard<std::mutex> lock(load_mutex_);
        current_.records.emplace_back(TreeNew<VavoFileEntry>(tree_.GetAllocator()), std::move(record));
      }
      cursor.Next();
      ++rows;
      if (current_.records.size() == kLoadBatchSize || (cursor.AtEnd() && !current_.records.empty()))
        Dispatch();
    }
  }
  if (aborted) {
    LogLine("FC[%O]: db read aborted due to shutdown", log_key_);
    if (!batches_.empty()) LogLine("FC[%O]: waiting for unfinished jobs before aborting db load", log_key_);
    WaitForTasks();
    for (auto& [entry, record] : current_.records) Free(entry);
    return;
  }

  LogLine("FC[%O]: end reading files from DB, read %d records", log_key_, rows);
  LogLine("FC[%O]: start reading deleted_files from DB", log_key_);
  if (LOG_ASSERT(controller_.archive_)) controller_.archive_->LoadFromDb(db);
  LogLine("FC[%O]: end reading deleted_files from DB", log_key_);
  LogLine("FC[%O]: start waiting for fe parsing to complete..", log_key_);
  const uint64_t wait_start = GetMonotonicMs();
  WaitForTasks();
  if (preload && db.GetLastResult() == 0) {
    // Drops the memory image; writes go through an ordinary connection.
    db.Close();
    db.Open(false, settings_);
  }
  controller_.db_loaded_ = true;
  LogLine("FC[%O]: db load complete (%t)", log_key_, (GetMonotonicMs() - wait_start) / 1000);
}

void VavoFilesController::DatabaseLoader::Dispatch() {
  std::shared_future<void> previous =
      batches_.empty() ? std::shared_future<void>() : batches_.back().finished;
  Batch& batch = batches_.emplace_back(std::exchange(current_, Batch()));
  LogMasked(2, "FC[%O]: parsing %d entry records from DB", log_key_,
            static_cast<int32_t>(batch.records.size()));
  if (!pool_) {
    ParseBatch(batch, previous);
    std::promise<void> ran;
    ran.set_value();
    batch.finished = ran.get_future().share();
    return;
  }
  batch.finished = pool_->RunAsync([this, &batch, previous] { ParseBatch(batch, previous); }).share();
}

void VavoFilesController::DatabaseLoader::ParseBatch(Batch& batch, const std::shared_future<void>& previous) {
  std::vector<Parsed> kept;
  kept.reserve(batch.records.size());
  std::vector<VavoFileEntry*> refused;
  for (auto& [entry, record] : batch.records) {
    Parsed parsed{entry, {}, {}};
    if (ParseEntry(*entry, record, parsed)) {
      kept.push_back(parsed);
    } else {
      refused.push_back(entry);
    }
    // The bytes are not needed any more: a large load holds one batch of them.
    ByteVector().swap(record);
  }
  // A task whose predecessor never ran (the pool stopped) goes on: the
  // order of what was inserted holds all the same.
  if (previous.valid()) previous.wait();
  std::lock_guard<std::mutex> lock(load_mutex_);
  for (VavoFileEntry* entry : refused) Free(entry);
  for (const Parsed& parsed : kept) Insert(parsed);
  batch.done = true;
}

bool VavoFilesController::DatabaseLoader::ParseEntry(VavoFileEntry& entry, const ByteVector& record,
                                                     Parsed& parsed) {
  if (!entry.Construct(record, &parsed.node_hash, &parsed.encrypted_node_hash, acl_mode_)) {
    LogAssertFailed(__FILE__, __LINE__);
    return false;
  }
  if (entry.state == EntryState::kInvalid) {
    LogLine("FC[%O]: unable to construct file entry", log_key_);
    LogAssertFailed(__FILE__, __LINE__);
    return false;
  }
  const FolderKey& key = *controller_.folder_key_;
  entry.CalcInfoHash(key);
  if (entry.time > GetWallClockSeconds())
    LogLine("FC[%O]: warning, internal time for file %O is in future", log_key_, entry.GetPathFmt().get());
  if (!controller_.selective_vavo_) entry.SetFlag(VavoFileEntry::kSelectedForDl, true);
  const bool ignored = controller_.IsEntryIgnored(nullptr, &entry);
  if (ignored && !entry.HasFlag(VavoFileEntry::kIgnored)) {
    entry.SetFlag(VavoFileEntry::kIgnored, true);
    entry.SetFlag(VavoFileEntry::kExistsOnDisk, false);
  } else if (!ignored && entry.HasFlag(VavoFileEntry::kIgnored)) {
    entry.SetFlag(VavoFileEntry::kIgnored, false);
  }
  UpgradePlaceholderExtension(entry);
  return true;
}

void VavoFilesController::DatabaseLoader::Insert(const Parsed& parsed) {
  VavoFileEntry* entry = parsed.entry;
  if (!tree_.AttachEntry(entry)) {
    LogLine("FC[%O]: Failed to insert entry %O", log_key_, entry->GetPathFmt().get());
    Free(entry);
    return;
  }
  if (encrypted_) {
    encrypted_->IndexEntry(entry);
    if (entry->encrypted_node && !parsed.encrypted_node_hash.IsEmpty()) {
      entry->encrypted_node->SetHash(parsed.encrypted_node_hash.Bytes());
    } else {
      entry->ForceMarkEncryptedNodeChanged();
    }
  }
  // A later entry with the same identity replaces the earlier one.
  if (entry->file_id.IsSet()) controller_.file_id_index_[entry->file_id] = entry;
  if (entry->HasFlag(VavoFileEntry::kPendingDiskOperation)) {
    controller_.fs_errors_pending_ = true;
  } else {
    entry->fs_error_type = 0;
  }
  if (entry->fs_error_type != 0) {
    ++controller_.locked_entries_;
    error_entries_.push_back(entry);
  }
  if (entry->IsOwner(*controller_.folder_key_))
    controller_.max_own_otime_ = std::max(controller_.max_own_otime_, entry->otime);
  if (!parsed.node_hash.IsEmpty()) entry->node->SetHash(parsed.node_hash.Bytes());
  // Only read here: peers' reports wait until the controller is initialised.
  controller_.peer_availability_.UpdateRemoteCopyFlags(*entry);
}

void VavoFilesController::DatabaseLoader::WaitForTasks() {
  for (Batch& batch : batches_) batch.finished.wait();
  for (Batch& batch : batches_) {
    if (batch.done) continue;
    for (auto& [entry, record] : batch.records) Free(entry);
  }
}

}  // namespace zuza
