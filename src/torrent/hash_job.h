#pragma once
// HashJob: the digest of a piece read into a buffer, made on the worker pool
// so that disk threads only move data. The completion receives the digest,
// the job's error (always 0) and the buffer back.

#include <cstdint>
#include <functional>
#include <memory>

#include "base/bytevector.h"
#include "torrent/torrent_io_job.h"

namespace zuza {

class BaseHash;

class HashJob final : public TorrentIoJob {
 public:
  using Completion = std::function<void(const ByteVector& digest, uint32_t error, std::shared_ptr<DiskBuffer> buffer)>;

  // hasher: a fresh piece digest of the folder's provider.
  HashJob(BaseTorrentFile* torrent, std::unique_ptr<BaseHash> hasher, uint64_t offset,
          std::shared_ptr<DiskBuffer> buffer, Completion completion);
  ~HashJob() override;

  // Digests the buffer's size bytes and lets the hasher go.
  bool Run() override;
  bool FinishIo() override { return true; }
  void Complete() override;
  int32_t GetIoKind() const override { return 2; }

  ByteVector digest;

 private:
  std::unique_ptr<BaseHash> hasher_;
  Completion completion_;
};

}  // namespace zuza
