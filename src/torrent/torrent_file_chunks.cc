// Chunks received from peers: staged in the disk cache, written to the
// download file by disk jobs (one chunk at a time, or a whole range at
// once), and the piece hashed once all of it is on disk.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/log.h"
#include "disk_cache/disk_io_cache.h"
#include "entry_errors/block_file_entry_error.h"
#include "files/disk_buffer.h"
#include "files_controller/vavo_files_controller.h"
#include "platform/monotonic_clock.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/peer_connection.h"
#include "torrent/suffix_write_job.h"
#include "torrent/torrent_file.h"
#include "torrent/torrent_session.h"

namespace zuza {

namespace {

// A borrowing buffer over cache memory; null when the memory does not start
// on a page (the caller copies instead).
std::shared_ptr<DiskBuffer> WrapIfAligned(uint8_t* data, uint64_t length) {
  if (!data || reinterpret_cast<uintptr_t>(data) % DiskBuffer::kPageSize != 0) return nullptr;
  return DiskBuffer::Wrap(data, length);
}

}  // namespace

void TorrentFile::GotChunk(DownloadPiece* download, const ChunkID& id, std::span<const uint8_t> data,
                           const std::shared_ptr<PeerConnection>& connection) {
  if (!download || id.chunk >= download->chunk_count || data.size() != id.length) {
    connection->OnRequestDone(id);
    return;
  }
  DownloadChunk& chunk = download->chunks[id.chunk];
  // Two peers answered the same request: the first copy is the one kept.
  if ((chunk.flags & DownloadChunk::kReceived) != 0) {
    connection->OnRequestDone(id);
    return;
  }
  // A block can still arrive after the torrent left DOWNLOAD: the peer's
  // timing must not stop the process, so it is dropped.
  if (state != State::kDownload) {
    Log("dropped chunk %z/%z outside download", download->index, id.chunk);
    connection->OnRequestDone(id);
    return;
  }
  chunk.received_at = GetMonotonicMicroseconds();
  chunk.supplier = connection->peer_id.ShortId();
  chunk.flags |= DownloadChunk::kReceived;
  std::vector<PeerID>& contributors = piece_contributors[download->index];
  if (std::find(contributors.begin(), contributors.end(), connection->peer_id) == contributors.end()) {
    contributors.push_back(connection->peer_id);
  }
  // have_bytes counts present pieces only; the piece's length joins it once
  // the piece is verified.
  bytes_downloaded += id.length;
  --download->outstanding;
  if (InRangeMode()) {
    StoreRangeChunk(*download, id, data);
  } else {
    StoreChunk(*download, id, data, connection);
  }
}

void TorrentFile::StoreChunk(DownloadPiece& download, const ChunkID& id, std::span<const uint8_t> data,
                             const std::shared_ptr<PeerConnection>& connection) {
  const uint64_t piece = download.index;
  std::shared_ptr<CachePiece> entry;
  std::shared_ptr<DiskBuffer> buffer;
  // A cache smaller than a piece would evict the entry before it fills.
  if (disk_cache && static_cast<uint64_t>(disk_cache->GetLimitBytes()) >= piece_length) {
    entry = disk_cache->GetOrCreate(this, piece, piece_length);
    if (entry && id.begin + id.length <= entry->GetSize() && id.begin % entry->GetBlockSize() == 0) {
      uint8_t* place = entry->GetWritePtr(id.begin, id.length);
      std::memcpy(place, data.data(), data.size());
      buffer = WrapIfAligned(place, id.length);
    }
  }
  if (!buffer) {
    buffer = DiskBuffer::Allocate(id.length);
    if (!buffer->data()) {
      OnDoneWriteToDisk(piece, ENOMEM, id.chunk);
      return;
    }
    std::memcpy(buffer->data(), data.data(), data.size());
  }
  // The entry and the connection live until the write is done: the job
  // writes from the entry's memory, and the connection's request ends then.
  auto done = [this, piece, chunk = id.chunk, entry, connection](uint32_t result) {
    OnDoneWriteToDisk(piece, result, chunk);
  };
  QueueDiskJob(TorrentJobPtr(new WriteChunkJob(this, std::move(done), piece * piece_length + id.begin, buffer)),
               false);
}

void TorrentFile::StoreRangeChunk(DownloadPiece& download, const ChunkID& id, std::span<const uint8_t> data) {
  const uint64_t piece = download.index;
  const uint64_t first = RangeStart(piece);
  std::shared_ptr<CachePiece> entry = disk_cache ? disk_cache->Find(this, piece) : nullptr;
  if (!entry || id.begin + id.length > entry->GetSize() || id.begin % entry->GetBlockSize() != 0) {
    // The range's buffer is gone: the range is fetched again into a new one.
    Log("range %d lost its buffer, fetching it again", static_cast<int>(first));
    ResetFailedPiece(piece);
    return;
  }
  entry->Write(id.begin, data);
  for (uint64_t i = first; i < RangeEnd(first); ++i) {
    const DownloadPiece* other = GetDownloadPiece(i);
    if (other && other->outstanding > 0) return;
  }
  Log("finished downloading range %d", static_cast<int>(first));
  std::shared_ptr<CachePiece> head = disk_cache->Find(this, first);
  if (!LOG_ASSERT(head)) return;
  const std::shared_ptr<DiskBuffer>& memory = head->GetBuffer();
  std::shared_ptr<DiskBuffer> view = WrapIfAligned(memory->data() + head->GetBaseOffset(), RangeBytes(first));
  if (!view) {
    view = DiskBuffer::Allocate(RangeBytes(first));
    if (!view->data()) {
      OnDoneWriteRangeToDisk(first, ENOMEM);
      return;
    }
    std::memcpy(view->data(), memory->data() + head->GetBaseOffset(), RangeBytes(first));
  }
  auto done = [this, first, memory](uint32_t result) { OnDoneWriteRangeToDisk(first, result); };
  QueueDiskJob(TorrentJobPtr(new WriteChunkJob(this, std::move(done), first * piece_length, view)), false);
}

void TorrentFile::OnWriteFailed(std::span<const uint64_t> failed, uint32_t result, const char* where) {
  if (result == 2) {
    VavoFileEntry* live = entry_ref.Resolve();
    if (controller && live) controller->NotifyEntryUpdated(live);
    Log("missing or broken suffix file on %s", where);
  }
  SetWritePieceError(failed, result);
}

void TorrentFile::SetWritePieceError(std::span<const uint64_t> pieces, uint32_t result) {
  if (error || pieces.empty() || !controller) return;
  auto made = std::make_shared<WritePieceFileEntryError>(controller->settings(), entry_ref, pieces[0],
                                                         static_cast<int32_t>(result));
  for (const uint64_t piece : pieces.subspan(1)) made->AddPiece(entry_ref, piece, static_cast<int32_t>(result));
  SetFileEntryErrorInternal(std::move(made));
}

void TorrentFile::OnDoneWriteToDisk(uint64_t piece, uint32_t result, uint64_t chunk) {
  if (error) return;
  DownloadPiece* download = GetDownloadPiece(piece);
  if (!download || chunk >= download->chunk_count ||
      (download->chunks[chunk].flags & DownloadChunk::kReceived) == 0) {
    Log("piece download aborted while writing chunk %z/%z", piece, chunk);
    return;
  }
  if (result != 0) {
    const uint64_t failed[] = {piece};
    OnWriteFailed(failed, result, "WriteToDisk");
    return;
  }
  if (removed) return;
  DownloadChunk& written = download->chunks[chunk];
  if ((written.flags & DownloadChunk::kWritten) != 0) return;
  written.flags |= DownloadChunk::kWritten;
  const uint64_t unwritten = --download->unwritten;
  // The connection may pick at once: the piece's counts are final first.
  download->ReleaseChunkRequester(chunk);
  if (unwritten != 0) return;
  if (TestPieceBit(requestable_bits, piece)) ClearRequestable(piece);
  if (TorrentSession::IsShuttingDown()) return;
  download = GetDownloadPiece(piece);
  if (!download) return;
  std::shared_ptr<CachePiece> holder;
  std::shared_ptr<DiskBuffer> buffer = ViewCachedPiece(piece, download->length, &holder);
  QueueHashJob(piece * piece_length, download->length, std::move(buffer), FileStorageFileType::kSuffix,
               [this, piece, holder](const ByteVector& hash, uint32_t hash_error, std::shared_ptr<DiskBuffer>) {
                 PieceHashed(piece, hash, hash_error);
               });
}

void TorrentFile::OnDoneWriteRangeToDisk(uint64_t first, uint32_t result) {
  if (error) return;
  if (result != 0) {
    std::vector<uint64_t> failed;
    for (uint64_t piece = first; piece < RangeEnd(first); ++piece) failed.push_back(piece);
    OnWriteFailed(failed, result, "WriteRangeToDisk");
    return;
  }
  if (removed) return;
  for (uint64_t piece = first; piece < RangeEnd(first); ++piece) {
    DownloadPiece* download = GetDownloadPiece(piece);
    if (!download) continue;
    for (DownloadChunk& chunk : download->chunks) chunk.flags |= DownloadChunk::kWritten;
    download->unwritten = 0;
    if (TestPieceBit(requestable_bits, piece)) ClearRequestable(piece);
    for (uint64_t chunk = 0; chunk < download->chunk_count; ++chunk) download->ReleaseChunkRequester(chunk);
    download = GetDownloadPiece(piece);
    if (!download) continue;
    Log("written range %d/%d", static_cast<int>(first), static_cast<int>(piece));
    std::shared_ptr<CachePiece> holder;
    std::shared_ptr<DiskBuffer> buffer = ViewCachedPiece(piece, download->length, &holder);
    QueueHashJob(piece * piece_length, download->length, std::move(buffer), FileStorageFileType::kSuffix,
                 [this, piece, holder](const ByteVector& hash, uint32_t hash_error, std::shared_ptr<DiskBuffer>) {
                   PieceHashed(piece, hash, hash_error);
                 });
  }
}

std::shared_ptr<DiskBuffer> TorrentFile::ViewCachedPiece(uint64_t piece, uint64_t length,
                                                         std::shared_ptr<CachePiece>* holder) {
  if (!disk_cache) return nullptr;
  std::shared_ptr<CachePiece> entry = disk_cache->Find(this, piece);
  // The piece's own bytes must be there; the entry of a short last piece
  // has the nominal size, and its blocks past the file's end are never
  // written. A read back from the file is no way out: a cloud object being
  // uploaded in parts reads nothing until its upload is complete.
  if (!entry || length > piece_length || !entry->GetReadPtr(0, length)) return nullptr;
  std::shared_ptr<DiskBuffer> view = WrapIfAligned(const_cast<uint8_t*>(entry->GetReadPtr(0, length)), length);
  if (view) *holder = std::move(entry);
  return view;
}

}  // namespace zuza
