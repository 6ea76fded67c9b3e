#pragma once
// FinishedDownload: what the post-download jobs of a files controller see of
// the transfer whose file they put in place. The transfer lives in the
// piece-transfer engine above this library and implements it; the jobs never
// see its type.
//
// Threads: AddFsRef, ReleaseFsRef, SetPostDownloadError, HasError,
// AttachFixSuffixError and GetEntryCopy on the core thread or under the core
// lock; GetTempPath, IsDirect and the storage-handle calls from a disk worker
// too.
//
// Lifetime: the torrent controller deletes the transfer only once nothing
// holds it; a job holds it from AddFsRef to ReleaseFsRef.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace zuza {

class BaseTorrentFile;
class VavoFileEntry;
class VavoHandle;

class FinishedDownload {
 public:
  // One file-system hold on the transfer; the transfer is not deleted while
  // any is held.
  virtual void AddFsRef() = 0;
  virtual void ReleaseFsRef() = 0;
  // The temporary download file; empty where the storage downloads in place
  // (object stores).
  virtual std::string GetTempPath() const = 0;
  // Whether that file belongs to someone else (a copy lent by the folder's
  // archive) and must outlive a finish that fails to put it in place.
  virtual bool IsDataBorrowed() const { return false; }
  // The open handle that writes the downloaded data in place (object
  // stores); null when none is open. error receives the opening failure.
  virtual std::shared_ptr<VavoHandle> GetStorageHandle(uint32_t* error) = 0;
  virtual void CloseStorageHandle() = 0;
  // The system error the post-download work of the file ended with; 0 for
  // none.
  virtual void SetPostDownloadError(int32_t error) = 0;
  // Whether an error object is attached to the transfer.
  virtual bool HasError() const = 0;
  // Attaches an ERROR_FIX_SUFFIX_FILE error with the code, unless an error
  // is attached already.
  virtual void AttachFixSuffixError(int32_t code) = 0;
  // The transfer's own copy of the entry.
  virtual const VavoFileEntry& GetEntryCopy() const = 0;
  // The transfer as the torrent controller knows it, for its deletion.
  virtual BaseTorrentFile* GetTorrentFile() = 0;
  // The whole file held in memory by a transfer that downloaded it in one
  // message, which the post-download job writes in place; none for a
  // transfer that downloaded into a file. Valid while a hold is kept.
  virtual std::optional<std::span<const uint8_t>> IsDirect() const { return std::nullopt; }

 protected:
  ~FinishedDownload() = default;
};

}  // namespace zuza
