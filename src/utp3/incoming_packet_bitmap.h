#pragma once
// IncomingPacketBitmap: one socket's record of the sequence numbers it has
// received, and the acknowledgements made from it. The receive path marks
// every accepted packet through a BitmapMarker, which also counts the data
// packets of each rate sample (ReceiveRateRecords) and publishes the rate
// report; the ack thread asks MakeAcks on every pass whether an
// acknowledgement is due, and gets either one cumulative Ack or a selective
// acknowledgement in as many SackRuns packets as needed and a SackRunsLast,
// the rate report in the first packet only.
//
// The bitmap is a ring of 64-bit words, bit b of word w one sequence number.
// The ack side owns [ack_head, tail): ack_base is the number of bit 0 of the
// word at ack_head, and ack_head moves forward only over words that are all
// ones. The mark side may set bits in [mark_head, tail), mark_base being the
// number of bit 0 of the word at mark_head; when a number lies beyond the
// region it takes back the words the ack side has passed (zeroing them) and
// moves tail to the word before ack_head, so the region never covers more
// than (words - 1) x 64 numbers and a number further ahead is refused.
// Nothing is marked and no acknowledgement made before the first Syn or
// SynAck is marked: its number becomes both bases.
//
// Threads: markers on the receive thread, one at a time (a later one may be
// on another thread: a marker takes the mark side over with acquire loads of
// mark_head and tail and gives it back with release stores); MakeAcks on
// the ack thread, one call at a time; ReadRateReport, DumpHoles and
// SetMaxAckSize on any thread.
// Between the two sides:
// - the words are atomics set with relaxed fetch_or and read with relaxed
//   loads. Relaxed is enough because no other data is published through a
//   bit, a bit in the ack side's region is never cleared, and a bit read
//   late only makes an acknowledgement call a packet missing that has
//   arrived, which the sender resends at worst and the next decision
//   corrects. What a word must hold before the ack side reads it (zeros
//   after a reclaim) reaches it through the release store of tail; what the
//   ack side read before it passed a word happens before the marker's
//   acquire load of ack_head that lets it zero the word.
// - a marker's commit adds its packet count to marked_since_ack with a
//   release, after publishing tail, and MakeAcks takes the count with an
//   acquire: a decision that sees a batch's count sees the batch's bits.
// - initialized is stored with a release after ack_base, and MakeAcks reads
//   ack_base only after it has seen initialized with an acquire.
// - the rate report is exchanged under its spin lock.

#include <atomic>
#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

#include "utp3/ack_packet.h"
#include "utp3/config.h"
#include "utp3/packet_format.h"
#include "utp3/receive_rate_records.h"
#include "utp3/spin_lock.h"

namespace zuza {

namespace Utp3 {

class BitmapMarker;

class IncomingPacketBitmap {
 public:
  // The ring has (max_recv_buf_pkts + 128) / 64 words (at most 2^25, so
  // that the region stays within half the sequence circle); the largest
  // acknowledgement is max_payload_size bytes.
  explicit IncomingPacketBitmap(const SocketConfig& config);
  IncomingPacketBitmap(const IncomingPacketBitmap&) = delete;
  IncomingPacketBitmap& operator=(const IncomingPacketBitmap&) = delete;

  // The largest acknowledgement datagram from now on: the packet size
  // agreed when the connection is set up. A SACK's body is this size
  // rounded down to a multiple of 8, less 64, but never below 8 bytes nor
  // above what a 16-bit length says.
  void SetMaxAckSize(uint64_t size);

  // The acknowledgement decision. Due at once when packets were marked since
  // the last decision, which also allows ack_repeat_times repeats; each
  // repeat is due one average round trip after the decision before it.
  // A decision that is due emits at least one acknowledgement once the first
  // Syn or SynAck is marked, and returns whether it emitted any.
  bool MakeAcks(int64_t now_us, int64_t average_rtt_us, const AckEmitter& emit);

  // The rate report the last commit published.
  RateReport ReadRateReport() const;

  // Appends " holes=" (the missing numbers listed by the latest SACK) and
  // " drop=" (the packets Mark refused for lying beyond the region), and
  // clears both.
  void DumpHoles(std::ostream& out);

 private:
  friend class BitmapMarker;

  uint64_t Next(uint64_t word) const { return word + 1 == words_.size() ? 0 : word + 1; }
  uint64_t Prev(uint64_t word) const { return word == 0 ? words_.size() - 1 : word - 1; }
  // Words from first forward to last.
  uint64_t Distance(uint64_t first, uint64_t last) const {
    return last >= first ? last - first : last + words_.size() - first;
  }
  uint64_t SackCapacity() const;
  // A SACK over the words from first to last, the last one not zero.
  void EmitSack(uint64_t first, uint64_t last, UserData report, const AckEmitter& emit);
  // Lists every missing number from high down to bit 0 of the word at
  // first; false when there is none.
  bool CopyBitsetToSack(uint64_t capacity, SequenceNumber high, uint64_t first, uint64_t last,
                        UserData report, const AckEmitter& emit);
  // The receive thread's side, after the records changed.
  void PublishReport();

  const SocketConfig config_;
  std::vector<std::atomic<uint64_t>> words_;

  // The ack thread's.
  SequenceNumber ack_base_ = 0;
  uint64_t repeat_left_ = 0;
  int64_t last_ack_us_ = 0;
  uint64_t ack_rounds_ = 0;
  std::vector<uint8_t> chunk_;

  // The mark side's, handed from marker to marker.
  SequenceNumber mark_base_ = 0;
  bool mark_initialized_ = false;
  ReceiveRateRecords records_;
  // A marker is alive: kept to catch a second one.
  bool has_marker_ = false;

  std::atomic<bool> initialized_{false};
  std::atomic<uint64_t> ack_head_{0};
  std::atomic<uint64_t> mark_head_{0};
  std::atomic<uint64_t> tail_{0};
  std::atomic<uint64_t> marked_since_ack_{0};
  std::atomic<uint64_t> holes_{0};
  std::atomic<uint64_t> drop_{0};
  std::atomic<uint64_t> max_ack_size_;

  mutable SpinLock report_lock_;
  RateReport report_;
};

// The mark side of a bitmap for one batch of received datagrams, all taken
// to arrive at the batch's time. What it did is committed to the bitmap
// when it is destroyed or replaced: the region, the packet count that makes
// the next acknowledgement due, and the last sample run, after which the
// rate report is rebuilt and published if the records changed. A default
// (or moved-from) marker holds no bitmap and commits nothing.
//
// One marker per bitmap at a time: a marker made while another one of the
// same bitmap is alive would start from the bitmap without that one's
// batch. To go on with a new batch of the same socket, empty the marker
// first (assign it a default one), then make the next.
class BitmapMarker {
 public:
  BitmapMarker() = default;
  BitmapMarker(IncomingPacketBitmap& bitmap, int64_t now_us);
  ~BitmapMarker() { Commit(); }
  BitmapMarker(BitmapMarker&& other) noexcept;
  BitmapMarker& operator=(BitmapMarker&& other) noexcept;
  BitmapMarker(const BitmapMarker&) = delete;
  BitmapMarker& operator=(const BitmapMarker&) = delete;

  // Marks an accepted packet. The first Syn or SynAck sets the bases; before
  // it nothing is marked or counted (false). A number before the region
  // was received long ago (true). A number beyond the region, even after
  // taking back the words the ack side has passed, is refused (false);
  // otherwise its bit is set (true, also when it was set already). A Data
  // packet counts for its sample.
  bool Mark(const PacketHeader& header);
  // Counts a packet the socket does not keep, as Mark does, without a bit.
  void CountOnly(const PacketHeader& header);

 private:
  void Commit();
  void CountRun(uint32_t sample);
  bool SetBit(uint32_t distance);
  void Reclaim();
  void SetSpans();

  IncomingPacketBitmap* bitmap_ = nullptr;
  SequenceNumber mark_base_ = 0;
  bool mark_initialized_ = false;
  uint64_t mark_head_ = 0;
  uint64_t tail_ = 0;
  uint64_t count_ = 0;
  // The region [mark_head, tail): up to the end of the ring, then from its
  // start when it wraps.
  std::span<std::atomic<uint64_t>> first_;
  std::span<std::atomic<uint64_t>> second_;
  int64_t now_us_ = 0;
  uint32_t run_sample_ = 0;
  uint64_t run_count_ = 0;
  bool records_changed_ = false;
};

}  // namespace Utp3

}  // namespace zuza
