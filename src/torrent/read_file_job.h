#pragma once
// ReadFileJob: reads a whole file into one buffer, for a torrent that
// transfers a small file in one piece. The completion receives the job's
// error (a read that stopped short without a system error reports 2) and
// the buffer.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "torrent/torrent_io_job.h"

namespace zuza {

class OppLock;

class ReadFileJob final : public TorrentIoJob {
 public:
  using Completion = std::function<void(uint32_t error, std::shared_ptr<DiskBuffer> buffer)>;

  // Asynchronous when the torrent's folder uses asynchronous I/O.
  ReadFileJob(BaseTorrentFile* torrent, std::string path, uint64_t size, Completion completion);
  ~ReadFileJob() override;

  bool Run() override;
  // Lets the handle and the lock go.
  bool FinishIo() override;
  void Complete() override;
  int32_t GetIoKind() const override { return 4; }
  uint64_t GetSortKey() const override { return 0; }
  // The file's path.
  std::string GetDescription() const override { return path; }

  const std::string path;
  const uint64_t size;

 private:
  Completion completion_;
  std::shared_ptr<OppLock> lock_;
  std::shared_ptr<VavoHandle> handle_;
};

}  // namespace zuza
