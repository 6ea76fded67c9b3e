#include "file_jobs/new_entry_job.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "base/log.h"
#include "core/run_context.h"
#include "database/vavo_db.h"
#include "entries/entry_extra.h"
#include "entries/executable_bits.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_jobs/remove_entry_torrent.h"
#include "file_jobs/files_controller_access.h"
#include "fs_probes/fs_bridge.h"
#include "hashing/hashing_budget.h"
#include "hashing/torrent_hasher.h"
#include "hashing/torrent_layout.h"
#include "hashing/torrent_read_job.h"
#include "identity/acl_entry.h"
#include "identity/folder_key.h"
#include "identity/managed_folder_key.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "platform/util_posix.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr char kPlaceholderSuffix[] = ".zelv";
constexpr int64_t kSpeedMinSize = 104857600;
constexpr int64_t kSpeedMinElapsedMs = 1000;

std::string JoinComponents(const PathVector& path, char separator) {
  std::string joined;
  for (const std::string& token : path.tokens) {
    if (!joined.empty()) joined += separator;
    joined += token;
  }
  return joined;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The size of the named stream among those the information lists; 0 when it
// is not listed.
int64_t StreamSize(const VavoFileInfo& info, std::string_view name) {
  for (const FileExtendedAttribute& attribute : info.GetExtendedAttributes())
    if (attribute.name == name) return attribute.size;
  return 0;
}

}  // namespace

NewEntryJob::NewEntryJob(FilesControllerAccess& controller, const FileLocation& location, EntryType type,
                         ScanOptions options, IndexingWork work)
    : TridentJob(controller, JoinComponents(location.pathVector, controller.GetPathSeparator()),
                 VavoFileEntryRef(location.entry)),
      BaseIndexingJob(controller, work),
      key_(controller.GetFolderKey()),
      hash_budget_(controller.GetRunContext()->hashing_budget()),
      db_(controller.GetDatabase()),
      type_(type) {
  result_.location = location;
  result_.options = std::move(options);
  const TransferSettings& settings = *controller.settings();
  skip_error_marks_ = settings.Get<bool>(kTransferJobSkipLockedFiles);
  if (location.fileInfo && !NeedsHashing(&controller)) return;
  int64_t size = 0;
  if (location.fileInfo) {
    size = location.fileInfo->GetSize();
  } else if (location.entry) {
    size = location.entry->size;
  }
  // A file beyond one piece of the largest size, hashed beside others,
  // makes the disk seek between them.
  if (static_cast<uint64_t>(size) > HashingReadChunkSize(settings) &&
      settings.Get<bool>(kFsPreferSequentialIndexing))
    SetLockPath(PathVector());
}

NewEntryJob::~NewEntryJob() = default;

std::string NewEntryJob::FormatHashSpeed(int64_t size, int64_t elapsed_ms) {
  if (elapsed_ms <= kSpeedMinElapsedMs || size <= kSpeedMinSize) return "<unknown>";
  const float speed = static_cast<float>(size >> 20) * 1000.0f / static_cast<float>(elapsed_ms);
  char text[32];
  std::snprintf(text, sizeof(text), "%.2f MB/s", static_cast<double>(speed));
  return text;
}

bool NewEntryJob::NeedsHashing(FilesControllerAccess* controller) {
  if (type_ != EntryType::kFile) return type_ == EntryType::kStream;
  const bool read_only = controller->GetStrategy() && controller->GetStrategy()->IsReadOnly();
  if (entry.IsNull() && read_only) return false;
  if (!controller->IsLazyIndexing()) return true;
  const TransferSettings& settings = *controller->settings();
  // A new file has no entry to compare with.
  if (entry.IsNull()) return !settings.Get<bool>(kPreferNetOverDiskOperations);
  const VavoFileEntry* existing = entry.Resolve();
  if (!existing) return false;
  if (existing->HasFlag(VavoFileEntry::kForceUpdate)) return true;
  if (read_only) {
    if (existing->file_hash.IsEmpty()) return false;
    const std::optional<VavoFileInfo>& info = result_.location.fileInfo;
    if (info && info->GetSize() != existing->size) return false;
    return !settings.Get<bool>(kOverwriteChanges) || key_->CanWrite();
  }
  return !settings.Get<bool>(kPreferNetOverDiskOperations);
}

std::string NewEntryJob::GetFileName() const {
  const std::string& path = result_.location.path;
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void NewEntryJob::ApplyNameOnDisk(VavoFileEntry& target) const {
  const std::string name = GetFileName();
  if (new_path_.tokens.empty() || name != new_path_.tokens.back()) target.SetNameOnDisk(name);
}

int32_t NewEntryJob::GetQueueClass() const {
  return result_.options.QueueClassOr(2);
}

int32_t NewEntryJob::GetDiskPriority(FilesControllerAccess*, const RunContext&) {
  // Waiting for hashing memory, or for the last hash jobs once everything is
  // read: each finished hash job wakes the drive's pool, so the job waits
  // for that instead of running again at once on an otherwise idle disk
  // thread.
  if (hash_budget_ && hash_budget_->IsOverLimit()) return 0;
  return reader_ && !reader_->HasMoreToRead() ? 0 : 1;
}

JobState NewEntryJob::SetupPhase(FilesControllerAccess* controller) {
  FileLocation& location = result_.location;
  if (EndsWith(location.path, kPlaceholderSuffix)) {
    LogLine("FC[%O]: Won't create new entry for placeholder \"%s\"", controller->GetLogKey(),
            location.path.c_str());
    return JobState::kSkip;
  }
  if (result_.options.IsPassAbandoned()) return JobState::kSkip;
  const std::string name = GetFileName();
  if (name.empty()) return JobState::kSkip;
  // The tree may have changed since the job was queued.
  VavoFileEntry* existing = entry.Resolve();
  location.entry = existing;
  if (new_path_.tokens.empty()) {
    if (existing) {
      new_path_ = existing->GetPathVector();
    } else {
      VavoFileEntry* parent =
          controller->GetStrategy() ? controller->GetStrategy()->FindParentEntry(location) : nullptr;
      // An item below the top level whose folder is gone has no path in the
      // folder; a later scan of its folder finds it again.
      if (!parent && location.pathVector.tokens.size() > 1) return JobState::kSkip;
      if (parent) new_path_ = parent->GetPathVector();
      new_path_.tokens.push_back(controller->settings()->Get<bool>(kNormalizeUnicodePaths)
                                     ? NormalizeUnicodeString(name, true)
                                     : name);
    }
  }
  location.parentEntry = nullptr;
  if (existing && existing->GetExtra() && !existing->GetExtra()->acl.empty()) {
    old_acls_.emplace();
    MergeAcls(*old_acls_, existing->GetExtra()->acl);
  }
  can_write_ = key_->CanWrite();
  version_time_ = ComputeVersionTime(controller, existing);
  needs_hashing_ = NeedsHashing(controller);
  return needs_hashing_ ? JobState::kPerformDisk : JobState::kPerform;
}

int64_t NewEntryJob::ComputeVersionTime(FilesControllerAccess* controller,
                                        const VavoFileEntry* existing) const {
  const std::optional<VavoFileInfo>& info = result_.location.fileInfo;
  const int64_t mtime = info ? info->GetMTime() : -1;
  const int64_t t = existing ? existing->NextVersionTime(*key_) : CachedWallClockSeconds.load();
  if (mtime == -1 || t <= mtime) return t;
  if (!can_write_) return t;
  if (const auto* managed = dynamic_cast<const ManagedFolderKey*>(key_.get())) {
    const std::shared_ptr<WriteACLEntry> own = managed->GetOwnACLEntry();
    if (own && mtime < own->GetTime()) return t;
  }
  if (!existing) return mtime;
  const bool owned = existing->IsOwner(*key_);
  if (!result_.options.full_check && controller->IsInitialPeriodic() && mtime < existing->time && !owned) {
    LogLine("FC[%O]: Remote version of file %O is newer than local one found while the first periodic scan",
            controller->GetLogKey(), existing->GetPathFmt().get());
    return mtime;
  }
  if (mtime > existing->time) return mtime;
  if (mtime < existing->time) return t;
  // A chmod keeps the modification time: only a newer version time lets the
  // other devices take the new execute bits instead of keeping their copy.
  if (info && ExecutableChangedOnDisk(*existing, *info)) return t;
  // Other bytes written within the version's second (a file indexed while
  // still being written): with the old version's time peers could not tell
  // the two apart, and would hand the old one back as theirs.
  if (info && existing->type == EntryType::kFile && info->GetSize() != existing->size) return t;
  return owned ? existing->time : t;
}

bool NewEntryJob::StartHashing(FilesControllerAccess* controller) {
  const VavoFileInfo* info = result_.location.fileInfo ? &*result_.location.fileInfo : nullptr;
  const bool stream = type_ == EntryType::kStream;
  int64_t size = 0;
  if (info) size = stream ? StreamSize(*info, GetFileName()) : info->GetSize();
  if (size <= 0) {
    LogLine("FC[%O]: cancelling new entry job for \"%s\" - stream has been changed or was removed",
            controller->GetLogKey(), result_.location.path.c_str());
    error_ = 2;
    error_text_ = "stream removed during torrent creation";
    return false;
  }
  // The reader notes its progress with the folder's activity monitor, so
  // that the hashing of a large file is not taken for a stuck job.
  reader_ = std::make_shared<TorrentReadJob>(controller->settings(), result_.location.path, key_,
                                             static_cast<uint64_t>(size), stream, GetDriveId(controller),
                                             controller->GetActivityMonitor(), hash_budget_);
  if (reader_->Open()) {
    hash_start_ms_ = static_cast<int64_t>(GetMonotonicMs());
    return true;
  }
  LogLine("FC[%O]: cancelling new entry job for \"%s\" - failed to init tf", controller->GetLogKey(),
          result_.location.path.c_str());
  lock_failed_ = reader_->GetLockError() != 0;
  handle_failed_ = reader_->GetHandleError() != 0;
  error_ = handle_failed_ ? reader_->GetHandleError() : 2;
  error_text_ = "can't open file for indexing";
  return false;
}

JobState NewEntryJob::DiskPhase(FilesControllerAccess* controller) {
  if (!reader_ && !StartHashing(controller)) return JobState::kPerform;
  if (controller->IsStopped() || result_.options.IsPassAbandoned()) return JobState::kComplete;
  if (reader_->HasMoreToRead() && !hash_budget_->IsOverLimit()) {
    hashed_bytes_ += reader_->ReadNext();
    return JobState::kPerformDisk;
  }
  const std::shared_ptr<TorrentHasher>& hasher = reader_->GetHasher();
  const bool ready = reader_->IsAborted() || hasher->IsFailed() || hasher->IsComplete();
  if (!ready) {
    // Every finished hash job wakes the drive's pool, which runs this again.
    return JobState::kPerformDisk;
  }
  FinishHashing(controller);
  return JobState::kPerform;
}

void NewEntryJob::FinishHashing(FilesControllerAccess* controller) {
  if (!reader_->Finish()) {
    LogLine("FC[%O]: cancelling new entry job for \"%s\" - failed to finish tf", controller->GetLogKey(),
            result_.location.path.c_str());
    lock_failed_ = reader_->GetLockError() != 0;
    handle_failed_ = reader_->GetHandleError() != 0;
    error_ = handle_failed_ ? reader_->GetHandleError() : lock_failed_ ? reader_->GetLockError() : 2;
    error_text_ = "file indexing failed";
    return;
  }
  const int64_t size = static_cast<int64_t>(reader_->GetHasher()->GetFileSize());
  const int64_t elapsed = static_cast<int64_t>(GetMonotonicMs()) - hash_start_ms_;
  const std::string speed = FormatHashSpeed(size, elapsed);
  const ByteVector& file_hash = reader_->GetFileHash();
  LogLine("FC[%O]: tf completed for \"%s\" - avg hash speed: %s, file hash: %O", controller->GetLogKey(),
          result_.location.path.c_str(), speed.c_str(), static_cast<const StringSerializable*>(&file_hash));
  if (db_) db_->AddMeta(file_hash, reader_->GetDictionary());
}

JobState NewEntryJob::WorkerPhase(FilesControllerAccess* controller) {
  const std::string root = controller->GetRootPath();
  const std::optional<VavoFileInfo>& info = result_.location.fileInfo;
  VavoFileEntry& built = result_.new_entry;
  if (type_ == EntryType::kFile || type_ == EntryType::kStream) {
    if (reader_ && error_ == 0) {
      const std::shared_ptr<TorrentHasher>& hasher = reader_->GetHasher();
      built = VavoFileEntry::ConstructForPathWithContent(*key_, new_path_, root, reader_->GetFileHash(),
                                                         static_cast<uint32_t>(hasher->GetPieceCount()),
                                                         static_cast<int64_t>(hasher->GetFileSize()), type_);
    } else {
      // Lazily described, or the hashing never started: what the disk said.
      const int64_t size =
          info ? (type_ == EntryType::kStream ? StreamSize(*info, GetFileName()) : info->GetSize()) : 0;
      uint32_t pieces = 0;
      if (size > 0) {
        const uint64_t piece = PieceLengthForSize(*controller->settings(), static_cast<uint64_t>(size));
        pieces = static_cast<uint32_t>((static_cast<uint64_t>(size) - 1) / piece + 1);
      }
      built = VavoFileEntry::ConstructForPathWithContent(*key_, new_path_, root, {}, pieces, size, type_);
    }
  } else {
    built = VavoFileEntry::ConstructForPath(*key_, new_path_, root, type_);
  }
  built.SetExistsOnDisk(true);
  ApplyNameOnDisk(built);
  if (info) {
    const std::shared_ptr<FSBridgeImplBase>& bridge = controller->GetFSBridge();
    const bool filled =
        built.UpdateFromFileInfo(*info, controller->GetPosixAclMode(), bridge && bridge->SupportsSetTimes());
    if (!filled && error_ == 0) {
      attributes_ok_ = false;
      error_ = 2;
      error_text_ = "reading acl failed";
    }
  }
  built.SetTime(version_time_);
  if (built.mtime == -1 && type_ != EntryType::kStream) {
    if (type_ == EntryType::kFolder) {
      built.SetMTime(version_time_);
    } else {
      LOG_ASSERT(false);
    }
  }
  if (old_acls_) built.MergeAcls(*old_acls_);
  if (can_write_) controller->SignEntry(&built, false);
  return JobState::kComplete;
}

uint8_t NewEntryJob::ErrorBits() const {
  if (lock_failed_) return kFsErrorLocked;
  if (handle_failed_) return kFsErrorAccessDenied;
  return attributes_ok_ ? 0 : kFsErrorAclUnreadable;
}

void NewEntryJob::Complete(FilesControllerAccess* controller) {
  if (result_.options.state) result_.options.state->hashed_bytes += static_cast<uint64_t>(hashed_bytes_);
  if (controller->IsStopped() || aborted || result_.options.IsPassAbandoned()) return;
  FileLocation& location = result_.location;
  location.entry = entry.Resolve();
  if (error_ != 0) {
    if (!skip_error_marks_ && !(reader_ && reader_->IsStopped())) {
      const uint8_t bits = ErrorBits();
      if (location.entry) {
        controller->SetEntryErrorFlags(location.entry, bits);
      } else if (controller->record_new_entry_errors &&
                 (type_ == EntryType::kFile || type_ == EntryType::kStream)) {
        controller->SetEntryErrorFlags(&result_.new_entry, bits);
        result_.new_entry.SetFlag(VavoFileEntry::kForceUpdate, true);
        controller->OnNewEntry(result_);
      }
    }
    LogLine("FC[%O]: repost fs event for path \"%s\"  - torrent creation aborted", controller->GetLogKey(),
            location.path.c_str());
    controller->CheckPathOnDisk(location.path, 0);
    return;
  }
  if (location.entry) {
    // The transfer loaded for the old version has nothing left to send.
    RemoveEntryTorrent(*controller, location.entry, "NewEntryJob");
    controller->ClearEntryErrorFlags(location.entry, 0xff);
  }
  controller->OnNewEntry(result_);
}

void NewEntryJob::OnOutdated(FilesControllerAccess* controller) {
  const VavoFileEntry* existing = entry.Resolve();
  if (existing ? existing->type == EntryType::kStream : type_ == EntryType::kStream) return;
  PathCheckRequest request;
  request.force_check = true;
  request.self_repost = true;
  request.check_drive = true;
  request.options = result_.options;
  // Resolved again: the tree changed since the job was queued.
  controller->QueueFsCheck(FileLocation(result_.location.path, *controller), request);
}

}  // namespace zuza
