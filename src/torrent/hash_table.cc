#include "torrent/hash_table.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace zuza {

namespace {

// The most buckets each index is made with; more pieces grow it as they come.
constexpr uint64_t kIndexBuckets = 1024;

// Takes index out of the bucket of value, dropping a bucket left empty.
template <typename Index, typename Value>
void Unindex(Index& indexes, const Value& value, uint64_t index) {
  const auto found = indexes.find(value);
  if (found == indexes.end()) return;
  std::erase(found->second, index);
  if (found->second.empty()) indexes.erase(found);
}

}  // namespace

size_t PieceTable::HashBucket::operator()(const ByteVector& hash) const {
  if (hash.size() < 8) return 0;
  uint64_t bucket = 0;
  std::memcpy(&bucket, hash.data(), sizeof bucket);
  return static_cast<size_t>(bucket);
}

void PieceTable::Resize(uint64_t count) {
  records.resize(count);
  // Sized for the pieces, not for the most a big torrent fills: a small
  // file's torrent has a piece or two, and a sync of small files makes one on
  // each side for every file.
  const auto buckets = static_cast<size_t>(std::min<uint64_t>(count, kIndexBuckets));
  rollsum_index.reserve(buckets);
  hash_index.reserve(buckets);
}

void PieceTable::SetPiece(uint64_t index, ByteVector hash, uint32_t rollsum) {
  PieceInfo& record = records.at(index);
  if (!record.hash.empty()) {
    // Set before (the metadata parsed again): the same values are indexed
    // already; other values leave the buckets of the old ones, which would
    // find the piece by a hash it no longer has.
    if (record.hash == hash && record.rollsum == rollsum && record.index == index) return;
    Unindex(rollsum_index, record.rollsum, index);
    Unindex(hash_index, record.hash, index);
  }
  record.index = index;
  record.rollsum = rollsum;
  if (rollsum != 0) rollsum_index[rollsum].push_back(index);
  hash_index[hash].push_back(index);
  record.hash = std::move(hash);
}

std::span<const uint64_t> PieceTable::FindByRollsum(uint32_t rollsum) const {
  const auto found = rollsum_index.find(rollsum);
  if (found == rollsum_index.end()) return {};
  return found->second;
}

std::span<const uint64_t> PieceTable::FindByHash(const ByteVector& hash) const {
  const auto found = hash_index.find(hash);
  if (found == hash_index.end()) return {};
  return found->second;
}

}  // namespace zuza
