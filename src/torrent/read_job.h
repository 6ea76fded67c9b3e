#pragma once
// ReadJob: reads a byte range of the torrent's suffix or original file into
// a buffer, for hashing, serving a peer or checking a duplicate piece. The
// completion receives the job's error (0: the whole buffer was read; a read
// that stopped short without a system error reports 2).

#include <cstdint>
#include <functional>
#include <memory>

#include "torrent/file_storage.h"
#include "torrent/torrent_io_job.h"

namespace zuza {

class TorrentFile;

class ReadJob final : public TorrentIoJob {
 public:
  // completion may be empty. The buffer's size is what must be read.
  ReadJob(TorrentFile* torrent, std::function<void(uint32_t)> completion, uint64_t offset,
          std::shared_ptr<DiskBuffer> buffer, FileStorageFileType type);

  bool Run() override;
  bool FinishIo() override;
  void Complete() override;
  int32_t GetIoKind() const override { return 4; }

  const FileStorageFileType type;

 private:
  TorrentFile& Owner() const;

  std::function<void(uint32_t)> completion_;
  // Kept until the job goes: an asynchronous read still uses it.
  std::shared_ptr<VavoHandle> handle_;
};

}  // namespace zuza
