#pragma once
// FrameReader: cuts a received byte stream into frames of a 4-byte
// big-endian length followed by that many bytes. Received chunks are queued
// as they come, without copying; a frame's bytes are copied once, into the
// frame's own vector, when the whole frame is present, so a peer that
// announces a long frame makes the reader hold no more than it has sent.
//
// Two framings use it: the message socket (frames of up to the
// max_packet_size setting; empty frames are keep-alives it skips) and the
// first exchange of a peer connection (one frame of a bounded length; an
// empty frame ends the delivery being read).
//
// Threads: one at a time; the owner's.

#include <cstdint>
#include <deque>

#include "base/bytevector.h"
#include "net/arena_span.h"

namespace zuza {

class FrameReader {
 public:
  enum class Result {
    kNeedMore,    // no whole length or frame is buffered yet
    kEmptyFrame,  // a length of 0 was consumed
    kFrame,       // a whole frame was taken out
    kTooLong,     // the length above the limit; pending_length() holds it
  };

  FrameReader() = default;
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // Queues the span's unread bytes; an empty span is dropped.
  void Append(ArenaSpan&& span);

  // Reads the next length or frame. A length above max_length is consumed
  // and reported as kTooLong, and so is every later call: the stream cannot
  // be followed past it. On kFrame body holds the frame's bytes (replacing
  // what it held).
  Result Next(uint64_t max_length, ByteVector& body);

  // The unread bytes in arrival order, taken out of the reader; a frame
  // half read stays lost to it (its length was consumed).
  std::deque<ArenaSpan> TakeBuffered();

  uint64_t buffered() const { return buffered_; }
  size_t chunk_count() const { return chunks_.size(); }
  // 0 while the next 4 bytes are a length, else the awaited frame's length.
  uint64_t pending_length() const { return pending_; }

 private:
  // Copies n buffered bytes (n at most buffered_) from the front into out,
  // releasing every chunk it empties.
  void TakeFront(uint8_t* out, uint64_t n);

  std::deque<ArenaSpan> chunks_;
  uint64_t buffered_ = 0;
  uint64_t pending_ = 0;
  bool too_long_ = false;
};

}  // namespace zuza
