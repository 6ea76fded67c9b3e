// A torrent file's piece hashing and the step that makes a verified piece
// present for the folder and the peers.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/log.h"
#include "crypto/hash.h"
#include "disk_cache/disk_io_cache.h"
#include "files/disk_buffer.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "jobs/worker_pool.h"
#include "platform/clock_cache.h"
#include "torrent/file_storage.h"
#include "torrent/hash_job.h"
#include "torrent/have_bitmap.h"
#include "torrent/peer_connection.h"
#include "torrent/read_job.h"
#include "torrent/torrent_file.h"

namespace zuza {

void TorrentFile::QueueHashJob(uint64_t offset, uint64_t length, std::shared_ptr<DiskBuffer> buffer,
                               FileStorageFileType type, HashCompletion done) {
  // Runs on the core thread, from a read's completion or directly.
  auto hash = [this, offset, done](std::shared_ptr<DiskBuffer> data) {
    std::shared_ptr<WorkerPool> pool = worker_pool.lock();
    if (!LOG_ASSERT(pool && key)) return;
    Worker::JobPtr job(new HashJob(this, key->GetHashProvider().NewPieceHasher(), offset, std::move(data), done));
    pool->AddJob(job);
  };
  if (buffer) {
    hash(std::move(buffer));
    return;
  }
  if (disk_cache && disk_cache->GetLimitBytes() != 0) Log("cache miss (hash) for piece at offset %Lu", offset);
  std::shared_ptr<DiskBuffer> read = DiskBuffer::Allocate(length);
  auto completion = [this, read, hash = std::move(hash), done = std::move(done)](uint32_t result) {
    if (removed) return;
    if (result != 0) {
      done(ByteVector(), result, read);
      return;
    }
    hash(read);
  };
  QueueDiskJob(Worker::JobPtr(new ReadJob(this, std::move(completion), offset, read, type)), false);
}

void TorrentFile::HavePiece(uint64_t piece, bool completion_check) {
  if (!LOG_ASSERT(piece < piece_count)) return;
  if (TestPieceBit(have_bits, piece)) {
    Log("already have piece %z", piece);
    return;
  }
  last_activity = CachedNowSeconds.load(std::memory_order_relaxed);
  SetHave(piece);
  piece_states[piece].flags &= static_cast<uint8_t>(~PieceState::kDownloading);

  // A copy holds every connection for its calls: a connection that finds
  // itself useless disconnects and leaves the list.
  const std::vector<std::shared_ptr<PeerConnection>> walk(connections.begin(), connections.end());
  for (const std::shared_ptr<PeerConnection>& connection : walk) {
    if (connection->IsLoggedIn()) connection->SendHave(piece);
  }
  for (const std::shared_ptr<PeerConnection>& connection : walk) {
    if (connection->IsLoggedIn() && connection->CheckUseful()) connections.remove(connection);
  }
  UpdatePercentCompleted();

  if (!completion_check || have_count < piece_count) return;
  if ((flags & kHasMetadata) != 0 || !hash_required) {
    SetupPostDownloadWork(false);
    return;
  }
  if (file_hash.empty()) {
    Log("Have all pieces, waiting for file entry with non-empty file hash to request and verify metadata");
    return;
  }
  flags |= kMetadataWanted;
  ChangeState(State::kRecMetadata);
  AskConnectionsForMetadata();
}

}  // namespace zuza
