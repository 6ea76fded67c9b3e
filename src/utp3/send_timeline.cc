#include "utp3/send_timeline.h"

#include <algorithm>

#include "utp3/packet_format.h"

namespace zuza {

namespace Utp3 {

SendTimeline::SendTimeline(uint32_t first_seq)
    : entries_(Entries::capacity_type(kInitialLimit, kInitialLimit)), next_first_seq_(first_seq) {}

void SendTimeline::Push(int64_t deadline_us, uint32_t last_seq) {
  const uint64_t limit = entries_.capacity().capacity();
  if (entries_.size() == limit && limit < kMaximumLimit) {
    const uint64_t grown = std::min(2 * limit, kMaximumLimit);
    entries_.set_capacity(Entries::capacity_type(grown, grown));
  }
  // At the largest limit the oldest entry makes room.
  entries_.push_back(Entry{deadline_us, next_first_seq_});
  next_first_seq_ = last_seq + 1;
}

uint32_t SendTimeline::EndOf(uint64_t index) const {
  return index + 1 < entries_.size() ? entries_[index + 1].first_seq : next_first_seq_;
}

void SendTimeline::Advance(uint32_t seq) {
  // A number before every batch (handed out before the oldest batch kept)
  // tells nothing about the batches, which all came after it.
  if (entries_.empty() || SequenceIsAfter(entries_.front().first_seq, seq)) return;
  for (uint64_t i = 0; i < entries_.size(); ++i) {
    const uint32_t start = entries_[i].first_seq;
    const uint32_t end = EndOf(i);
    // Unsigned differences measure the distance across the wrap.
    if (seq - start >= end - start) continue;
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(i));
    if (seq + 1 == end) {
      entries_.pop_front();
    } else {
      entries_.front().first_seq = seq + 1;
    }
    return;
  }
  entries_.clear();
}

std::optional<SendTimeline::Pending> SendTimeline::FirstPending(int64_t now_us) const {
  auto oldest = std::find_if(entries_.begin(), entries_.end(),
                             [now_us](const Entry& entry) { return entry.deadline_us > now_us; });
  if (oldest == entries_.end()) return std::nullopt;
  Pending pending{oldest->first_seq, next_first_seq_ - 1};
  for (auto it = oldest; it != entries_.end(); ++it)
    if (SequenceIsAfter(it->first_seq, pending.last)) pending.last = it->first_seq;
  return pending;
}

}  // namespace Utp3

}  // namespace zuza
