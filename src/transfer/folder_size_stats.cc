#include "transfer/folder_size_stats.h"

#include <algorithm>
#include <iterator>

#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"
#include "entries/vavo_file_entry.h"

namespace zuza {

namespace {

struct CounterKeys {
  const char* size;
  const char* files;
};

// In the order of the counters.
constexpr CounterKeys kKeys[] = {
    {"treeSize_size", "treeSize_files"},
    {"totalFolderSize_size", "totalFolderSize_files"},
    {"selectedSizeOnPeer_size", "selectedSizeOnPeer_files"},
    {"currentSizeOnDisk_size", "currentSizeOnDisk_files"},
    {"payloadSizeOnDisk_size", "payloadSizeOnDisk_files"},
    {"unsyncedSizeOnPeer_size", "unsyncedSizeOnPeer_files"},
    {"everSyncedSizeOnPeer_size", "everSyncedSizeOnPeer_files"},
};

uint64_t SizeOf(const VavoFileEntry& entry) { return static_cast<uint64_t>(entry.size); }

// have of the entry's pieces as bytes, rounded down. The product is formed in
// 128 bits: a large file's size times its piece count overflows 64.
uint64_t HaveShareOf(const VavoFileEntry& entry, uint64_t have) {
  if (entry.total_pieces == 0) return 0;
  return static_cast<uint64_t>(static_cast<unsigned __int128>(SizeOf(entry)) * have / entry.total_pieces);
}

// Only a file or stream with content has a downloaded share.
uint64_t DownloadedShare(const VavoFileEntry& entry) {
  return entry.HasContent() ? HaveShareOf(entry, entry.have_pieces) : 0;
}

uint64_t SubtractOrZero(uint64_t value, uint64_t amount) { return value > amount ? value - amount : 0; }

}  // namespace

static_assert(std::size(kKeys) == 7);

void FolderSizeStats::Count(FolderSizeCounter& counter, uint64_t size) {
  counter.files_ += 1;
  counter.size_ += size;
}

void FolderSizeStats::Load(const BencodedDict& saved) {
  for (int i = 0; i < kCounterCount; ++i) {
    counters_[i].size_ = static_cast<uint64_t>(saved.GetInt64(kKeys[i].size));
    counters_[i].files_ = static_cast<uint32_t>(saved.GetInt64(kKeys[i].files));
  }
}

void FolderSizeStats::Save(VavoSerializer& out) const {
  for (int i = 0; i < kCounterCount; ++i) {
    out.AppendString(kKeys[i].size).AppendUInt64(counters_[i].size_);
    out.AppendString(kKeys[i].files).AppendUInt(counters_[i].files_);
  }
}

bool FolderSizeStats::AddEntry(const VavoFileEntry& entry, bool skip_selection, bool held_by_peer) {
  const uint64_t size = SizeOf(entry);
  Count(counters_[kTreeSize], size);
  if (entry.type != EntryType::kFile && entry.type != EntryType::kEmpty) return false;
  if (!entry.IsCreated(true) || entry.HasFlag(VavoFileEntry::kIgnored)) return false;
  Count(counters_[kTotalFolderSize], size);
  if (entry.IsSelectedForDownload() && !skip_selection) {
    Count(counters_[kSelectedSizeOnPeer], size);
    if (entry.IsPresentLocally(true)) {
      Count(counters_[kCurrentSizeOnDisk], size);
      Count(counters_[kPayloadSizeOnDisk], size);
      if (!held_by_peer && size != 0) Count(counters_[kUnsyncedSizeOnPeer], size);
    } else if (entry.total_pieces != 0) {
      counters_[kCurrentSizeOnDisk].size_ += DownloadedShare(entry);
    }
  }
  if (entry.HasFlag(VavoFileEntry::kEverHadRemoteCopy)) Count(counters_[kEverSyncedSizeOnPeer], size);
  return true;
}

bool FolderSizeStats::UpdateHavePieces(const VavoFileEntry& entry, std::optional<uint32_t> old_have) {
  if (!old_have || entry.type != EntryType::kFile || !entry.IsCreated(true) || !entry.IsSelectedForDownload() ||
      entry.total_pieces == 0) {
    return false;
  }
  const uint64_t size = SizeOf(entry);
  FolderSizeCounter& selected = counters_[kSelectedSizeOnPeer];
  FolderSizeCounter& current = counters_[kCurrentSizeOnDisk];
  FolderSizeCounter& payload = counters_[kPayloadSizeOnDisk];

  const uint64_t base = SubtractOrZero(current.size_, HaveShareOf(entry, *old_have));
  current.size_ = base + DownloadedShare(entry);
  if (current.size_ > selected.size_) selected.size_ = base + size;
  // A download of a file the record did not count as selected yet.
  const uint64_t have = entry.HasContent() ? entry.have_pieces : 0;
  if (selected.files_ == current.files_ && have != entry.total_pieces) selected.files_ += 1;

  const bool present = entry.IsPresentLocally(true);
  const bool was_complete = *old_have == entry.total_pieces;
  if (present && !was_complete) {
    current.files_ += 1;
    Count(payload, size);
    selected.files_ = std::max(selected.files_, payload.files_);
    selected.size_ = std::max(selected.size_, payload.size_);
  } else if (!present && was_complete) {
    if (current.files_ > 0) current.files_ -= 1;
    if (payload.files_ > 0) payload.files_ -= 1;
    payload.size_ = SubtractOrZero(payload.size_, size);
  }
  return true;
}

void FolderSizeStats::Add(const FolderSizeStats& other) {
  for (size_t i = 0; i < counters_.size(); ++i) {
    counters_[i].size_ += other.counters_[i].size_;
    counters_[i].files_ += other.counters_[i].files_;
  }
}

void FolderSizeStats::AddRound(const FolderSizeStats& round) {
  for (size_t i = kTotalFolderSize; i < counters_.size(); ++i) {
    counters_[i].size_ += round.counters_[i].size_;
    counters_[i].files_ += round.counters_[i].files_;
  }
}

void FolderSizeStats::SetRoundTotals(uint64_t size, uint32_t files) {
  for (Counter counter : {kTotalFolderSize, kSelectedSizeOnPeer, kCurrentSizeOnDisk, kPayloadSizeOnDisk}) {
    counters_[counter].size_ = size;
    counters_[counter].files_ = files;
  }
}

}  // namespace zuza
