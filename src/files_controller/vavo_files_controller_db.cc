// The controller's databases: where their files live and what they are
// called, opening them for a new or a restored folder, the synced-files
// look-ups of the first indexing, the mutex file's set-up, the named-streams
// folder and the repeated error reports.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "base/path_text.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "database/synced_files_db.h"
#include "database/vavo_db.h"
#include "file_jobs/files_controller_listener.h"
#include "files/folder_handle.h"
#include "files/vavo_file_info.h"
#include "files_controller/init_files_controller_job.h"
#include "files_controller/vavo_files_controller.h"
#include "fs_probes/fs_bridge.h"
#include "identity/folder_key.h"
#include "settings/setting_ids.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

// The record of a path below the root: the digest covers the path's bytes
// and its terminating zero byte.
SyncedFileRecord MakeSyncedRecord(const FolderKey& key, std::string_view relative_path, uint32_t type,
                                  int64_t size, int64_t mtime) {
  std::unique_ptr<BaseHash> hasher = key.GetHashProvider().NewTreeHasher();
  hasher->Update(relative_path.data(), relative_path.size());
  const uint8_t terminator = 0;
  hasher->Update(&terminator, 1);
  return SyncedFileRecord{hasher->Final(), type, size, mtime};
}

// The share id as database and availability files are named after it: its
// first 20 bytes in upper-case hexadecimal, as the format engine's "%H"
// prints them.
std::string ShareIdText(const FolderKey& key) {
  constexpr size_t kNamedBytes = 20;
  const ByteVector& id = key.GetKeyId();
  return ByteVector(id.data(), std::min(id.size(), kNamedBytes)).ToString();
}

// Symbolic links the transfer jobs keep in a folder for themselves.
bool IsTransferJobLink(const VavoFileEntry& entry) {
  if (entry.type != EntryType::kSymlink) return false;
  const std::string name = entry.GetName();
  return name == "transfer_job_prefs.!vavo" || name == "transfer_job_commit";
}

}  // namespace

std::string VavoFilesController::GetDatabaseFolder() const {
  if (db_in_prefs_folder_ && !root_path_.empty()) return GetPrefsFolderPath();
  return GetStoragePath();
}

std::string VavoFilesController::GetAvailabilityPath() const {
  return JoinPath(GetDatabaseFolder(), ShareIdText(*folder_key_) + ".availability");
}

void VavoFilesController::QueueInitJob(const BencodedDict& config,
                                       const std::shared_ptr<ErrorHandler>& error_handler, bool mutex_flag,
                                       bool run_async) {
  QueueOptions options;
  // The databases of a local folder kept in the storage folder are not on
  // the folder's drive: the general pool reads them.
  if (disk_io_key_ == -1 || (!db_in_prefs_folder_ && !(fs_bridge_ && fs_bridge_->IsCloud())))
    options.drive = -2;
  if (run_async) {
    QueueEntryJob(Worker::Job::kDetectStuck,
                  EntryJobPtr(new InitFilesControllerJob(*this, config, error_handler, mutex_flag)), options);
    return;
  }
  CoreLock lock;
  InitFilesControllerJob job(*this, config, error_handler, mutex_flag);
  const JobState state = job.Setup(this);
  if (state == JobState::kPerform || state == JobState::kPerformDisk) job.Perform(this);
  job.Complete(this);
}

void VavoFilesController::OpenDatabase(const std::shared_ptr<ErrorHandler>& error_handler) {
  std::string name;
  if (database_) {
    name = SplitPath(database_->GetMainDb().GetPath()).second;
    database_.reset();
  } else {
    const std::function<uint64_t()>& next_event_id = run_context_->next_event_id();
    // Numbered by the manager's persistent counter, so that a folder added
    // again never finds the database of its earlier life.
    const uint64_t event_id = LOG_ASSERT(next_event_id) ? next_event_id() : 0;
    name = FormatString("%s.%Lu.db", ShareIdText(*folder_key_).c_str(), event_id);
  }
  const std::string path = JoinPath(GetDatabaseFolder(), name);
  LogLine("FC[%O]: Initializing database with path \"%s\", eh = %p", GetLogKey(), path.c_str(),
          static_cast<const void*>(error_handler.get()));
  database_ = std::make_unique<VavoDb>(path, folder_key_, run_context_);
  database_->SetErrorHandler(error_handler);
  if (synced_files_db_) return;
  std::string synced_path = SyncedFilesDB::GetSyncedFilesDbFileName(path);
  synced_files_db_ = std::make_shared<SyncedFilesDB>(std::move(synced_path), folder_key_, run_context_);
  synced_files_db_->SetErrorHandler(error_handler);
  synced_files_db_->CreateTables(*settings());
  // A new database holds nothing to look up.
  synced_files_lookup_done_ = true;
}

std::string VavoFilesController::GetDatabaseFileName() const {
  return database_ ? SplitPath(database_->GetMainDb().GetPath()).second : std::string();
}

std::string VavoFilesController::GetSyncedFilesDbFileName() const {
  return synced_files_db_ ? SplitPath(synced_files_db_->GetDb().GetPath()).second : std::string();
}

std::string VavoFilesController::SavedDatabasePath(const BencodedDict& config) {
  if (config.Find("db_name")) {
    const std::string name = config.GetString("db_name");
    if (db_in_prefs_folder_ && !root_path_.empty())
      return JoinPath(JoinPath(root_path_, prefs_folder_name_), name);
    db_in_prefs_folder_ = false;
    return JoinPath(GetStoragePath(), name);
  }
  if (config.Find("db_path")) return config.GetString("db_path");
  return JoinPath(GetStoragePath(), ShareIdText(*folder_key_) + ".db");
}

void VavoFilesController::LoadDatabase(const BencodedDict& config,
                                       const std::shared_ptr<ErrorHandler>& error_handler) {
  db_in_prefs_folder_ = config.GetIntFlag("db_locate_in_prefs_folder", false);
  const std::string path = SavedDatabasePath(config);
  std::string synced_name = config.GetString("db_sf_name");
  if (synced_name.empty()) synced_name = SplitPath(SyncedFilesDB::GetSyncedFilesDbFileName(path)).second;
  std::string synced_path;
  if (!db_in_prefs_folder_) {
    synced_path = JoinPath(GetStoragePath(), synced_name);
  } else if (!root_path_.empty()) {
    synced_path = JoinPath(JoinPath(root_path_, prefs_folder_name_), synced_name);
  } else {
    synced_path = synced_name;
  }
  LogLine("FC[%O]: Loading database with path \"%s\" / \"%s\"", GetLogKey(), path.c_str(),
          synced_path.c_str());
  database_.reset();
  database_ = std::make_unique<VavoDb>(path, folder_key_, run_context_);
  database_->SetErrorHandler(error_handler);
  synced_files_db_ = std::make_shared<SyncedFilesDB>(std::move(synced_path), folder_key_, run_context_);
  synced_files_db_->SetErrorHandler(error_handler);
  synced_files_db_->CreateTables(*settings());
}

SyncedFileRecord VavoFilesController::MakeSyncedFileRecord(const VavoFileInfo& file) const {
  std::string_view relative = file.GetPath();
  // A file outside the root (added by its absolute location) is recorded by
  // that whole location, as RecordSyncedFile records it.
  if (!root_path_.empty() && relative.size() > root_path_.size() + 1 && relative.starts_with(root_path_) &&
      relative[root_path_.size()] == '/')
    relative.remove_prefix(root_path_.size() + 1);
  return MakeSyncedRecord(*folder_key_, relative, static_cast<uint32_t>(file.GetEntryType()), file.GetSize(),
                          file.GetMTime());
}

bool VavoFilesController::WasFileSynced(const VavoFileInfo& file) {
  const SyncedFileRecord record = MakeSyncedFileRecord(file);
  if (synced_files_lookup_done_.load(std::memory_order_relaxed) || !synced_files_db_) return false;
  if (record.hash == synced_files_db_->GetLastSyncedRecord().hash) {
    LogLine("FC[%O]: reached last previously indexed file \"%s\", will stop query synced_files db",
            GetLogKey(), file.GetPath().c_str());
    synced_files_lookup_done_ = true;
    return true;
  }
  const SyncedFileLookup found = synced_files_db_->Lookup(record.hash, false);
  if (!found.db_error) return !found.record.hash.empty();
  SQLiteDb& db = synced_files_db_->GetDb();
  // The owner hears of it on the core thread, whichever thread asked.
  RunOnMessageThread(
      [self = shared_from_this(), path = db.GetPath(), code = db.GetLastResult(),
       message = db.GetErrorMessage()] { self->listener_->OnFileOperationFailed(path, code, message); });
  return false;
}

void VavoFilesController::RecordSyncedFile(VavoFileEntry* entry) {
  if (!synced_files_db_ || IsTransferJobLink(*entry)) return;
  synced_files_db_->Add(MakeSyncedRecord(*folder_key_, entry->GetRootRelativeDiskPath(),
                                         static_cast<uint32_t>(entry->type), entry->size,
                                         entry->GetRealMTime()));
}

std::optional<SyncedFileRecord> VavoFilesController::FindSyncedRecord(const VavoFileEntry& entry) {
  if (!synced_files_db_) return std::nullopt;
  const SyncedFileRecord key = MakeSyncedRecord(*folder_key_, entry.GetRootRelativeDiskPath(), 0, 0, 0);
  SyncedFileLookup found = synced_files_db_->Lookup(key.hash, true);
  if (found.db_error || found.record.hash.empty()) return std::nullopt;
  return std::move(found.record);
}

void VavoFilesController::InitStreamsStorage() {
  if (streams_storage_ready_) return;
  const std::string streams = root_path_.empty() ? std::string(VavoFileEntry::kStreamsFolderName)
                                                 : JoinPath(JoinPath(root_path_, prefs_folder_name_),
                                                            VavoFileEntry::kStreamsFolderName);
  FolderHandle folder(streams);
  if (folder.Create(false)) {
    streams_storage_ready_ = true;
    return;
  }
  LogLine("FC[%O]: Unable to initialize Streams storage, error = %u", GetLogKey(),
          static_cast<uint32_t>(folder.lastError.load()));
}

void VavoFilesController::RecheckDatabaseErrors() {
  if (!initialised_) return;
  if (database_) database_->UpdateError();
  if (synced_files_db_) synced_files_db_->UpdateError();
  if (mutex_file_.GetState() != VAVO_ERROR::SE_NO_ERROR) ScheduleCheckMutex("recheck");
  SaveFiles(false, true);
}

}  // namespace zuza
