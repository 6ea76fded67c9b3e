// A lazily indexed file's piece hashes kept from its last torrent: checked
// when the torrent loads without metadata, and taken as far as they agree
// with the entry. The blob holds one digest-size slot per piece, zero while
// the piece's hash is unknown; the unload side is SavePartialMetadata.
//
// Threads: the core message thread.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>

#include "base/bytevector.h"
#include "base/log.h"
#include "core/core_sequence.h"
#include "crypto/hash.h"
#include "hashing/torrent_hasher.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "torrent/torrent_file.h"

namespace zuza {

namespace {

bool IsKnownSlot(std::span<const uint8_t> slot) {
  return std::any_of(slot.begin(), slot.end(), [](uint8_t byte) { return byte != 0; });
}

}  // namespace

void TorrentFile::InitPartialMetadata() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!lazy_indexing || !key) return;
  // The entry stays while its torrent is loaded; should it be gone, nothing
  // is read through its reference.
  VavoFileEntry* live = entry_ref.Resolve();
  if (!live) return;
  const uint64_t digest = static_cast<uint64_t>(key->GetHashProvider().NewPieceHasher()->DigestSize());
  const uint64_t expected = piece_count * digest;
  const std::span<const uint8_t> blob(partial_metadata.data(), partial_metadata.size());
  if (blob.empty()) {
    Log("partial meta not found or out of date");
  } else if (blob.size() != expected) {
    Log("invalid partial meta, wrong size: %z != %z", static_cast<uint64_t>(blob.size()), expected);
  }
  const bool size_ok = blob.size() == expected;
  const auto slot = [&](uint64_t piece) { return blob.subspan(piece * digest, digest); };

  if (entry.IsPresentLocally(true)) {
    indexing_job.reset();
    indexed_count = 0;
    // An empty file has no pieces to hash and no metadata to make.
    if (piece_count == 0 || entry.size <= 0) {
      lazy_indexing = false;
      return;
    }
    auto job = std::make_shared<TorrentHasher>(settings, key, static_cast<uint64_t>(entry.size), piece_length);
    // The hasher must cut the file where the torrent does, or its hashes
    // would describe other pieces.
    if (!LOG_ASSERT(job->GetPieceCount() == piece_count)) return;
    indexing_job = job;
    if (!size_ok) return;
    for (uint64_t piece = 0; piece < piece_count && piece < pieces.records.size(); ++piece) {
      if (!IsKnownSlot(slot(piece))) continue;
      // An encrypted folder hashes its pieces again: the kept digests
      // cannot give the digests of their ciphertext.
      if (!job->RestorePieceDigest(piece, slot(piece))) continue;
      pieces.records[piece].state = 3;
      ++indexed_count;
    }
    if (indexed_count == piece_count) CompleteIndexing(nullptr);
    return;
  }

  bool agrees = size_ok;
  for (uint64_t piece = 0; agrees && piece < piece_count; ++piece) {
    const bool has = live->HasPiece(static_cast<uint32_t>(piece));
    const bool known = IsKnownSlot(slot(piece));
    if (has == known) continue;
    const ByteVector bytes(slot(piece).data(), digest);
    Log("invalid partial meta, wrong state of piece %z, %d %O", piece, has ? 1 : 0, &bytes);
    agrees = false;
  }
  if (agrees) {
    for (uint64_t piece = 0; piece < piece_count && piece < pieces.records.size(); ++piece) {
      if (live->HasPiece(static_cast<uint32_t>(piece))) {
        pieces.records[piece].local_hash = ByteVector(slot(piece).data(), digest);
      }
    }
    return;
  }
  // The pieces the entry claims cannot be checked without their hashes:
  // they are found again by download or rescan.
  if (live->IsFileOrStream() && live->size != 0 && HaveCountOf(*live) != 0) ResetPiecesAndEntry();
}

}  // namespace zuza
