#pragma once
// SackWriter: the encoder of one selective acknowledgement's missing set as
// byte runs. Offsets count down from the highest received sequence number
// (offset 0 is that number, offset i the number i below it); the caller
// writes the offsets of the missing numbers in increasing order, and the
// writer packs them into chunks of pairs {count, pattern}, each standing for
// count (1 to 255) consecutive bytes equal to pattern, bit k of expanded
// byte j being offset chunk start + 8j + k.
//
// A chunk that has no room for another pair is handed to the sink as
// SackRuns with its covered range: A the highest number it covers, B the
// lowest (the one just above the offset that did not fit); the SACK goes on
// in a new chunk starting at that offset. Finish hands over the last chunk
// as SackRunsLast, with A its highest number and B 0.
//
// Pairs: a byte with a first missing offset gets a pair of its own (never
// merged with the one before, even when equal); a pair whose byte gains a
// bit is merged into the one before when both now have the same pattern,
// and split off again when a later bit changes it. Runs of bytes with no
// missing offset are pairs of pattern 0.
//
// One thread at a time; the chunk's bytes live in a buffer the caller lends
// for the writer's life, its size the chunk capacity.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "utp3/ack_packet.h"
#include "utp3/packet_format.h"

namespace zuza {

namespace Utp3 {

class SackWriter {
 public:
  // Room for one pair, the least a chunk must hold.
  static constexpr size_t kMinCapacity = 2;

  // A finished chunk: its kind, bytes (lent for the call) and range.
  using ChunkSink = std::function<void(PktType type, UserData chunk, SequenceNumber a, SequenceNumber b)>;

  // high: the highest received sequence number, offset 0. buffer: at least
  // kMinCapacity bytes.
  SackWriter(SequenceNumber high, std::span<uint8_t> buffer, ChunkSink sink);
  SackWriter(const SackWriter&) = delete;
  SackWriter& operator=(const SackWriter&) = delete;

  // Lists offset as missing. Offsets are meant to increase from call to
  // call; one below the last starts a new chunk.
  void Write(uint32_t offset);
  // Hands over the last chunk. Only after at least one Write, once.
  void Finish();

  // The number of offsets written.
  uint64_t written() const { return written_; }

 private:
  // Hands over the chunk as SackRuns and starts a new, empty one at offset.
  void CloseChunk(uint32_t offset);
  // CloseChunk, and offset becomes the new chunk's first missing offset.
  void StartChunkAt(uint32_t offset);
  bool RoomForPair() const { return end_ + 2 <= buffer_.size(); }
  void AppendPair(uint8_t count, uint8_t pattern);

  SequenceNumber high_;
  std::span<uint8_t> buffer_;
  ChunkSink sink_;
  uint32_t chunk_start_ = 0;
  // The bytes of the chunk's pairs; the current pair is the last one.
  size_t end_ = 0;
  // The expanded bytes the pairs stand for: the current pair's last byte is
  // the one before this.
  uint64_t expanded_ = 0;
  // The last offset written, relative to the chunk start.
  uint32_t last_ = 0;
  uint64_t written_ = 0;
};

}  // namespace Utp3

}  // namespace zuza
