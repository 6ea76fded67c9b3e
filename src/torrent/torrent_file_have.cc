// A torrent file's piece state: the three bitmaps, the per-piece records and
// the counts, kept consistent with each other and published to the folder's
// live entry.

#include <optional>
#include <span>

#include "base/log.h"
#include "core/core_sequence.h"
#include "disk_cache/disk_io_cache.h"
#include "file_jobs/files_controller_listener.h"
#include "files_controller/vavo_files_controller.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/torrent_file.h"

namespace zuza {

uint32_t TorrentFile::HaveCountOf(const VavoFileEntry& item) {
  return item.HasContent() ? item.have_pieces : 0;
}

bool TorrentFile::PublishesPieces() const {
  return static_cast<uint32_t>(state) >= static_cast<uint32_t>(State::kDownload) &&
         state != State::kPostDownloadWork;
}

void TorrentFile::NotifyPiecesChanged(VavoFileEntry* live, uint32_t previous_have) const {
  FilesControllerListener* listener = controller ? controller->GetListener() : nullptr;
  if (listener) listener->OnEntryPiecesChanged(live, previous_have);
}

void TorrentFile::AllocatePieceState() {
  ZUZA_DCHECK_CORE_LOCKED();
  const size_t bytes = PieceBitmapBytes(piece_count);
  have_bits.assign(bytes, 0);
  requestable_bits.assign(bytes, 0);
  unstarted_bits.assign(bytes, 0);
  piece_states.assign(piece_count, PieceState{});
  have_count = 0;
  // No bit is set any more.
  have_bytes = 0;
  if (PublishesPieces() && piece_count != 0) PublishHavePieces();
  for (uint64_t piece = 0; piece < piece_count; ++piece) {
    if (TestPieceBit(have_bits, piece)) continue;
    SetPieceBit(requestable_bits, piece);
    SetPieceBit(unstarted_bits, piece);
  }
}

void TorrentFile::SetHave(uint64_t piece) {
  if (!LOG_ASSERT(piece < piece_count && !TestPieceBit(have_bits, piece))) return;
  SetPieceBit(have_bits, piece);
  ClearPieceBit(requestable_bits, piece);
  ClearPieceBit(unstarted_bits, piece);
  ++have_count;
  if (PublishesPieces() && have_count < piece_count) PublishHavePieces();
  have_bytes += storage->GetPieceLength(piece);
  if (have_bytes > storage->file_size) FatalAssert("torrent/TorrentFile", __LINE__);
}

void TorrentFile::ClearHave(uint64_t piece) {
  if (!LOG_ASSERT(piece < piece_count && TestPieceBit(have_bits, piece))) return;
  ClearPieceBit(have_bits, piece);
  SetPieceBit(unstarted_bits, piece);
  SetPieceBit(requestable_bits, piece);
  have_bytes -= storage->GetPieceLength(piece);
  --have_count;
  UpdateInterest();
  if (disk_cache) disk_cache->Remove(this, piece);
  VavoFileEntry* live = entry_ref.Resolve();
  if (live && live->UpdateHavePieces(static_cast<uint32_t>(have_count), std::span<const uint8_t>(have_bits))) {
    NotifyPiecesChanged(live, HaveCountOf(*live));
  }
}

void TorrentFile::PublishHavePieces() {
  VavoFileEntry* live = entry_ref.Resolve();
  if (!live) {
    entry.UpdateHavePieces(0, std::nullopt);
    return;
  }
  const uint32_t previous = HaveCountOf(*live);
  entry.UpdateHavePieces(0, std::nullopt);
  if (live->UpdateHavePieces(static_cast<uint32_t>(have_count), std::span<const uint8_t>(have_bits))) {
    NotifyPiecesChanged(live, previous);
  }
}

void TorrentFile::ResetPieces() {
  ZUZA_DCHECK_CORE_LOCKED();
  for (uint64_t piece = 0; piece < piece_count; ++piece) {
    ClearPieceBit(have_bits, piece);
    SetPieceBit(requestable_bits, piece);
    SetPieceBit(unstarted_bits, piece);
  }
  have_count = 0;
  have_bytes = 0;
}

void TorrentFile::ResetPiecesAndEntry() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (VavoFileEntry* live = entry_ref.Resolve()) {
    const uint32_t previous = HaveCountOf(*live);
    live->UpdateHavePieces(0, std::nullopt);
    // Told even when the entry held nothing: the folder re-reads the entry.
    NotifyPiecesChanged(live, previous);
  }
  entry.UpdateHavePieces(0, std::nullopt);
  ResetPieces();
}

void TorrentFile::SetRequestable(uint64_t piece) {
  if (!LOG_ASSERT(piece < piece_count)) return;
  SetPieceBit(requestable_bits, piece);
  UpdateInterest();
}

void TorrentFile::ClearRequestable(uint64_t piece) {
  if (!LOG_ASSERT(piece < piece_count)) return;
  ClearPieceBit(requestable_bits, piece);
  UpdateInterest();
}

}  // namespace zuza
