// Pieces with the same content: once one of them is verified, its bytes
// are copied into the others instead of fetching them from peers.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/log.h"
#include "entry_errors/file_entry_error.h"
#include "files/disk_buffer.h"
#include "files_controller/vavo_files_controller.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/read_job.h"
#include "torrent/suffix_write_job.h"
#include "torrent/torrent_file.h"

namespace zuza {

void TorrentFile::CheckDuplicatePieces(uint64_t piece) {
  if (prefer_net_over_disk || !pieces.HasHash(piece)) return;
  const uint64_t length = storage->GetPieceLength(piece);
  std::vector<uint64_t> targets;
  // A copy: RemoveDownloadPiece lets connections pick, which may mark more.
  const std::span<const uint64_t> found = pieces.FindByHash(pieces.records[piece].hash);
  const std::vector<uint64_t> same(found.begin(), found.end());
  for (const uint64_t other : same) {
    if (other == piece || other >= piece_count || storage->GetPieceLength(other) != length) continue;
    if (GetDownloadPiece(other)) {
      RemoveDownloadPiece(other);
      piece_contributors.erase(other);
    } else if (!TestPieceBit(unstarted_bits, other)) {
      continue;
    }
    // Out of both: neither picked nor asked for while the copy runs.
    ClearPieceBit(unstarted_bits, other);
    ClearPieceBit(requestable_bits, other);
    targets.push_back(other);
    Log("found duplicate piece %d", static_cast<int>(other));
  }
  if (targets.empty()) return;
  std::shared_ptr<DiskBuffer> buffer = DiskBuffer::Allocate(length);
  auto copied = [this](uint64_t target, uint32_t result) {
    if (removed) return;
    if (result != 0) {
      Log("CheckDuplicatePieces - write piece failed");
      SetWritePieceError({&target, 1}, result);
      return;
    }
    Log("piece %z complete (dup)", target);
    HavePiece(target, true);
  };
  auto read = [this, buffer, targets, copied](uint32_t result) {
    if (removed) return;
    if (result != 0) {
      Log("CheckDuplicatePieces - read piece failed");
      if (!error) SetFileEntryErrorInternal(std::make_shared<FileEntryError>(static_cast<int32_t>(result)));
      return;
    }
    for (const uint64_t target : targets) {
      QueueDiskJob(TorrentJobPtr(new WritePieceJob(this, target * piece_length, buffer,
                                                    [copied, target](uint32_t written) { copied(target, written); })),
                   false);
    }
  };
  QueueDiskJob(TorrentJobPtr(new ReadJob(this, std::move(read), piece * piece_length, buffer,
                                          FileStorageFileType::kSuffix)),
               false);
}

}  // namespace zuza
