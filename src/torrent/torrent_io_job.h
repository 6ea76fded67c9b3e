#pragma once
// TorrentIoJob: the part the torrent jobs that move file data share. A job
// transfers its buffer at its offset through a handle of the torrent's
// storage, synchronously or, with asynchronous handles, by a request that
// ends on another thread; FinishIo then checks the outcome. A job that
// starts no transfer (its torrent was removed, its file cannot be opened)
// has its completion delivered at once.
//
// Threads: built and completed on the core message thread; Run and FinishIo
// on a disk thread. IsAsync is fixed at construction: the disk worker asks
// before Run. The description is fixed at construction too: the activity
// monitor reads it from its own thread.

#include <cstdint>
#include <memory>
#include <string>

#include "files/vavo_handle.h"
#include "torrent/torrent_job.h"

namespace zuza {

class DiskBuffer;

class TorrentIoJob : public TorrentJob {
 public:
  // The file offset.
  uint64_t GetSortKey() const override;
  // The entry's disk path, " offset: " and the end of the job's byte range;
  // the path alone when that end is 0.
  std::string GetDescription() const override;
  bool IsAsync() const override;
  bool OnAsyncDone() override;

  // After the transfer ended: records a failure in error. True: the
  // completion is to be delivered.
  virtual bool FinishIo() = 0;

  std::shared_ptr<DiskBuffer> buffer;
  IoResult io;

 protected:
  TorrentIoJob(BaseTorrentFile* torrent, uint64_t offset, std::shared_ptr<DiskBuffer> buffer, bool async,
               Activity activity);

  // For Run when no transfer starts: the completion follows at once.
  bool EndWithoutIo();
  // For Run once the transfer was handed to a handle. sync: it has already
  // ended although the job is asynchronous (it went through a plain handle).
  bool AfterTransfer(bool sync);

 private:
  const bool async_;
  const std::string description_;
};

}  // namespace zuza
