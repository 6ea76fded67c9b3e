#include "torrent/piece_table.h"

#include <cstring>
#include <utility>

namespace zuza {

namespace {

constexpr size_t kIndexBuckets = 1024;

}  // namespace

size_t PieceTable::HashBucket::operator()(const ByteVector& hash) const {
  if (hash.size() < 8) return 0;
  uint64_t bucket = 0;
  std::memcpy(&bucket, hash.data(), sizeof bucket);
  return static_cast<size_t>(bucket);
}

PieceTable::PieceTable() : rollsum_index(kIndexBuckets), hash_index(kIndexBuckets) {}

void PieceTable::Resize(uint64_t count) { records.resize(count); }

void PieceTable::SetPiece(uint64_t index, ByteVector hash, uint32_t rollsum) {
  PieceInfo& record = records.at(index);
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
