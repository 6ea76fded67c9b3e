#pragma once
// WritePieceJob: writes a piece copied from local data into the suffix file.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "torrent/suffix_write_job.h"

namespace zuza {

class WritePieceJob final : public SuffixWriteJob {
 public:
  WritePieceJob(TorrentFile* torrent, uint64_t offset, std::shared_ptr<DiskBuffer> buffer,
                std::function<void(uint32_t)> completion);

 private:
  // The piece the job's offset falls in.
  uint64_t Piece() const;
  void LogOpenFailure(const std::string& path) const override;
  void LogWriteFailure(const std::string& path) const override;
  void LogTruncateFailure(const std::string& path) const override;
};

}  // namespace zuza
