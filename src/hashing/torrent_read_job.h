#pragma once
// TorrentReadJob: reads a new file (or named stream) for hashing. It opens
// the file under an opportunistic lock, reads it front to back in large
// page-aligned chunks and queues a TorrentHashJob (hashing/torrent_hash_job.h)
// for every chunk, so reading and hashing overlap and several chunks of one
// file may be hashed at once. When every piece is hashed, Finish builds the
// piece dictionary and the file hash.
//
// Expected use by the indexing job, on its drive's disk thread: construct;
// Open (false: give up); then, while HasMoreToRead and the budget is not
// over its limit, ReadNext. When the budget is over, wait: every completed
// hash job wakes the drive's pool (the drive id given here), which runs the
// indexing job again. Once the hasher is complete or failed, or the reader
// aborted, call Finish and take the dictionary and the file hash.
//
// Any failure aborts the reader (a broken lock, a read error, a file whose
// bytes do not add up to the size recorded for it); an aborted reader has
// nothing more to read and Finish answers false. The failures are logged
// (category 2). As the recorded size is all the reader knows of the file, a
// file recorded with a whole number of read pages that has grown since is
// read as recorded without notice.
//
// Threads: one thread at a time; the broken-lock notification may come from
// another thread and only closes the handle, which the next ReadNext notices.
// The hasher, the chunks and the hash jobs may outlive the reader.

#include <cstdint>
#include <memory>
#include <string>

#include "base/bytevector.h"
#include "files/opp_lock.h"
#include "settings/settings_view.h"

namespace zuza {

class FolderKey;
class HashingBudget;
class JobActivityMonitor;
class TorrentHasher;
class TransferSettings;
class VavoHandle;

class TorrentReadJob final : public OppLockListener {
 public:
  // file_size (>= 1) is the size recorded for the file; stream reads a named
  // stream. Nothing is opened yet. Without a budget Open fails.
  TorrentReadJob(std::shared_ptr<TransferSettings> settings, const std::string& path,
                 std::shared_ptr<FolderKey> key, uint64_t file_size, bool stream, int64_t drive_id,
                 std::shared_ptr<JobActivityMonitor> monitor, std::shared_ptr<HashingBudget> budget);
  ~TorrentReadJob();
  TorrentReadJob(const TorrentReadJob&) = delete;
  TorrentReadJob& operator=(const TorrentReadJob&) = delete;

  // Takes the lock (plain files) and opens the file for reading, unbuffered
  // when main_settings' unbuffered_io says so.
  bool Open(SettingsView main_settings);
  bool HasMoreToRead() const { return moreToRead_ && !aborted_; }
  // Reads one chunk and queues its hash job; the bytes read.
  uint32_t ReadNext();
  // False when aborted; else the dictionary and the file hash, through the
  // hasher.
  bool Finish();

  void OnOppLockBroken(OppLock* lock) override;

  bool IsAborted() const { return aborted_; }
  // The read was stopped on request: another program asked for the file
  // (its opportunistic lock broke). Not a failure of the file.
  bool IsStopped() const { return stopped_; }
  bool IsSizeChanged() const { return sizeChanged_; }
  // The system errors of the file's handle and of taking its lock; 0 when
  // none failed.
  int32_t GetHandleError() const;
  int32_t GetLockError() const;
  uint64_t GetTotalRead() const { return totalRead_; }
  uint64_t GetReadChunkSize() const { return readChunkSize_; }
  const std::shared_ptr<TorrentHasher>& GetHasher() const { return hasher_; }
  const std::shared_ptr<HashingBudget>& GetBudget() const { return budget_; }
  const ByteVector& GetDictionary() const { return dictionary_; }
  const ByteVector& GetFileHash() const { return fileHash_; }

 private:
  // Marks the reader aborted and closes the file.
  void Abort();

  bool moreToRead_ = true;
  uint64_t piecesQueued_ = 0;
  uint64_t readOffset_ = 0;
  const uint64_t fileSize_;
  uint64_t readChunkSize_ = 0;
  bool aborted_ = false;
  bool stopped_ = false;
  bool sizeChanged_ = false;
  bool localFile_ = true;
  uint64_t totalRead_ = 0;
  const std::string path_;
  const std::shared_ptr<HashingBudget> budget_;
  std::shared_ptr<VavoHandle> handle_;
  std::shared_ptr<OppLock> oppLock_;
  std::shared_ptr<TorrentHasher> hasher_;
  ByteVector fileHash_;
  ByteVector dictionary_;
  const std::shared_ptr<JobActivityMonitor> monitor_;
};

}  // namespace zuza
