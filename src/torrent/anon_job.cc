#include "torrent/anon_job.h"

#include <utility>

namespace zuza {

AnonJob::AnonJob(BaseTorrentFile* torrent, std::function<void()> work, std::function<void()> completion)
    : TorrentJob(torrent, 0), work_(std::move(work)), completion_(std::move(completion)) {}

bool AnonJob::Run() {
  if (work_) work_();
  return true;
}

void AnonJob::Complete() {
  if (completion_) completion_();
}

}  // namespace zuza
