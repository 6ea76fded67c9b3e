#include "torrent/file_storage.h"

#include <algorithm>
#include <cerrno>

#include "base/log.h"
#include "diskio/async_file_handle.h"
#include "diskio/disk_io.h"
#include "entries/vavo_file_entry.h"
#include "files/file_handle.h"
#include "files/open_vavo_handle.h"
#include "files/vavo_handle.h"
#include "files_controller/vavo_files_controller.h"
#include "fs_probes/fs_bridge.h"
#include "platform/monotonic_clock.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "torrent/torrent_file.h"

namespace zuza {

namespace {

constexpr uint32_t kOwnerExecute = 0100;

// The descriptor of file handles, for the log; other kinds show 0.
uint64_t DescriptorOf(VavoHandle& handle) {
  auto* file = dynamic_cast<FileHandle*>(&handle);
  const int fd = file ? file->GetDescriptor() : -1;
  return fd < 0 ? 0 : static_cast<uint64_t>(fd);
}

// The storage's handles go straight to the device when the process asks for
// unbuffered I/O.
OpenOptions MakeOpenOptions(SettingsView main_settings, bool executable) {
  OpenOptions options;
  options.direct = main_settings->unbuffered_io.load(std::memory_order_relaxed) != 0;
  options.executable = executable;
  return options;
}

}  // namespace

FileStorage::FileStorage(TorrentFile* owner, SettingsView main_settings)
    : owner(owner), main_settings_(main_settings), last_lock_check_(GetMonotonicSeconds()) {}

FileStorage::~FileStorage() {
  CloseOriginal();
  CloseSuffix();
}

void FileStorage::InitFromEntry(const VavoFileEntry& entry) {
  executable = (entry.perm & kOwnerExecute) != 0;
  file_size = entry.size > 0 ? static_cast<uint64_t>(entry.size) : 0;
  piece_count = entry.total_pieces;
  VavoFilesController* files = owner ? owner->controller.get() : nullptr;
  if (!files) return;

  const char separator = files->GetPathSeparator();
  const std::string& state_folder = files->GetPrefsFolderName();
  const std::shared_ptr<FSBridgeImplBase>& bridge = files->GetFSBridge();
  const bool in_place = bridge && bridge->UsesInplaceDownloads();
  original_path_ = entry.GetDiskPath();

  handle_kind = static_cast<int32_t>(VavoHandleKind::kFile);
  if (entry.type != EntryType::kFile) {
    const bool streams_usable =
        files->settings() && files->settings()->Get<bool>(kVavoExtendedAttributes) &&
        files->GetFSProbes().alternateDataStreams.Get().value_or(false);
    if (!entry.HasFlag(VavoFileEntry::kSuffixOnStream) && (!in_place || streams_usable)) {
      if (entry.IsPresentLocally(true)) handle_kind = static_cast<int32_t>(VavoHandleKind::kStream);
    } else {
      original_path_ = entry.GetStreamsPath(separator, state_folder);
    }
  }

  if (in_place) {
    suffix_path_ = original_path_;
    temp_path = entry.GetTempDownloadPath(separator, state_folder);
  } else {
    suffix_path_ = entry.GetTempDownloadPath(separator, state_folder);
  }

  const auto kind = static_cast<VavoHandleKind>(handle_kind);
  if (files->UseAsyncIo() && kind == VavoHandleKind::kFile && owner->disk_io) {
    original = std::make_shared<AsyncFileHandle>(original_path_, *owner->disk_io);
    suffix = std::make_shared<AsyncFileHandle>(suffix_path_, *owner->disk_io);
    async_handles = true;
  } else {
    original = OpenVavoHandle(original_path_, kind);
    suffix = OpenVavoHandle(suffix_path_, kind);
  }
  if (kind == VavoHandleKind::kFile) buffered_suffix_ = OpenVavoHandle(suffix_path_, kind);
}

void FileStorage::SetLayout(uint64_t count, uint64_t length) {
  piece_count = count;
  piece_length = length;
}

uint64_t FileStorage::GetPieceLength(uint64_t piece) const {
  // Entries from peers may claim more pieces than their size fills; the
  // bound comes first so that the product below cannot overflow.
  if (piece_length == 0 || piece > file_size / piece_length) return 0;
  const uint64_t start = piece * piece_length;
  if (start >= file_size) return 0;
  const uint64_t rest = file_size - start;
  return piece + 1 == piece_count ? rest : std::min(piece_length, rest);
}

std::shared_ptr<VavoHandle> FileStorage::GetHandle(FileStorageFileType type, OpenMode mode, uint32_t* error) {
  if (type == FileStorageFileType::kOriginal) return GetOriginal(mode, error);
  return GetSuffix(mode == OpenMode::kRead ? OpenMode::kReadWriteExisting : mode, error);
}

std::shared_ptr<VavoHandle> FileStorage::GetOriginal(OpenMode mode, uint32_t* error) {
  FATAL_ASSERT(mode == OpenMode::kRead);
  std::lock_guard lock(mutex_);
  return GetOriginalLocked(mode, error);
}

std::shared_ptr<VavoHandle> FileStorage::GetOriginalLocked(OpenMode mode, uint32_t* error) {
  if (!original) {
    if (error) *error = EBADF;
    return nullptr;
  }
  if (original->IsOpen()) {
    const int64_t now = GetMonotonicSeconds();
    if (now - last_lock_check_ > 1) {
      const bool stale = original->ShouldClose();
      last_lock_check_ = now;
      if (stale) CloseOriginalLocked();
    }
    // A stale handle is handed out closed; the next request opens it again.
    return original;
  }
  if (handle_kind == static_cast<int32_t>(VavoHandleKind::kFile)) {
    std::shared_ptr<OppLock> lock = CreateOppLock(original_path_, this);
    if (lock->error != 0) {
      if (error) *error = kErrorFileLocked;
      LogMasked(kLogFiles, "FSTORAGE: Error obtaining opp lock for \"%s\": %u", original_path_.c_str(),
                lock->error);
      return original;
    }
    if (lock->RequiresHandleLocking()) original->EnableLocking();
    opp_lock_ = std::move(lock);
  } else {
    original->EnableLocking();
  }
  OpenHandle(*original, mode, error);
  return original;
}

std::shared_ptr<VavoHandle> FileStorage::GetSuffix(OpenMode mode, uint32_t* error) {
  std::lock_guard lock(mutex_);
  if (!suffix) {
    if (error) *error = EBADF;
    return nullptr;
  }
  if (suffix->IsOpen()) return suffix;
  if (!OpenHandle(*suffix, mode, error)) return suffix;
  PrepareSuffix(error);
  return suffix;
}

std::shared_ptr<VavoHandle> FileStorage::GetBufferedSuffix(uint32_t* error) {
  std::lock_guard lock(mutex_);
  if (!buffered_suffix_) {
    if (error) *error = EBADF;
    return nullptr;
  }
  if (buffered_suffix_->IsOpen()) return buffered_suffix_;
  OpenOptions options;
  options.executable = executable;
  if (!buffered_suffix_->Open(OpenMode::kReadWriteExisting, options)) {
    const int32_t code = buffered_suffix_->lastError.load();
    if (error) *error = static_cast<uint32_t>(code);
    LogMasked(kLogFiles, "FSTORAGE: Error opening \"%s\": %d", suffix_path_.c_str(), code);
    return buffered_suffix_;
  }
  LogMasked(kLogFiles, "FSTORAGE: Opened handle %Lu - \"%s\"", DescriptorOf(*buffered_suffix_),
            suffix_path_.c_str());
  return buffered_suffix_;
}

void FileStorage::PrepareSuffix(uint32_t* error) {
  const uint64_t have = owner ? owner->have_count.load(std::memory_order_relaxed) : 0;
  if (have == 0) {
    int32_t code = 0;
    if (main_settings_->advanced_preallocate.load(std::memory_order_relaxed) != 0) {
      if (!suffix->PreallocateAdvanced(file_size, &code)) {
        LogMasked(kLogFiles, "FSTORAGE: unable to truncate (adv) suffix for file \"%s\", error %u",
                  suffix_path_.c_str(), static_cast<uint32_t>(code));
        if (error) *error = static_cast<uint32_t>(code);
      }
    } else if (owner && owner->settings && owner->settings->Get<bool>(kPreallocate)) {
      if (!suffix->Truncate(file_size, &code)) {
        LogMasked(kLogFiles, "FSTORAGE: unable to truncate suffix for file \"%s\", error %u",
                  suffix_path_.c_str(), static_cast<uint32_t>(code));
        if (error) *error = static_cast<uint32_t>(code);
      }
    }
  }
  if (suffix->OffersMultipartUpload()) {
    const uint64_t span = owner && owner->range_span != 0 ? owner->range_span : 1;
    int32_t code = 0;
    if (!suffix->BeginUpload(file_size, span * piece_length, have != 0, temp_path, &code)) {
      LogMasked(kLogFiles, "FSTORAGE: unable to initiate multipart upload for file \"%s\", error %u",
                suffix_path_.c_str(), static_cast<uint32_t>(suffix->lastError.load()));
      if (error) *error = static_cast<uint32_t>(code);
    }
  }
}

bool FileStorage::OpenHandle(VavoHandle& handle, OpenMode mode, uint32_t* error) const {
  if (!handle.Open(mode, MakeOpenOptions(main_settings_, executable))) {
    const int32_t code = handle.lastError.load();
    if (error) *error = static_cast<uint32_t>(code);
    LogMasked(kLogFiles, "FSTORAGE: Error opening \"%s\": %d", handle.path.c_str(), code);
    return false;
  }
  LogMasked(kLogFiles, "FSTORAGE: Opened handle %Lu - \"%s\"", DescriptorOf(handle), handle.path.c_str());
  return true;
}

const std::string& FileStorage::GetPath(FileStorageFileType type) const {
  return type == FileStorageFileType::kOriginal ? original_path_ : suffix_path_;
}

bool FileStorage::IsAnyHandleOpen() const {
  // Under the lock all the same: a handle's open state is not safe to read
  // while another thread opens or closes it.
  std::lock_guard lock(mutex_);
  return (original && original->IsOpen()) || (suffix && suffix->IsOpen()) ||
         (buffered_suffix_ && buffered_suffix_->IsOpen());
}

void FileStorage::CloseOriginal() {
  std::lock_guard lock(mutex_);
  CloseOriginalLocked();
}

void FileStorage::CloseOriginalLocked() {
  if (original && original->IsOpen()) {
    LogMasked(kLogFiles, "FSTORAGE: Closed handle %Lu - \"%s\"", DescriptorOf(*original),
              original_path_.c_str());
    original->Close();
  }
  opp_lock_.reset();
}

void FileStorage::CloseSuffix() {
  std::lock_guard lock(mutex_);
  CloseSuffixLocked();
}

void FileStorage::CloseSuffixLocked() {
  for (VavoHandle* handle : {suffix.get(), buffered_suffix_.get()}) {
    if (!handle || !handle->IsOpen()) continue;
    LogMasked(kLogFiles, "FSTORAGE: Closed handle %Lu - \"%s\"", DescriptorOf(*handle), suffix_path_.c_str());
    handle->Close();
  }
}

void FileStorage::CloseAll() {
  CloseOriginal();
  CloseSuffix();
}

void FileStorage::OnOppLockBroken(OppLock* lock) {
  LogMasked(kLogFiles, "FSTORAGE: file \"%s\" opplock has been broken, will close handle to original file",
            lock ? lock->path.c_str() : original_path_.c_str());
  std::lock_guard guard(mutex_);
  if (original && original->IsOpen()) original->Close();
  opp_lock_.reset();
}

}  // namespace zuza
