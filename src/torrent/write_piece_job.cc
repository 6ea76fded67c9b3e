#include "torrent/write_piece_job.h"

#include <utility>

#include "base/log.h"
#include "torrent/file_storage.h"
#include "torrent/torrent_file.h"

namespace zuza {

WritePieceJob::WritePieceJob(TorrentFile* torrent, uint64_t offset, std::shared_ptr<DiskBuffer> buffer,
                             std::function<void(uint32_t)> completion)
    : SuffixWriteJob(torrent, offset, std::move(buffer), std::move(completion)) {}

uint64_t WritePieceJob::Piece() const {
  const uint64_t length = Owner().storage->GetPieceLength(0);
  return length == 0 ? 0 : offset / length;
}

void WritePieceJob::LogOpenFailure(const std::string& path) const {
  LogMasked(BaseTorrentFile::kLogCategory, "Unable to open suffix file \"%s\" to copy piece %Lu from local file - %u",
            path.c_str(), Piece(), error);
}

void WritePieceJob::LogWriteFailure(const std::string& path) const {
  LogMasked(BaseTorrentFile::kLogCategory,
            "Unable to write to suffix file \"%s\" to copy piece %Lu from local file - %u", path.c_str(), Piece(),
            error);
}

void WritePieceJob::LogTruncateFailure(const std::string& path) const {
  LogMasked(BaseTorrentFile::kLogCategory, "WritePieceJob: unable to truncate file \"%s\" - %u", path.c_str(),
            error);
}

}  // namespace zuza
