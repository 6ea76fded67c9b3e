#pragma once
// PieceTable: a torrent's per-piece hashes from its metadata, with two
// indexes that find the pieces matching a block of local data: by rolling
// checksum and by piece hash.
//
// Threads: the owning torrent's (core message thread).

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/bytevector.h"

namespace zuza {

struct PieceInfo {
  // From the metadata; empty when it carries none.
  ByteVector hash;
  // The piece's own computed hash when the metadata carries none.
  ByteVector local_hash;
  // 0: none.
  uint32_t rollsum = 0;
  uint64_t index = 0;
  // The partial-piece state.
  int32_t state = 0;
};

class PieceTable {
 public:
  // Buckets a piece hash by its first 8 bytes (0 for a shorter hash).
  struct HashBucket {
    size_t operator()(const ByteVector& hash) const;
  };

  // New records are empty, surplus ones freed; the indexes are made ready
  // for that many pieces.
  void Resize(uint64_t count);
  // Stores the three; indexes the piece under rollsum (unless 0) and hash.
  void SetPiece(uint64_t index, ByteVector hash, uint32_t rollsum);
  // The piece's record holds a hash from the metadata to check its bytes
  // against; false for a piece past the table.
  bool HasHash(uint64_t index) const { return index < records.size() && !records[index].hash.empty(); }
  // The pieces with that checksum or hash; empty when none.
  std::span<const uint64_t> FindByRollsum(uint32_t rollsum) const;
  std::span<const uint64_t> FindByHash(const ByteVector& hash) const;

  std::vector<PieceInfo> records;
  std::unordered_map<uint32_t, std::vector<uint64_t>> rollsum_index;
  std::unordered_map<ByteVector, std::vector<uint64_t>, HashBucket> hash_index;
};

}  // namespace zuza
