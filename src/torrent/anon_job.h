#pragma once
// AnonJob: a torrent job that runs a closure on a disk worker and another on
// the core message thread; either may be empty. Queued through
// BaseTorrentFile::QueueAnonJob, for work such as closing or flushing the
// torrent's files.

#include <cstdint>
#include <functional>

#include "torrent/torrent_job.h"

namespace zuza {

class AnonJob final : public TorrentJob {
 public:
  AnonJob(BaseTorrentFile* torrent, std::function<void()> work, std::function<void()> completion);

  bool Run() override;
  void Complete() override;
  int32_t GetIoKind() const override { return 1; }

 private:
  std::function<void()> work_;
  std::function<void()> completion_;
};

}  // namespace zuza
