#include "torrent/file_storage.h"

#include <algorithm>

#include "entries/vavo_file_entry.h"
#include "platform/monotonic_clock.h"

namespace zuza {

namespace {

constexpr uint32_t kOwnerExecute = 0100;

}  // namespace

FileStorage::FileStorage(TorrentFile* owner) : owner(owner), last_lock_check(GetMonotonicSeconds()) {}

void FileStorage::InitFromEntry(const VavoFileEntry& entry) {
  executable = (entry.perm & kOwnerExecute) != 0;
  file_size = entry.size > 0 ? static_cast<uint64_t>(entry.size) : 0;
  piece_count = entry.total_pieces;
}

void FileStorage::SetLayout(uint64_t count, uint64_t length) {
  piece_count = count;
  piece_length = length;
}

uint64_t FileStorage::GetPieceLength(uint64_t piece) const {
  // Entries from peers may claim more pieces than their size fills; the
  // bound comes first so that the product below cannot overflow.
  if (piece_length == 0 || piece > file_size / piece_length) return 0;
  const uint64_t start = piece * piece_length;
  if (start >= file_size) return 0;
  const uint64_t rest = file_size - start;
  return piece + 1 == piece_count ? rest : std::min(piece_length, rest);
}

}  // namespace zuza
