#include "torrent/hash_job.h"

#include <utility>

#include "crypto/hash.h"
#include "files/disk_buffer.h"

namespace zuza {

HashJob::HashJob(BaseTorrentFile* torrent, std::unique_ptr<BaseHash> hasher, uint64_t offset,
                 std::shared_ptr<DiskBuffer> buffer, Completion completion)
    : TorrentIoJob(torrent, offset, std::move(buffer), false, kHashing),
      hasher_(std::move(hasher)),
      completion_(std::move(completion)) {}

HashJob::~HashJob() = default;

bool HashJob::Run() {
  if (!hasher_) return true;
  if (buffer && buffer->size() != 0) hasher_->Update(buffer->data(), buffer->size());
  digest = hasher_->Final();
  hasher_.reset();
  return true;
}

void HashJob::Complete() {
  if (completion_) completion_(digest, error, buffer);
}

}  // namespace zuza
