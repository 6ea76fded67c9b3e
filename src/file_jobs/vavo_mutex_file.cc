#include "file_jobs/vavo_mutex_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/path_text.h"
#include "base/random_generator.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"
#include "files/open_vavo_handle.h"
#include "files/store_refusals.h"
#include "files/vavo_file_info.h"
#include "files/vavo_handle.h"
#include "fs_probes/fs_bridge.h"
#include "platform/clock_cache.h"
#include "platform/descriptor_io.h"
#include "platform/unique_fd.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr ErrorScope kMutexScope = ErrorScope(5);

// Whether a stat error leaves the path existing as far as a local folder
// goes: only a missing path or a component that is no directory say it is
// gone.
bool ErrorMeansExisting(int error) {
  return error != ENOENT && error != ENOTDIR;
}

}  // namespace

VavoMutexFile::VavoMutexFile(std::shared_ptr<TransferSettings> settings) : settings_(std::move(settings)) {}

void VavoMutexFile::InitCommonLocked(const std::string& folder_path, const std::shared_ptr<ErrorHandler>& handler) {
  enabled_ = true;
  folder_path_ = folder_path;
  fs_bridge_ = CreateFSBridge(folder_path);
  const std::string prefs = settings_->Get<std::string>(kTransferJobPrefsFolderName);
  mutex_path_ = JoinPathComponents({folder_path, prefs, "ID"}, '/');
  SetErrorHandler(handler);
  error_ = VAVO_ERROR::SE_NO_ERROR;
  ErSetError(kMutexScope, VAVO_ERROR::SE_NO_ERROR, true, std::string());
}

void VavoMutexFile::InitNew(const std::string& folder_path, const ByteVector& share_id, uint64_t folder_id,
                            bool force, const std::shared_ptr<ErrorHandler>& handler, bool write_now) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (mutex_id_.empty()) {
      mutex_id_ = share_id;
      if (folder_id != 0) {
        for (int shift = 0; shift < 64; shift += 8) mutex_id_.push_back(static_cast<uint8_t>(folder_id >> shift));
      }
    }
    InitCommonLocked(folder_path, handler);
  }
  if (!write_now) return;
  const bool written = WriteFile(force);
  std::lock_guard<std::mutex> guard(lock_);
  initialized_ = written;
}

void VavoMutexFile::InitFromSaved(const std::string& folder_path, const ByteVector& share_id,
                                  const BencodedDict& saved, const std::shared_ptr<ErrorHandler>& handler) {
  bool initialized;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ByteVector saved_id = saved.GetBytes("mutex_id");
    mutex_id_ = saved_id.empty() ? share_id : std::move(saved_id);
    InitCommonLocked(folder_path, handler);
    initialized_ = saved.GetInt("mutex_file_initialized") != 0;
    initialized = initialized_;
  }
  if (initialized) {
    CheckNow();
    return;
  }
  if (WriteFile(false)) {
    std::lock_guard<std::mutex> guard(lock_);
    initialized_ = true;
  }
}

bool VavoMutexFile::IsObjectStore() const {
  return fs_bridge_ && fs_bridge_->IsCloud() && !fs_bridge_->SupportsFolders();
}

bool VavoMutexFile::IsFolderPresent() const {
  const VavoFileInfo info = GetVavoFileInfo(folder_path_, 0);
  const int error = info.GetError();
  if (error == 0) return true;
  LogLine("MUTEX[%s]: Unable to obtain file info for shared folder, error = %u", folder_path_.c_str(),
          static_cast<uint32_t>(error));
  return ErrorMeansExisting(error);
}

bool VavoMutexFile::CheckFolderOnly() {
  const VavoFileInfo info = GetVavoFileInfo(folder_path_, 0);
  const int error = info.GetError();
  if (error == 0) {
    SetError(VAVO_ERROR::SE_NO_ERROR, std::string());
    return true;
  }
  if (ErrorMeansExisting(error)) {
    // A store's refusal is a status, not a system error: what it answered
    // to which request, and what to do about it, follow the number.
    std::string text = FormatString("failed to query folder path, error %u", static_cast<uint32_t>(error));
    if (const std::optional<std::string> answer = DescribeStoreAnswer(folder_path_, error)) text += ": " + *answer;
    SetError(VAVO_ERROR::SE_FS_NOT_MOUNTED_FOLDER, text);
    return false;
  }
  LogLine("MUTEX[%s]: mutex file not found", folder_path_.c_str());
  SetError(VAVO_ERROR::SE_FS_NO_FOLDER, std::string());
  return false;
}

void VavoMutexFile::SetSystemError(VAVO_ERROR code, int error) {
  // A store's refusal is no errno: its text is what the store answered.
  if (const std::optional<std::string> answer = DescribeStoreAnswer(folder_path_, error)) {
    SetError(code, GetVavoErrorTextWithSystemError(code, static_cast<uint32_t>(error), *answer));
    return;
  }
  SetError(code, GetVavoErrorTextWithSystemError(code, static_cast<uint32_t>(error)));
}

bool VavoMutexFile::HasFolder() {
  if (IsFolderPresent()) return true;
  LogLine("MUTEX[%s]: shared folder not found", folder_path_.c_str());
  SetError(VAVO_ERROR::SE_FS_NO_FOLDER, std::string());
  return false;
}

bool VavoMutexFile::CheckNow() {
  if (IsObjectStore()) return CheckFolderOnly();
  if (!HasFolder()) return false;
  // The ID file is reached through the folder's storage: an Azure Files
  // folder has one too, which no local call can see.
  const int stat_error = GetVavoFileInfo(mutex_path_, 0).GetError();
  if (stat_error != 0 && stat_error != EACCES) {
    LogLine("MUTEX[%s]: mutex file not found", folder_path_.c_str());
    SetSystemError(VAVO_ERROR::SE_VAVO_ID_DELETED, stat_error);
    return false;
  }
  const std::shared_ptr<VavoHandle> handle = OpenVavoHandle(mutex_path_, VavoHandleKind::kFile);
  if (!handle || !handle->Open(OpenMode::kReadWriteExisting, OpenOptions{})) {
    const int error = handle ? handle->lastError.load() : ENOENT;
    LogLine("MUTEX[%s]: unable to get write handle to mutex file, error %d", folder_path_.c_str(), error);
    if (!(fs_bridge_ && fs_bridge_->IsCloud()) && error == EMFILE) {
      SetError(VAVO_ERROR::SE_TOO_MANY_OPEN_FILES, std::string());
    } else {
      SetSystemError(VAVO_ERROR::SE_VAVO_ID_ACCESS_DENIED, error);
    }
    return false;
  }
  // One read of the id's length: a file shorter than the id reads short,
  // which the comparison refuses, and nothing is asked past its end.
  ByteVector read(mutex_id_.size(), 0);
  const uint32_t count = handle->Read(std::span<uint8_t>(read.data(), read.size()));
  const int read_error = handle->lastError.load();
  handle->Close();
  if (read_error != 0) {
    LogLine("MUTEX[%s]: unable to read from mutex file, error %d", folder_path_.c_str(), read_error);
    SetSystemError(VAVO_ERROR::SE_VAVO_ID_ACCESS_DENIED, read_error);
    return false;
  }
  read.resize(count);
  if (read == mutex_id_) {
    SetError(VAVO_ERROR::SE_NO_ERROR, std::string());
    return true;
  }
  LogLine("MUTEX[%s]: share id mismatch, %O != %O", folder_path_.c_str(), &mutex_id_, &read);
  SetError(VAVO_ERROR::SE_VAVO_ID_CORRUPTED, std::string());
  return false;
}

bool VavoMutexFile::WriteFile(bool force) {
  if (IsObjectStore()) return CheckFolderOnly();
  if (!HasFolder()) return false;
  if (!force && GetVavoFileInfo(mutex_path_, 0).GetError() == 0 && !CheckNow()) {
    // The check has set its own code, which stays as the first error.
    SetError(VAVO_ERROR::SE_FS_INVALID_FOLDER_OWNERSHIP, std::string());
    return false;
  }
  const std::shared_ptr<VavoHandle> handle = OpenVavoHandle(mutex_path_, VavoHandleKind::kFile);
  if (!handle || !handle->Open(OpenMode::kReadWrite, OpenOptions{})) {
    const int error = handle ? handle->lastError.load() : ENOENT;
    LogLine("MUTEX[%s]: unable to get write handle to mutex file, error %d", folder_path_.c_str(), error);
    SetSystemError(VAVO_ERROR::SE_VAVO_ID_ACCESS_DENIED, error);
    return false;
  }
  int32_t error = 0;
  bool written = handle->Truncate(0, &error);
  if (written) {
    written = handle->Write(std::span<const uint8_t>(mutex_id_.data(), mutex_id_.size())) == mutex_id_.size();
    if (!written) error = handle->lastError.load();
  }
  handle->Close();
  // A handle of a cloud file sends what it still holds as it closes.
  if (written && handle->lastError.load() != 0) {
    written = false;
    error = handle->lastError.load();
  }
  if (!written) {
    LogLine("MUTEX[%s]: unable to write to mutex file, error %d", folder_path_.c_str(), error);
    SetSystemError(VAVO_ERROR::SE_VAVO_ID_ACCESS_DENIED, error);
    return false;
  }
  return true;
}

bool VavoMutexFile::Check(bool force) {
  std::unique_lock<std::mutex> guard(lock_);
  if (!enabled_) return true;
  const int64_t now = CachedNowSeconds.load();
  const int64_t interval = settings_->Get<int32_t>(kMutexFileCheckInterval);
  if (!force && now - last_check_ <= interval) return error_ == VAVO_ERROR::SE_NO_ERROR;
  last_check_ = now;
  guard.unlock();
  return CheckNow();
}

bool VavoMutexFile::TestDrive() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!enabled_) return true;
  }
  if (fs_bridge_ && fs_bridge_->IsCloud()) return true;
  const std::string directory = mutex_path_.substr(0, mutex_path_.rfind('/'));
  const std::string test_path =
      directory + "/" +
      FormatString("drive_test_%Lu_%u", static_cast<uint64_t>(CachedWallClockSeconds.load()), RandomUInt32());
  // A failed step leaves its test file where it is.
  const auto failed = [&](const char* format) {
    LogLine(format, folder_path_.c_str(), test_path.c_str(), errno);
    SetError(VAVO_ERROR::SE_FS_NO_FOLDER, std::string());
    return false;
  };
  unlink(test_path.c_str());
  UniqueFd fd(open(test_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                   0666u & ~GetFileCreationMask()));
  if (!fd) return failed("MUTEX[%s]: looks like drive was removed, unable to create test file \"%s\" - %d");
  const uint32_t value = RandomUInt32();
  if (write(fd.Get(), &value, sizeof value) != static_cast<ssize_t>(sizeof value))
    return failed("MUTEX[%s]: looks like drive was removed, unable to write to test file \"%s\" - %d");
  if (fsync(fd.Get()) != 0)
    return failed("MUTEX[%s]: looks like drive was removed, unable to flush test file buffers \"%s\" - %d");
  if (!fd.Close() || unlink(test_path.c_str()) != 0)
    return failed("MUTEX[%s]: looks like drive was removed, unable to delete test file \"%s\" - %d");
  return true;
}

void VavoMutexFile::Remove() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!enabled_) return;
  }
  if (IsObjectStore()) return;
  // Through the folder's storage, as the check and the write reach the file:
  // an Azure Files folder's is in the share, where no local call reaches.
  const std::shared_ptr<VavoHandle> handle = OpenVavoHandle(mutex_path_, VavoHandleKind::kFile);
  if (handle) handle->Delete(false, nullptr);
}

void VavoMutexFile::SaveState(VavoSerializer& out) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (!enabled_) return;
  out.AppendString("mutex_file_initialized").AppendInt(initialized_ ? 1 : 0);
  out.AppendString("mutex_id").AppendSized(mutex_id_.data(), static_cast<uint32_t>(mutex_id_.size()));
}

VAVO_ERROR VavoMutexFile::GetState() const {
  std::lock_guard<std::mutex> guard(lock_);
  return error_;
}

bool VavoMutexFile::IsInitialized() const {
  std::lock_guard<std::mutex> guard(lock_);
  return initialized_;
}

void VavoMutexFile::SetError(VAVO_ERROR code, std::string text) {
  std::lock_guard<std::mutex> guard(lock_);
  if (error_ != VAVO_ERROR::SE_NO_ERROR && code != VAVO_ERROR::SE_NO_ERROR) return;
  if (code == error_) return;
  error_ = code;
  ErSetError(kMutexScope, code, true, std::move(text));
}

}  // namespace zuza
