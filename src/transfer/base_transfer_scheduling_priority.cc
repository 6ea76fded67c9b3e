// BaseTransfer's transfer priority: the order of each peer's download queue
// and the comparator that makes it.
//
// Threads: the core message thread, under the core lock.

#include <array>
#include <cstdint>
#include <memory>

#include "base/log.h"
#include "core/core_sequence.h"
#include "entries/vavo_file_entry.h"
#include "settings/setting_ids.h"
#include "transfer/base_transfer.h"

namespace zuza {

namespace {

using EntryOrder = bool (*)(const VavoFileEntry& a, const VavoFileEntry& b);

// Indexed by PriorityType; a true answer sorts a before b, and the file
// sorted last is fetched first.
const std::array<EntryOrder, 5>& EntryOrders() {
  static const std::array<EntryOrder, 5> orders = {
      nullptr,
      [](const VavoFileEntry& a, const VavoFileEntry& b) {
        return static_cast<uint64_t>(a.size) > static_cast<uint64_t>(b.size);
      },
      [](const VavoFileEntry& a, const VavoFileEntry& b) {
        return static_cast<uint64_t>(a.size) < static_cast<uint64_t>(b.size);
      },
      [](const VavoFileEntry& a, const VavoFileEntry& b) { return a.mtime > b.mtime; },
      [](const VavoFileEntry& a, const VavoFileEntry& b) { return a.mtime < b.mtime; },
  };
  return orders;
}

bool IsOrderedType(int32_t value) {
  return value >= 1 && value <= 4;
}

}  // namespace

void BaseTransfer::PriorityComparator::SetPriority(PriorityType type) {
  if (IsOrderedType(static_cast<int32_t>(type))) type_ = type;
}

bool BaseTransfer::PriorityComparator::operator()(const VavoFileEntryRef& a, const VavoFileEntryRef& b) const {
  const VavoFileEntry* first = a.Resolve();
  const VavoFileEntry* second = b.Resolve();
  if (!first || !second) return false;
  return EntryOrders()[static_cast<size_t>(type_)](*first, *second);
}

void BaseTransfer::ApplyTransferPriority(int32_t value) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (value == 0) {
    priority_comparator_.reset();
  } else if (IsOrderedType(value)) {
    if (priority_comparator_) {
      priority_comparator_->SetPriority(static_cast<PriorityType>(value));
    } else {
      priority_comparator_ = std::make_unique<PriorityComparator>(static_cast<PriorityType>(value));
    }
  }
}

void BaseTransfer::SetTransferPriority(PriorityType priority) {
  ZUZA_DCHECK_CORE_LOCKED();
  const int32_t value = static_cast<int32_t>(priority);
  const int32_t previous = priority_comparator_ ? static_cast<int32_t>(priority_comparator_->GetPriority()) : 0;
  LogMaskedStrict(kLogCore, "SF[%O]: Changed priority from %d to %d", &GetLogKey(), previous, value);
  ApplyTransferPriority(value);
  GetSettings()->SetByIndex<int32_t>(kFolderDefaultsTransferPriority, value);
  connect_more_peers_task_.Schedule("OnSetTransferPriority");
}

}  // namespace zuza
