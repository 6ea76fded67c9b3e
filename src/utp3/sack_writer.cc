#include "utp3/sack_writer.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace zuza {

namespace Utp3 {

namespace {

constexpr uint64_t kMaxRun = 255;

}  // namespace

SackWriter::SackWriter(SequenceNumber high, std::span<uint8_t> buffer, ChunkSink sink)
    : high_(high), buffer_(buffer), sink_(std::move(sink)) {
  assert(buffer_.size() >= kMinCapacity);
}

void SackWriter::AppendPair(uint8_t count, uint8_t pattern) {
  buffer_[end_] = count;
  buffer_[end_ + 1] = pattern;
  end_ += 2;
}

void SackWriter::CloseChunk(uint32_t offset) {
  sink_(PktType::SackRuns, buffer_.first(end_), high_ - chunk_start_, high_ - offset + 1);
  chunk_start_ = offset;
  end_ = 0;
  expanded_ = 0;
  last_ = 0;
}

void SackWriter::StartChunkAt(uint32_t offset) {
  CloseChunk(offset);
  AppendPair(1, 1);
  expanded_ = 1;
}

void SackWriter::Write(uint32_t offset) {
  ++written_;
  // An offset below the last one cannot go into this chunk: its bytes
  // only ever grow forward.
  if (offset < chunk_start_ + last_) {
    StartChunkAt(offset);
    return;
  }
  const uint32_t b = offset - chunk_start_;
  last_ = b;
  const uint64_t byte = b / 8;
  const uint8_t bit = static_cast<uint8_t>(1u << (b % 8));

  if (expanded_ != 0 && byte == expanded_ - 1) {
    if (buffer_[end_ - 2] > 1) {
      // The current pair stands for several equal bytes: the last of them
      // changes and gets a pair of its own. It has room: the current byte
      // came with a pair of its own, and merging that pair freed it.
      assert(RoomForPair());
      --buffer_[end_ - 2];
      AppendPair(1, buffer_[end_ - 1]);
    }
    buffer_[end_ - 1] |= bit;
    if (end_ >= 4 && buffer_[end_ - 1] == buffer_[end_ - 3] && buffer_[end_ - 4] < kMaxRun) {
      ++buffer_[end_ - 4];
      end_ -= 2;
    }
    return;
  }

  for (uint64_t gap = byte - expanded_; gap > 0;) {
    if (!RoomForPair()) break;
    const uint64_t run = std::min(gap, kMaxRun);
    AppendPair(static_cast<uint8_t>(run), 0);
    expanded_ += run;
    gap -= run;
  }
  if (expanded_ != byte || !RoomForPair()) {
    StartChunkAt(offset);
    return;
  }
  AppendPair(1, bit);
  expanded_ = byte + 1;
}

void SackWriter::Finish() {
  assert(written_ > 0);
  sink_(PktType::SackRunsLast, buffer_.first(end_), high_ - chunk_start_, 0);
}

}  // namespace Utp3

}  // namespace zuza
