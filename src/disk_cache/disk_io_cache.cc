#include "disk_cache/disk_io_cache.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "base/log.h"
#include "files/disk_buffer.h"
#include "platform/recycled_blocks.h"

namespace zuza {

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kMinCapBytes = 50 * kMiB;

}  // namespace

CachePiece::CachePiece(const void* owner, uint64_t piece_index, uint64_t size, std::shared_ptr<Block> block,
                       uint64_t base_offset)
    : block_(std::move(block)),
      base_offset_(base_offset),
      owner_(owner),
      piece_index_(piece_index),
      size_(size),
      block_size_(std::min(size, kMaxBlockSize)),
      // Rounded up so that a size that is no power of two still has a flag
      // for its short last block.
      block_present_((size + block_size_ - 1) / block_size_, 0) {}

uint8_t* CachePiece::Data() const {
  return block_->buffer->data() + base_offset_;
}

void CachePiece::MarkPresent(uint64_t offset, uint64_t length) {
  FATAL_ASSERT(length >= 1 && length <= size_ && offset <= size_ - length);
  FATAL_ASSERT(offset % block_size_ == 0);
  std::fill(block_present_.begin() + static_cast<ptrdiff_t>(offset / block_size_),
            block_present_.begin() + static_cast<ptrdiff_t>((offset + length - 1) / block_size_ + 1), 1);
}

uint8_t* CachePiece::GetWritePtr(uint64_t offset, uint64_t length) {
  MarkPresent(offset, length);
  return Data() + offset;
}

void CachePiece::Write(uint64_t offset, std::span<const uint8_t> bytes) {
  memcpy(GetWritePtr(offset, bytes.size()), bytes.data(), bytes.size());
}

const uint8_t* CachePiece::GetReadPtr(uint64_t offset, uint64_t length) const {
  if (length == 0 || length > size_ || offset > size_ - length) return nullptr;
  const auto first = block_present_.begin() + static_cast<ptrdiff_t>(offset / block_size_);
  const auto end = block_present_.begin() + static_cast<ptrdiff_t>((offset + length - 1) / block_size_ + 1);
  if (std::find(first, end, 0) != end) return nullptr;
  return Data() + offset;
}

bool CachePiece::IsComplete() const {
  return std::find(block_present_.begin(), block_present_.end(), 0) == block_present_.end();
}

int64_t DiskIOCacheLimit(int64_t setting_mib, uint64_t physical_memory) {
  const int64_t cap = std::max(kMinCapBytes, static_cast<int64_t>(physical_memory / 5));
  // Compared in MiB first: the setting is the user's and may be any number.
  if (setting_mib > cap / kMiB) return cap;
  return std::max(setting_mib, std::numeric_limits<int64_t>::min() / kMiB) * kMiB;
}

std::shared_ptr<CachePiece::Block> DiskIOCache::NewBlock(uint64_t size, bool pinned) {
  std::shared_ptr<DiskBuffer> buffer = DiskBuffer::Allocate(size, free_list_);
  if (!buffer->data()) return nullptr;
  return std::make_shared<CachePiece::Block>(CachePiece::Block{std::move(buffer), pinned});
}

size_t DiskIOCache::KeyHash::operator()(const Key& key) const noexcept {
  return reinterpret_cast<uintptr_t>(key.owner) ^ key.piece_index;
}

DiskIOCache::DiskIOCache(int64_t limit_bytes)
    : limit_bytes_(limit_bytes), free_list_(DiskBuffer::NewFreeList(0)) {
  index_.max_load_factor(1.0f);
  UpdateFreeBudget();
}

DiskIOCache::~DiskIOCache() {
  // The pieces' memory is freed as they go, not kept for pieces that will
  // never come.
  free_list_->SetBudget(0);
  head_ = tail_ = nullptr;
  index_.clear();
}

int64_t DiskIOCache::GetFreeBytes() const {
  return static_cast<int64_t>(free_list_->kept_bytes());
}

void DiskIOCache::UpdateFreeBudget() {
  const int64_t room = limit_bytes_ > cached_bytes_ ? limit_bytes_ - cached_bytes_ : 0;
  free_list_->SetBudget(static_cast<size_t>(room));
}

std::shared_ptr<CachePiece> DiskIOCache::Find(const void* owner, uint64_t piece_index) {
  Entry* entry = Lookup(owner, piece_index);
  if (!entry) return nullptr;
  MoveToHead(*entry);
  return entry->piece;
}

std::shared_ptr<CachePiece> DiskIOCache::GetOrCreate(const void* owner, uint64_t piece_index, uint64_t size) {
  if (auto piece = Find(owner, piece_index)) return piece;
  FATAL_ASSERT(size >= 1);
  auto block = NewBlock(size, false);
  if (!block) return nullptr;
  std::shared_ptr<CachePiece> piece(new CachePiece(owner, piece_index, size, std::move(block), 0));
  Add(piece);
  TrimIfOver();
  return piece;
}

bool DiskIOCache::InsertRange(const void* owner, uint64_t first, uint64_t end, uint64_t piece_size) {
  FATAL_ASSERT(first < end && piece_size >= 1);
  uint64_t total = 0;
  if (__builtin_mul_overflow(end - first, piece_size, &total)) return false;
  auto block = NewBlock(total, true);
  if (!block) return false;
  for (uint64_t i = first; i < end; ++i)
    Add(std::shared_ptr<CachePiece>(new CachePiece(owner, i, piece_size, block, (i - first) * piece_size)));
  TrimIfOver();
  return true;
}

void DiskIOCache::Unpin(const void* owner, uint64_t piece_index) {
  Entry* entry = Lookup(owner, piece_index);
  if (!entry) return;
  MoveToHead(*entry);
  entry->piece->block_->pinned = false;
}

void DiskIOCache::Remove(const void* owner, uint64_t piece_index) {
  if (Entry* entry = Lookup(owner, piece_index)) Erase(*entry);
}

void DiskIOCache::RemoveAll(const void* owner) {
  for (Entry* entry = head_; entry;) {
    Entry* older = entry->older;
    if (entry->piece->GetOwner() == owner) Erase(*entry);
    entry = older;
  }
}

void DiskIOCache::TrimIfOver() {
  if (cached_bytes_ > limit_bytes_) Trim();
}

void DiskIOCache::Trim() {
  const double target = 0.9 * static_cast<double>(limit_bytes_);
  for (Entry* entry = tail_; entry && static_cast<double>(cached_bytes_) > target;) {
    Entry* newer = entry->newer;
    if (!entry->piece->IsPinned()) Erase(*entry);
    entry = newer;
  }
}

DiskIOCache::Entry* DiskIOCache::Lookup(const void* owner, uint64_t piece_index) {
  auto it = index_.find(Key{owner, piece_index});
  return it == index_.end() ? nullptr : &it->second;
}

void DiskIOCache::Add(std::shared_ptr<CachePiece> piece) {
  const Key key{piece->GetOwner(), piece->GetPieceIndex()};
  const auto size = static_cast<int64_t>(piece->GetSize());
  auto [it, inserted] = index_.try_emplace(key, Entry{std::move(piece)});
  // Only a range can come here with a key that is taken.
  FATAL_ASSERT(inserted);
  LinkAtHead(it->second);
  cached_bytes_ += size;
  UpdateFreeBudget();
}

void DiskIOCache::Erase(Entry& entry) {
  cached_bytes_ -= static_cast<int64_t>(entry.piece->GetSize());
  // Room first: dropping the entry may free the piece's memory, which then
  // goes to the free list.
  UpdateFreeBudget();
  Unlink(entry);
  index_.erase(Key{entry.piece->GetOwner(), entry.piece->GetPieceIndex()});
}

void DiskIOCache::LinkAtHead(Entry& entry) {
  entry.newer = nullptr;
  entry.older = head_;
  if (head_) head_->newer = &entry;
  head_ = &entry;
  if (!tail_) tail_ = &entry;
}

void DiskIOCache::Unlink(Entry& entry) {
  (entry.newer ? entry.newer->older : head_) = entry.older;
  (entry.older ? entry.older->newer : tail_) = entry.newer;
  entry.newer = entry.older = nullptr;
}

void DiskIOCache::MoveToHead(Entry& entry) {
  if (head_ == &entry) return;
  Unlink(entry);
  LinkAtHead(entry);
}

}  // namespace zuza
