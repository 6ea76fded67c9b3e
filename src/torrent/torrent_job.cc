#include "torrent/torrent_job.h"

#include <functional>
#include <memory>

#include "files_controller/vavo_files_controller.h"
#include "jobs/job_activity_monitor.h"
#include "torrent/base_torrent_file.h"

namespace zuza {

namespace {

std::shared_ptr<JobActivityMonitor> MonitorOf(const BaseTorrentFile* torrent) {
  if (!torrent || !torrent->controller) return nullptr;
  return torrent->controller->GetActivityMonitor();
}

}  // namespace

TorrentJob::TorrentJob(BaseTorrentFile* torrent, uint64_t offset)
    : torrent(torrent), offset(offset), entry_path_(torrent ? torrent->entry.GetDiskPath() : std::string()) {
  if (torrent) torrent->AddRef();
  SetActivity(kDetectStuck, MonitorOf(torrent));
}

TorrentJob::~TorrentJob() {
  if (!torrent) return;
  if (bound_) torrent->DiskJobGone();
  torrent->Release();
}

const std::type_info& TorrentJob::GetOrderType() const { return typeid(TorrentJob); }

bool TorrentJob::IsBeforeOnDisk(const Worker::JobPtr& other) const {
  if (!other || other->GetOrderType() != typeid(TorrentJob)) return false;
  const auto& peer = static_cast<const TorrentJob&>(*other);
  if (torrent != peer.torrent) return std::less<const BaseTorrentFile*>()(torrent, peer.torrent);
  return GetSortKey() < peer.GetSortKey();
}

std::shared_ptr<JobActivityMonitor> TorrentJob::ActivityMonitor() const { return MonitorOf(torrent); }

uint64_t TorrentJob::GetSortKey() const { return 0; }

std::string TorrentJob::GetDescription() const { return entry_path_; }

}  // namespace zuza
