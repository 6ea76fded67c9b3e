#pragma once
// SendTimeline: the send queue's acknowledgement deadlines. Each batch of
// packets the dispatch step hands out is one entry: the time by which its
// acknowledgement is expected, and the sequence number the batch starts
// with (it runs up to the next entry's start, the newest up to the start of
// the next batch). A packet of a batch whose deadline is still ahead is not
// retransmitted yet.
//
// The entries live in a space-optimized circular buffer whose capacity limit
// starts at 10 and doubles whenever a push finds it full, up to 200,000;
// there a push overwrites the oldest entry.
//
// Threads: one at a time (the send queue's dispatch step).

#include <cstdint>
#include <optional>

#include <boost/circular_buffer.hpp>

namespace zuza {

namespace Utp3 {

class SendTimeline {
 public:
  static constexpr uint64_t kInitialLimit = 10;
  static constexpr uint64_t kMaximumLimit = 200000;

  // The sequence numbers still within their acknowledgement time.
  struct Pending {
    uint32_t first;
    uint32_t last;
  };

  // The first batch starts with first_seq.
  explicit SendTimeline(uint32_t first_seq);

  // A batch ending with last_seq was handed out; its acknowledgement is due
  // by deadline_us. The next batch starts after last_seq.
  void Push(int64_t deadline_us, uint32_t last_seq);
  // seq was handed out again: the entries before the batch that holds it
  // are dropped, and that batch now starts after it (and is dropped when
  // that leaves it empty). A seq before every batch changes nothing; one
  // after every batch drops them all.
  void Advance(uint32_t seq);
  // None when no deadline is after now_us. Otherwise first is the start of
  // the oldest batch whose deadline is after now_us, and last the last
  // sequence number handed out: the one before the next batch's start, or
  // the latest start among the entries from that batch on when that is
  // later.
  std::optional<Pending> FirstPending(int64_t now_us) const;

  uint64_t size() const { return entries_.size(); }
  uint64_t limit() const { return entries_.capacity().capacity(); }
  uint64_t min_capacity() const { return entries_.capacity().min_capacity(); }

 private:
  struct Entry {
    int64_t deadline_us;
    uint32_t first_seq;
  };

  // The sequence number after the entry at index, where its batch ends.
  uint32_t EndOf(uint64_t index) const;

  using Entries = boost::circular_buffer_space_optimized<Entry>;

  Entries entries_;
  uint32_t next_first_seq_;
};

}  // namespace Utp3

}  // namespace zuza
