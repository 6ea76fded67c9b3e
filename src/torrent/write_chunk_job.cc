#include "torrent/write_chunk_job.h"

#include <utility>

#include "base/log.h"
#include "files/disk_buffer.h"
#include "torrent/base_torrent_file.h"

namespace zuza {

WriteChunkJob::WriteChunkJob(TorrentFile* torrent, std::function<void(uint32_t)> completion, uint64_t offset,
                             std::shared_ptr<DiskBuffer> buffer)
    : SuffixWriteJob(torrent, offset, std::move(buffer), std::move(completion)) {}

void WriteChunkJob::LogOpenFailure(const std::string& path) const {
  LogMasked(BaseTorrentFile::kLogCategory, "WriteJob: unable to get handle to file \"%s\" - %u", path.c_str(),
            error);
}

void WriteChunkJob::LogWriteFailure(const std::string& path) const {
  LogMasked(BaseTorrentFile::kLogCategory, "WriteJob: unable to write to file \"%s\" %Lu(%z) - %u", path.c_str(),
            offset, static_cast<size_t>(buffer->size()), error);
}

void WriteChunkJob::LogTruncateFailure(const std::string& path) const {
  LogMasked(BaseTorrentFile::kLogCategory, "WriteChunkJob: unable to truncate file \"%s\" - %u", path.c_str(),
            error);
}

}  // namespace zuza
