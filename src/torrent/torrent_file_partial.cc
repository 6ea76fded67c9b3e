// A torrent file's pieces in progress across unloads: the written chunks of
// its unfinished pieces go to the folder's PartialPieceStore when it is
// destroyed, and come back when a torrent for the same entry resumes.

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "core/core_sequence.h"
#include "file_jobs/partial_download_store.h"
#include "identity/folder_key.h"
#include "torrent/download_chunks.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/torrent_file.h"

namespace zuza {

void TorrentFile::LogShort(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  LogHeadedV(LogFilter::kStrict, kLogCategory, format, args, "TF[%O] [%p]: ", LogKey(),
             static_cast<const void*>(this));
  va_end(args);
}

void TorrentFile::StorePartialPieces() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (error || !partial_store) return;
  const void* file_key = entry_ref.entry;
  std::vector<StoredPartialPiece> stored;
  for (const std::unique_ptr<DownloadPiece>& download : partial_pieces) {
    StoredPartialPiece piece{.piece = download->index, .chunk_size = download->block_size, .chunks = {}};
    for (uint64_t chunk = 0; chunk < download->chunks.size(); ++chunk) {
      if ((download->chunks[chunk].flags & DownloadChunk::kWritten) == 0) continue;
      LogShort("[%p] storing chunk %Lu of partial piece %Lu", file_key, chunk, download->index);
      piece.chunks.push_back(chunk);
    }
    if (!piece.chunks.empty()) stored.push_back(std::move(piece));
  }
  partial_store->Store(entry_ref.entry, entry_ref, std::move(stored));
}

void TorrentFile::LoadPartialPieces() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!partial_store) return;
  const StoredPartialFile* file = partial_store->Load(entry_ref.entry);
  if (!file) return;
  const void* file_key = entry_ref.entry;
  for (const StoredPartialPiece& stored : file->pieces) {
    // The record belongs to this version of the entry (its reference still
    // resolves), but nothing that sizes or indexes is taken on trust.
    if (stored.piece >= piece_count || stored.chunk_size == 0 || TestPieceBit(have_bits, stored.piece) ||
        piece_states[stored.piece].download) {
      continue;
    }
    auto download = std::make_unique<DownloadPiece>();
    download->index = stored.piece;
    download->length = storage->GetPieceLength(stored.piece);
    download->block_size = stored.chunk_size;
    download->chunk_count = (download->length + stored.chunk_size - 1) / stored.chunk_size;
    download->chunks.resize(download->chunk_count);
    download->range_start = range_span > 1 ? static_cast<int64_t>(RangeStart(stored.piece)) : -1;
    uint64_t loaded = 0;
    for (uint64_t chunk : stored.chunks) {
      if (chunk >= download->chunk_count || download->chunks[chunk].flags != 0) continue;
      LogShort("[%p] loading chunk %z of partial piece %z", file_key, chunk, stored.piece);
      download->chunks[chunk].flags = DownloadChunk::kRequested | DownloadChunk::kWritten | DownloadChunk::kReceived;
      ++loaded;
    }
    download->unrequested = download->chunk_count - loaded;
    download->unwritten = download->unrequested;
    download->outstanding = download->unrequested;
    download->last_request_time = 0;
    partial_pieces.push_back(std::move(download));
  }
}

}  // namespace zuza
