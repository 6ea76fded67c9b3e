#pragma once
// FileStorage: the store of one TorrentFile's two files, the original file at
// the entry's place in the folder and the suffix file the download is written
// into, and the answer to the length of each piece.
//
// Handles: both are made by InitFromEntry, closed, and opened on demand by the
// first disk job that asks; they stay open for the jobs after it until a close
// operation, a broken opportunistic lock or the once-a-second check of the
// original closes them again. Opening the original takes an opportunistic
// lock on it; opening the suffix of a fresh download sizes it and starts the
// multipart upload of cloud handles.
//
// Threads: the layout (size, piece count and length) is set on the core
// message thread before any disk job runs and does not change afterwards, so
// disk jobs read it without a lock. Opening, checking and closing the handles
// run under mutex_, from disk and worker-pool threads and from the lock's
// notification. fs_refs changes on the core message thread only.
//
// Ownership: made and owned by its torrent; it lives exactly as long as the
// torrent. The handles are shared with the jobs that use them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "files/opp_lock.h"
#include "platform/descriptor_io.h"
#include "settings/settings_view.h"

namespace zuza {

class TorrentFile;
class VavoFileEntry;
class VavoHandle;

// The file a disk job works on.
enum class FileStorageFileType : uint32_t {
  kSuffix = 0,
  kOriginal = 1,
};

class FileStorage final : public OppLockListener {
 public:
  // The out error of a refused opportunistic lock: the file is locked.
  static constexpr uint32_t kErrorFileLocked = 300;

  // owner: the torrent that owns this storage; not owned. main_settings
  // says whether handles are opened unbuffered and suffixes preallocated.
  FileStorage(TorrentFile* owner, SettingsView main_settings);
  // Closes both handles.
  ~FileStorage();
  FileStorage(const FileStorage&) = delete;
  FileStorage& operator=(const FileStorage&) = delete;

  // Takes the entry's size, piece count and executable bit, chooses the two
  // paths and the handle kind and makes the handles, closed. Paths and
  // handles need the owner's files controller; without one only the layout
  // is taken. A negative size counts as 0.
  void InitFromEntry(const VavoFileEntry& entry);
  // The layout the torrent works with; right after InitFromEntry.
  void SetLayout(uint64_t count, uint64_t length);
  // piece_length, except for the last piece, which holds the rest of the
  // file. A piece that starts at or past the end of the file has 0 bytes and
  // no piece reaches past the end, so the pieces never add up to more than
  // the file whatever the entry claimed.
  uint64_t GetPieceLength(uint64_t piece) const;

  // The original through GetOriginal, or the suffix through GetSuffix with a
  // read-only mode turned into read and write of the existing file: the
  // suffix handle is shared by readers and writers.
  std::shared_ptr<VavoHandle> GetHandle(FileStorageFileType type, OpenMode mode, uint32_t* error);
  // The original is only read through the storage: any mode but kRead is a
  // programming error. Open when opening succeeded; *error is set only on
  // failure (kErrorFileLocked when the lock was refused). Null only before
  // InitFromEntry made the handles.
  std::shared_ptr<VavoHandle> GetOriginal(OpenMode mode, uint32_t* error);
  // Open when opening succeeded; *error is set only on failure, also when
  // sizing the fresh file or starting its upload failed, which leaves the
  // handle open.
  std::shared_ptr<VavoHandle> GetSuffix(OpenMode mode, uint32_t* error);
  // A second descriptor of the suffix file, never opened for direct I/O, for
  // the writes that direct I/O cannot take (not whole pages, or not at a page
  // boundary) while the shared one is direct. Opened (without creating the
  // file) on demand, closed with the suffix.
  std::shared_ptr<VavoHandle> GetBufferedSuffix(uint32_t* error);
  const std::string& GetPath(FileStorageFileType type) const;
  bool IsAnyHandleOpen() const;

  // Closing a closed handle logs nothing. CloseOriginal also drops the lock.
  void CloseOriginal();
  void CloseSuffix();
  void CloseAll();

  void AddRef() { ++fs_refs; }
  void Release() { --fs_refs; }

  // Closes the original; the next GetOriginal opens it under a new lock.
  void OnOppLockBroken(OppLock* lock) override;

  TorrentFile* const owner;
  // The owner torrent's use count.
  int32_t fs_refs = 0;
  // The two handles are asynchronous-I/O handles.
  bool async_handles = false;
  // The entry's owner-execute permission bit: files are created with mode
  // 0777 instead of 0666 (before the umask).
  bool executable = false;
  // The handle kind of both handles: 1 a file, 5 a stream; 0 until the
  // handles are made.
  int32_t handle_kind = 0;
  uint64_t piece_count = 0;
  uint64_t piece_length = 0;
  uint64_t file_size = 0;
  // Fixed by InitFromEntry.
  std::shared_ptr<VavoHandle> original;
  std::shared_ptr<VavoHandle> suffix;
  // The entry's temporary download path when downloads are written in place
  // (the multipart upload keeps its state under it); empty otherwise.
  std::string temp_path;

 private:
  std::shared_ptr<VavoHandle> GetOriginalLocked(OpenMode mode, uint32_t* error);
  void CloseOriginalLocked();
  void CloseSuffixLocked();
  // Logs the opening and answers whether the handle is open; on failure
  // *error becomes the system error.
  bool OpenHandle(VavoHandle& handle, OpenMode mode, uint32_t* error) const;
  // The fresh suffix's size and the cloud upload, right after opening.
  void PrepareSuffix(uint32_t* error);

  const SettingsView main_settings_;
  // Guards the handles' open state, opp_lock_, buffered_suffix_ and
  // last_lock_check_. Held while a handle opens or closes, never across a
  // read or write.
  mutable std::mutex mutex_;
  std::shared_ptr<VavoHandle> buffered_suffix_;
  // Held while the original is open; null otherwise.
  std::shared_ptr<OppLock> opp_lock_;
  std::string original_path_;
  std::string suffix_path_;
  // Monotonic seconds of the last check of the open original handle.
  int64_t last_lock_check_;
};

}  // namespace zuza
