#include "torrent/torrent_io_job.h"

#include <utility>

#include "base/strfmt.h"
#include "files/disk_buffer.h"

namespace zuza {

namespace {

std::string Describe(const std::string& path, uint64_t end) {
  if (end == 0) return path;
  return FormatString("%s offset: %Ld", path.c_str(), static_cast<int64_t>(end));
}

}  // namespace

TorrentIoJob::TorrentIoJob(BaseTorrentFile* torrent, uint64_t offset, std::shared_ptr<DiskBuffer> buffer_in,
                           bool async, Activity activity)
    : TorrentJob(torrent, offset),
      buffer(std::move(buffer_in)),
      async_(async),
      description_(Describe(entry_path(), offset + (buffer ? buffer->size() : 0))) {
  SetActivity(activity, ActivityMonitor());
}

uint64_t TorrentIoJob::GetSortKey() const { return offset; }

std::string TorrentIoJob::GetDescription() const { return description_; }

bool TorrentIoJob::IsAsync() const { return async_; }

bool TorrentIoJob::OnAsyncDone() { return FinishIo(); }

bool TorrentIoJob::EndWithoutIo() {
  if (async_) SetAsyncDone(true);
  return true;
}

bool TorrentIoJob::AfterTransfer(bool sync) {
  if (!async_) return FinishIo();
  if (sync) SetAsyncDone(true);
  return true;
}

}  // namespace zuza
