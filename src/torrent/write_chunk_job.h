#pragma once
// WriteChunkJob: writes a chunk received from a peer into the suffix file.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "torrent/suffix_write_job.h"

namespace zuza {

class WriteChunkJob final : public SuffixWriteJob {
 public:
  WriteChunkJob(TorrentFile* torrent, std::function<void(uint32_t)> completion, uint64_t offset,
                std::shared_ptr<DiskBuffer> buffer);

 private:
  void LogOpenFailure(const std::string& path) const override;
  void LogWriteFailure(const std::string& path) const override;
  void LogTruncateFailure(const std::string& path) const override;
};

}  // namespace zuza
