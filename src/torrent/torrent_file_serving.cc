// A torrent file's reads for the peers it serves: blocks from the disk cache
// when whole there, otherwise from disk. During lazy indexing those reads
// also hash the file: a request at the start of an unindexed piece reads the
// whole piece, which is then hashed on the worker pool, and once every piece
// is hashed the metadata and content hash are built and published.
//
// Threads: everything here runs on the core message thread, except the
// hashing and the metadata build, which own shared references to the buffer
// and the hasher; a file-storage reference keeps the handles open meanwhile.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "base/log.h"
#include "core/core_sequence.h"
#include "disk_cache/disk_io_cache.h"
#include "entry_errors/file_entry_error.h"
#include "files/disk_buffer.h"
#include "files_controller/vavo_files_controller.h"
#include "hashing/torrent_hasher.h"
#include "identity/folder_key.h"
#include "jobs/worker_pool.h"
#include "torrent/file_storage.h"
#include "torrent/peer_connection.h"
#include "torrent/read_job.h"
#include "torrent/torrent_file.h"

namespace zuza {

std::shared_ptr<CachePiece> TorrentFile::FindCachedPiece(uint64_t piece) {
  return disk_cache ? disk_cache->Find(this, piece) : nullptr;
}

ChunkRead TorrentFile::ReadChunk(uint64_t offset, uint64_t length, std::function<void(uint32_t)> done) {
  const uint64_t piece = offset / piece_length;
  const bool known_piece = piece < pieces.records.size() && piece < piece_count && storage;
  const uint64_t piece_start = piece * piece_length;
  const uint64_t piece_bytes = known_piece ? storage->GetPieceLength(piece) : 0;
  // Only a request at a piece's start indexes it: the piece is then read
  // whole, which costs nothing the peer did not ask for anyway.
  const bool indexes = known_piece && lazy_indexing && indexing_job && offset == piece_start &&
                       pieces.records[piece].state == 0 && entry.IsPresentLocally(true);
  if (indexes) {
    pieces.records[piece].state = 1;
    length = std::max(length, piece_bytes);
  } else if (known_piece && pieces.records[piece].state == 1 && offset - piece_start + length <= piece_bytes) {
    // The piece is being read whole: this request is answered from that
    // buffer when the read completes.
    const auto found = pending_reads.find(piece);
    if (found != pending_reads.end()) {
      found->second.waiters.push_back(std::move(done));
      return {found->second.buffer, found->second.data + (offset - piece_start)};
    }
  }

  std::shared_ptr<DiskBuffer> buffer = DiskBuffer::Allocate(length);
  if (indexes) {
    PendingPieceRead& pending = pending_reads[piece];
    pending.data = buffer->data();
    pending.buffer = buffer;
    pending.waiters.push_back(std::move(done));
    done = nullptr;
  }
  // A seeding file is whole in its place; any other is read from its
  // download.
  const FileStorageFileType type =
      state == State::kSeed ? FileStorageFileType::kOriginal : FileStorageFileType::kSuffix;
  std::optional<uint64_t> indexed_piece;
  if (indexes) indexed_piece = piece;
  // The completion keeps the buffer: the hashing still needs it after the
  // callers were answered.
  auto completion = [this, indexed_piece, buffer, done = std::move(done)](uint32_t result) {
    OnChunkRead(result, indexed_piece, buffer, done);
  };
  QueueDiskJob(TorrentJobPtr(new ReadJob(this, std::move(completion), offset, buffer, type)), false);
  return {buffer, buffer->data()};
}

void TorrentFile::OnChunkRead(uint32_t result, std::optional<uint64_t> indexed_piece,
                              const std::shared_ptr<DiskBuffer>& buffer, const std::function<void(uint32_t)>& done) {
  if (removed) return;
  // Taken before the callers send what was read: the first block served
  // proves the file readable.
  const bool first_upload = bytes_uploaded == 0;
  if (indexed_piece) {
    const uint64_t piece = *indexed_piece;
    std::vector<std::function<void(uint32_t)>> waiters;
    if (auto found = pending_reads.find(piece); found != pending_reads.end()) {
      waiters = std::move(found->second.waiters);
      pending_reads.erase(found);
    }
    // The piece leaves state 1 before anyone is answered: an answer may
    // issue the next read of this piece, which must not wait for a read
    // that is over.
    pieces.records[piece].state = result == 0 ? 2 : 0;
    for (const std::function<void(uint32_t)>& waiter : waiters) {
      if (waiter) waiter(result);
    }
  } else if (done) {
    done(result);
  }
  if (result != 0) {
    Log("ReadFile");
    if (!error)
      SetFileEntryErrorInternal(
          std::make_shared<FileEntryError>(FileEntryErrorKind::kNoError, static_cast<int32_t>(result)));
    return;
  }
  if (first_upload && controller) controller->ClearEntryLock(entry_ref);
  if (!indexed_piece) return;

  const uint64_t piece = *indexed_piece;
  const std::shared_ptr<WorkerPool> pool = worker_pool.lock();
  // The hasher goes when a peer proved the file changed; the piece is then
  // not hashed at all.
  const std::shared_ptr<TorrentHasher> job = indexing_job;
  if (!job || !LOG_ASSERT(pool)) {
    pieces.records[piece].state = 0;
    return;
  }
  AddRef();
  // HashChunk may encrypt the buffer in place: every caller was answered
  // above and no other reader holds its bytes.
  const uint64_t offset = piece * piece_length;
  pool->RunAsync([job, buffer, offset] { job->HashChunk(buffer->Payload(), offset); },
                 [this, piece] { OnPieceIndexed(piece); });
}

void TorrentFile::OnPieceIndexed(uint64_t piece) {
  Release();
  auto indexed = [this, piece] {
    ++indexed_count;
    if (piece < pieces.records.size()) pieces.records[piece].state = 3;
  };
  if (indexed_count + 1 == piece_count) {
    CompleteIndexing(std::move(indexed));
    return;
  }
  indexed();
}

void TorrentFile::CompleteIndexing(std::function<void()> done) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::shared_ptr<WorkerPool> pool = worker_pool.lock();
  const std::shared_ptr<TorrentHasher> job = indexing_job;
  if (!job || !LOG_ASSERT(pool)) {
    if (done) done();
    return;
  }
  struct Built {
    bool ok = false;
    ByteVector metadata;
    ByteVector file_hash;
  };
  auto built = std::make_shared<Built>();
  AddRef();
  pool->RunAsync([job, built] { built->ok = job->BuildPieceDictionary(&built->metadata, &built->file_hash); },
                 [this, built, done = std::move(done)] {
                   Release();
                   if (done) done();
                   if (!entry_ref.Resolve()) {
                     KillPeers("entry changed");
                     return;
                   }
                   if (!built->ok) {
                     // The hasher failed to encrypt a piece: nothing can be
                     // published, and the file stays without a content hash.
                     Log("unable to build metadata of indexed file");
                     return;
                   }
                   Log("last piece indexed");
                   metadata = std::move(built->metadata);
                   entry.SetContent(*key, built->file_hash, entry.size, static_cast<uint32_t>(piece_count));
                   // The encrypted part is made from the key whenever the
                   // entry is written for a peer; only the signature must
                   // follow the new content here.
                   if (controller) controller->SignEntry(&entry, false);
                   if (!removed) {
                     if (!ApplyMetadata()) FatalAssert(kSourceName, __LINE__);
                     SendFileEntryToPeers();
                   }
                   UpdateVavoTreeFileEntry(nullptr, static_cast<uint32_t>(have_count.load()));
                   lazy_indexing = false;
                 });
}

void TorrentFile::SendFileEntryToPeers() {
  // A copy: a send may close a connection, which leaves the list.
  const std::vector<std::shared_ptr<PeerConnection>> walk(connections.begin(), connections.end());
  for (const std::shared_ptr<PeerConnection>& connection : walk) {
    if (connection->IsLoggedIn()) connection->SendFileEntry();
  }
}

}  // namespace zuza
