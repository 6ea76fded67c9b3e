#include "utp3/incoming_packet_bitmap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <limits>
#include <utility>

#include "utp3/sack_writer.h"

namespace zuza {

namespace Utp3 {

namespace {

constexpr uint64_t kAllOnes = ~uint64_t{0};
constexpr uint64_t kWordBits = 64;
// A region of more than half the sequence circle would hold numbers that
// are both before and after the base.
constexpr uint64_t kMaxWords = (uint64_t{1} << 31) / kWordBits;
// The smallest SACK body: one step of the 8-byte rounding, four pairs. A
// peer may agree a packet size too small for any.
constexpr uint64_t kMinSackCapacity = 8;
// The body's 16-bit length field, rounded down likewise.
constexpr uint64_t kMaxSackCapacity = std::numeric_limits<uint16_t>::max() / 8 * 8;
// A SACK datagram's header and rate report.
constexpr uint64_t kSackOverhead = kPacketHeaderSize + RateReport::kSize;

uint64_t WordCount(const SocketConfig& config) {
  const uint64_t packets = std::min(config.max_recv_buf_pkts, kMaxWords * kWordBits);
  return std::min((packets + 128) / kWordBits, kMaxWords);
}

}  // namespace

IncomingPacketBitmap::IncomingPacketBitmap(const SocketConfig& config)
    : config_(config), words_(WordCount(config)), max_ack_size_(config.max_payload_size) {}

void IncomingPacketBitmap::SetMaxAckSize(uint64_t size) {
  // Relaxed: a lone value; the next decision may as well use the old one.
  max_ack_size_.store(size, std::memory_order_relaxed);
}

uint64_t IncomingPacketBitmap::SackCapacity() const {
  const uint64_t size = max_ack_size_.load(std::memory_order_relaxed);
  if (size < kSackOverhead) return kMinSackCapacity;
  return std::clamp(size / 8 * 8 - kSackOverhead, kMinSackCapacity, kMaxSackCapacity);
}

RateReport IncomingPacketBitmap::ReadRateReport() const {
  SpinSharedGuard hold(report_lock_);
  return report_;
}

void IncomingPacketBitmap::PublishReport() {
  const RateReport report = records_.BuildReport();
  SpinExclusiveGuard hold(report_lock_);
  report_ = report;
}

void IncomingPacketBitmap::DumpHoles(std::ostream& out) {
  out << " holes=" << holes_.exchange(0, std::memory_order_relaxed)
      << " drop=" << drop_.exchange(0, std::memory_order_relaxed);
}

bool IncomingPacketBitmap::MakeAcks(int64_t now_us, int64_t average_rtt_us, const AckEmitter& emit) {
  if (marked_since_ack_.exchange(0, std::memory_order_acquire) != 0) {
    repeat_left_ = config_.ack_repeat_times;
  } else {
    if (repeat_left_ == 0 || now_us - last_ack_us_ < average_rtt_us) return false;
    --repeat_left_;
  }
  ++ack_rounds_;
  last_ack_us_ = now_us;

  if (!initialized_.load(std::memory_order_acquire)) return false;
  const uint64_t tail = tail_.load(std::memory_order_acquire);
  // Relaxed: this thread alone stores it.
  uint64_t head = ack_head_.load(std::memory_order_relaxed);
  // head may reach tail: every word of the region is full (or the batch
  // of the first Syn is not committed yet). The word at head is then
  // outside the ack side's region, but never one a marker zeroes, and a
  // bit set in it has arrived all the same. The Ack is due all the same: a
  // sender whose window ends there resends its last packets until one
  // arrives.

  while (head != tail && words_[head].load(std::memory_order_relaxed) == kAllOnes) {
    head = Next(head);
    ack_base_ += kWordBits;
  }
  ack_head_.store(head, std::memory_order_release);

  std::array<uint8_t, RateReport::kSize> report;
  ReadRateReport().Write(report);

  for (uint64_t word = tail; word != head;) {
    word = Prev(word);
    if (word == head) break;
    if (words_[word].load(std::memory_order_relaxed) != 0) {
      EmitSack(head, word, report, emit);
      return true;
    }
  }
  // Only the word at head may hold anything: when its bits are all the
  // lowest ones, every number up to the last of them has arrived.
  const uint64_t bits = words_[head].load(std::memory_order_relaxed);
  if ((bits & (bits + 1)) != 0) {
    EmitSack(head, head, report, emit);
  } else {
    emit(PktType::Ack, report, {}, ack_base_ + static_cast<SequenceNumber>(std::countr_one(bits)) - 1, 0,
         ack_rounds_);
  }
  return true;
}

void IncomingPacketBitmap::EmitSack(uint64_t first, uint64_t last, UserData report, const AckEmitter& emit) {
  // Read once more: bits only ever get set, so the highest is still set.
  const uint64_t bits = words_[last].load(std::memory_order_relaxed);
  const SequenceNumber high = ack_base_ + static_cast<SequenceNumber>(kWordBits * Distance(first, last)) +
                              static_cast<SequenceNumber>(std::bit_width(bits) - 1);
  if (!CopyBitsetToSack(SackCapacity(), high, first, last, report, emit)) {
    emit(PktType::Ack, report, {}, high, 0, ack_rounds_);
  }
}

bool IncomingPacketBitmap::CopyBitsetToSack(uint64_t capacity, SequenceNumber high, uint64_t first,
                                            uint64_t last, UserData report, const AckEmitter& emit) {
  if (chunk_.size() != capacity) chunk_.resize(capacity);
  bool first_packet = true;
  SackWriter writer(high, chunk_, [&](PktType type, UserData chunk, SequenceNumber a, SequenceNumber b) {
    emit(type, first_packet ? report : UserData(), chunk, a, b, ack_rounds_);
    first_packet = false;
  });
  // Offsets count down from high: bit top_bit of the last word is offset 0.
  uint64_t top_bit = (high - ack_base_) % kWordBits;
  uint32_t offset = 0;
  for (uint64_t word = last;; word = Prev(word)) {
    uint64_t missing = ~words_[word].load(std::memory_order_relaxed) & (kAllOnes >> (63 - top_bit));
    while (missing != 0) {
      const uint64_t bit = std::bit_width(missing) - 1;
      writer.Write(offset + static_cast<uint32_t>(top_bit - bit));
      missing &= ~(uint64_t{1} << bit);
    }
    offset += static_cast<uint32_t>(top_bit + 1);
    top_bit = kWordBits - 1;
    if (word == first) break;
  }
  holes_.store(writer.written(), std::memory_order_relaxed);
  if (writer.written() == 0) return false;
  writer.Finish();
  return true;
}

BitmapMarker::BitmapMarker(IncomingPacketBitmap& bitmap, int64_t now_us) : bitmap_(&bitmap), now_us_(now_us) {
  // Acquire: the marker before this one, perhaps on another thread, stored
  // the mark side's fields before it released these.
  mark_head_ = bitmap.mark_head_.load(std::memory_order_acquire);
  tail_ = bitmap.tail_.load(std::memory_order_acquire);
  mark_base_ = bitmap.mark_base_;
  mark_initialized_ = bitmap.mark_initialized_;
  assert(!bitmap.has_marker_);
  bitmap.has_marker_ = true;
  SetSpans();
}

BitmapMarker::BitmapMarker(BitmapMarker&& other) noexcept {
  *this = std::move(other);
}

BitmapMarker& BitmapMarker::operator=(BitmapMarker&& other) noexcept {
  if (this == &other) return *this;
  Commit();
  bitmap_ = std::exchange(other.bitmap_, nullptr);
  mark_base_ = other.mark_base_;
  mark_initialized_ = other.mark_initialized_;
  mark_head_ = other.mark_head_;
  tail_ = other.tail_;
  count_ = other.count_;
  first_ = other.first_;
  second_ = other.second_;
  now_us_ = other.now_us_;
  run_sample_ = other.run_sample_;
  run_count_ = other.run_count_;
  records_changed_ = other.records_changed_;
  return *this;
}

void BitmapMarker::SetSpans() {
  std::span<std::atomic<uint64_t>> words(bitmap_->words_);
  if (mark_head_ <= tail_) {
    first_ = words.subspan(mark_head_, tail_ - mark_head_);
    second_ = {};
  } else {
    first_ = words.subspan(mark_head_);
    second_ = words.first(tail_);
  }
}

void BitmapMarker::CountRun(uint32_t sample) {
  if (sample == run_sample_) {
    ++run_count_;
    return;
  }
  records_changed_ |= bitmap_->records_.Add(run_sample_, run_count_, now_us_);
  run_sample_ = sample;
  run_count_ = 1;
}

bool BitmapMarker::SetBit(uint32_t distance) {
  uint64_t bit = distance;
  for (std::span<std::atomic<uint64_t>> span : {first_, second_}) {
    if (bit < span.size() * kWordBits) {
      // Relaxed: see the header.
      span[bit / kWordBits].fetch_or(uint64_t{1} << (bit % kWordBits), std::memory_order_relaxed);
      return true;
    }
    bit -= span.size() * kWordBits;
  }
  return false;
}

void BitmapMarker::Reclaim() {
  IncomingPacketBitmap& bitmap = *bitmap_;
  // Acquire: the ack side read these words before it moved past them.
  const uint64_t ack_head = bitmap.ack_head_.load(std::memory_order_acquire);
  for (; mark_head_ != ack_head; mark_head_ = bitmap.Next(mark_head_)) {
    bitmap.words_[mark_head_].store(0, std::memory_order_relaxed);
    mark_base_ += kWordBits;
  }
  tail_ = bitmap.Prev(ack_head);
  SetSpans();
}

bool BitmapMarker::Mark(const PacketHeader& header) {
  assert(bitmap_ != nullptr);
  const SequenceNumber number = header.sequence_number();
  const PktType type = header.type();
  if (!mark_initialized_) {
    if (type != PktType::Syn && type != PktType::SynAck) return false;
    mark_base_ = number;
    mark_initialized_ = true;
    bitmap_->ack_base_ = number;
    bitmap_->initialized_.store(true, std::memory_order_release);
  }
  if (type == PktType::Data) CountRun(header.sample_number());
  ++count_;
  if (SequenceIsAfter(mark_base_, number)) return true;
  if (SetBit(number - mark_base_)) return true;
  Reclaim();
  if (SetBit(number - mark_base_)) return true;
  bitmap_->drop_.fetch_add(1, std::memory_order_relaxed);
  return false;
}

void BitmapMarker::CountOnly(const PacketHeader& header) {
  assert(bitmap_ != nullptr);
  if (header.type() == PktType::Data) CountRun(header.sample_number());
  ++count_;
}

void BitmapMarker::Commit() {
  if (bitmap_ == nullptr) return;
  IncomingPacketBitmap& bitmap = *bitmap_;
  bitmap_ = nullptr;
  bitmap.mark_base_ = mark_base_;
  bitmap.mark_initialized_ = mark_initialized_;
  bitmap.has_marker_ = false;
  // Release: the zeroed words before the tail that hands them to the ack
  // side; the mark side's fields before the next marker's acquire.
  bitmap.tail_.store(tail_, std::memory_order_release);
  bitmap.mark_head_.store(mark_head_, std::memory_order_release);
  // Release: the bits, and the tail, before the count that makes the next
  // decision read them.
  if (count_ != 0) bitmap.marked_since_ack_.fetch_add(count_, std::memory_order_release);
  records_changed_ |= bitmap.records_.Add(run_sample_, run_count_, now_us_);
  if (records_changed_) bitmap.PublishReport();
}

}  // namespace Utp3

}  // namespace zuza
