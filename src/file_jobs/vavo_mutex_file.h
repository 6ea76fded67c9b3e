#pragma once
// VavoMutexFile: the "ID" file in a folder's preferences folder, holding the
// folder's mutex id (its share id, and the folder id when there is one).
// Written when the folder is set up and checked afterwards, so that the
// folder notices when its path no longer holds its own data: the folder or
// its drive has gone, the file was deleted, cannot be written, or belongs
// to another share. Every finding becomes the error state, reported to the
// folder's error handler as an error of scope 5; the first error stays until
// a check succeeds.
//
// Until one of the initialisations runs (only for folders with
// transfer_job_mutex_lock set) every check answers success and nothing
// touches the disk. Object stores (cloud folders without real folders) get
// no file: their checks only query the folder path.
//
// Threads: checks, the write and the drive test run on worker threads, the
// initialisations and the saved state on the core thread. `lock_` guards the
// state fields; disk work runs outside it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/bytevector.h"
#include "platform/vavo_error.h"
#include "transfer_errors/error_reporter.h"

namespace zuza {

class BencodedDict;
class FSBridgeImplBase;
class TransferSettings;
class VavoSerializer;

class VavoMutexFile : public ErrorReporter<ErrorScope(5)> {
 public:
  explicit VavoMutexFile(std::shared_ptr<TransferSettings> settings);

  // A newly added folder: the mutex id is the share id and, when folder_id
  // is not 0, its 8 bytes least significant first. write_now writes the file
  // (over another share's only with force).
  void InitNew(const std::string& folder_path, const ByteVector& share_id, uint64_t folder_id, bool force,
               const std::shared_ptr<ErrorHandler>& handler, bool write_now);
  // A folder loaded from its saved dictionary ("mutex_id",
  // "mutex_file_initialized"): checked when it was written once, else
  // written.
  void InitFromSaved(const std::string& folder_path, const ByteVector& share_id, const BencodedDict& saved,
                     const std::shared_ptr<ErrorHandler>& handler);

  // The full check at most every mutex_file_check_interval seconds, unless
  // forced; in between, whether the state is healthy.
  bool Check(bool force);
  bool CheckNow();
  bool WriteFile(bool force);
  // Whether the drive still takes a file next to the ID file; false (and the
  // folder missing) when not.
  bool TestDrive();
  // Deletes the file of a folder that is removed.
  void Remove();
  // The two saved keys, while enabled.
  void SaveState(VavoSerializer& out) const;
  VAVO_ERROR GetState() const;
  // The first error stays until a success (code 0) clears it.
  void SetError(VAVO_ERROR code, std::string text);

  const std::string& GetMutexPath() const { return mutex_path_; }
  const ByteVector& GetMutexId() const { return mutex_id_; }
  bool IsInitialized() const;

 private:
  // The steps both initialisations share; under the lock.
  void InitCommonLocked(const std::string& folder_path, const std::shared_ptr<ErrorHandler>& handler);
  bool IsObjectStore() const;
  bool IsFolderPresent() const;
  // IsFolderPresent, and the folder missing (logged) when it is not.
  bool HasFolder();
  bool CheckFolderOnly();
  void SetSystemError(VAVO_ERROR code, int error);

  mutable std::mutex lock_;
  VAVO_ERROR error_ = VAVO_ERROR::SE_NO_ERROR;
  std::shared_ptr<TransferSettings> settings_;
  bool initialized_ = false;
  bool enabled_ = false;
  std::string mutex_path_;
  std::string folder_path_;
  std::shared_ptr<FSBridgeImplBase> fs_bridge_;
  ByteVector mutex_id_;
  int64_t last_check_ = 0;
};

}  // namespace zuza
