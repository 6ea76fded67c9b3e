// The entry's piece state: how many pieces of its content this device holds
// and which, and the download decisions the transfer code takes from it.

#include <algorithm>

#include "base/log.h"
#include "base/power_of_two_bucket.h"
#include "entries/entry_extra.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

// Whole 32-bit words.
size_t BitfieldSize(uint32_t total_pieces) {
  return 4 * ((static_cast<size_t>(total_pieces) + 31) / 32);
}

bool BitSet(const ByteVector& bits, size_t index) {
  return index / 8 < bits.size() && (bits[index / 8] >> (index % 8) & 1) != 0;
}

}  // namespace

bool VavoFileEntry::UpdateHavePieces(uint32_t count, std::optional<std::span<const uint8_t>> bitfield) {
  if (count != 0) {
    // A stream's selection is its file's.
    bool selected = OwningItem().HasFlag(kSelectedForDl);
    if (GetLiveState(true) != EntryState::kCreated || !selected) {
      LogLine("Won't update pieces to (%u) for file %O, state: %d, selected: %d", count,
              GetFullPathFmt().get(), static_cast<int>(state), selected ? 1 : 0);
      return false;
    }
    if (count == have_pieces) return false;
  } else if (have_pieces == 0) {
    have_time = CachedWallNow();
    return false;
  }
  if (node) {
    LogLine("Update have pieces for entry %O, was: %u, now: %u", GetFullPathFmt().get(), have_pieces, count);
  }
  SetNodesChanged();
  have_pieces = count;
  SetFlag(kChanged, true);
  have_time = CachedWallNow();

  if (count >= total_pieces) {
    if (extra_) extra_->have_bitfield.clear();
  } else if (bitfield) {
    ByteVector& bits = GetOrCreateExtra().have_bitfield;
    bits.assign(BitfieldSize(total_pieces), 0);
    // Pieces past what the caller gave are not held.
    std::copy_n(bitfield->begin(), std::min(bits.size(), bitfield->size()), bits.begin());
  } else if (count == 0) {
    if (extra_) extra_->have_bitfield.clear();
  }
  return true;
}

bool VavoFileEntry::SetHavePiecesAt(uint32_t count, std::optional<int64_t> at) {
  if (count == have_pieces) {
    if (count == 0) have_time = at.value_or(CachedWallNow());
    return false;
  }
  SetNodesChanged();
  have_pieces = count;
  have_time = at.value_or(CachedWallNow());
  return true;
}

void VavoFileEntry::SetExistsOnDisk(bool exists) {
  if (HasContent()) {
    UpdateHavePieces(exists ? total_pieces : 0, std::nullopt);
    return;
  }
  if (HasFlag(kExistsOnDisk) == exists) return;
  SetFlag(kExistsOnDisk, exists);
  SetFlag(kChanged, true);
}

void VavoFileEntry::OnDownloadFinished() {
  LogLine("Finished downloading file %O", GetFullPathFmt().get());
  if (have_pieces != total_pieces) {
    SetNodesChanged();
    have_pieces = total_pieces;
    have_time = CachedWallNow();
  } else if (total_pieces == 0) {
    have_time = CachedWallNow();
  }
  SetFlag(kPlaceholder, false);
  SetFlag(kChanged, true);
}

void VavoFileEntry::Invalidate(bool on) {
  SetFlag(kInvalidated, on);
  SetFlag(kChanged, true);
  if (on && HasContent()) DropLocalPieces();
}

void VavoFileEntry::DropLocalPieces() {
  if (have_pieces != 0) {
    SetNodesChanged();
    have_pieces = 0;
  }
  have_time = CachedWallNow();
  if (optional_ && optional_->pvi) optional_->pvi->Reset();
  if (extra_) extra_->have_bitfield.clear();
}

bool VavoFileEntry::HasPiece(uint32_t index) const {
  if (IsPresentLocally(true)) return true;
  return extra_ && BitSet(extra_->have_bitfield, index);
}

int64_t VavoFileEntry::GetUnwrittenBytes() const {
  if (GetLiveState(true) != EntryState::kCreated || IsPresentLocally(false) || !HasContent()) return 0;
  if (!LOG_ASSERT(total_pieces > 0)) return size;
  uint32_t held = have_pieces;
  const ByteVector* bits = extra_ ? &extra_->have_bitfield : nullptr;
  if (bits && !bits->empty()) {
    held = 0;
    for (uint32_t i = total_pieces - 1; i > 0; --i) {
      if (BitSet(*bits, i)) {
        held = i;
        break;
      }
    }
  }
  // An ignored or pending item may count every piece held.
  auto piece_size = static_cast<int64_t>(PowerOfTwoBucketCount(static_cast<uint64_t>(size), total_pieces));
  int64_t written = static_cast<int64_t>(held) * piece_size;
  return std::max<int64_t>(size - written, 0);
}

bool VavoFileEntry::IsDownloadDeferred(const TransferSettings& settings) const {
  if (!file_hash.IsEmpty()) return false;
  if (HasFlag(kWaitingFullIndexFromRemote)) return true;
  if (GetPVInfo().type != EntryType::kUnknown) return !settings.Get<bool>(kPreferNetOverDiskOperations);
  return false;
}

bool VavoFileEntry::IsEmptyHashAllowed(const TransferSettings& settings) const {
  return HasContent() && file_hash.IsEmpty() && !IsDownloadDeferred(settings);
}

bool VavoFileEntry::IsReadyForDownload(const TransferSettings& settings) const {
  if (!HasContent() || state != EntryState::kCreated) return false;
  if (HasFlag(kInvalidated) || !HasFlag(kSelectedForDl) || HasFlag(kIgnored) || HasFlag(kForceUpdate))
    return false;
  if (IsDownloadDeferred(settings)) return false;
  const VavoFileEntry* parent = GetParent();
  if (!parent) return true;
  if (!parent->IsPresentLocally(true) || parent->HasFlag(kInvalidated)) return false;
  return parent->type != EntryType::kFolder || !parent->HasFlag(kPendingDiskOperation);
}

bool VavoFileEntry::NeedsDownload(const TransferSettings& settings) const {
  if (type != EntryType::kFile) return false;
  if (IsDownloadDeferred(settings)) return true;
  return IsReadyForDownload(settings) && have_pieces < total_pieces;
}

bool VavoFileEntry::IsAvailableFrom(const TransferSettings& settings) const {
  return type == EntryType::kFile && IsReadyForDownload(settings) && have_pieces < total_pieces;
}

}  // namespace zuza
