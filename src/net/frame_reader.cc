#include "net/frame_reader.h"

#include <utility>

#include "net/span_deque_read.h"

namespace zuza {

void FrameReader::Append(ArenaSpan&& span) {
  if (span.size() == 0) {
    span.Release();
    return;
  }
  buffered_ += span.size();
  chunks_.push_back(std::move(span));
}

FrameReader::Result FrameReader::Next(uint64_t max_length, ByteVector& body) {
  if (too_long_) return Result::kTooLong;
  if (pending_ == 0) {
    if (buffered_ < 4) return Result::kNeedMore;
    uint8_t length[4];
    TakeFront(length, sizeof length);
    pending_ = uint64_t{length[0]} << 24 | uint64_t{length[1]} << 16 | uint64_t{length[2]} << 8 | length[3];
    if (pending_ > max_length) {
      too_long_ = true;
      return Result::kTooLong;
    }
    if (pending_ == 0) return Result::kEmptyFrame;
  }
  if (buffered_ < pending_) return Result::kNeedMore;
  body.clear();
  body.resize(pending_);
  TakeFront(body.data(), pending_);
  pending_ = 0;
  return Result::kFrame;
}

std::deque<ArenaSpan> FrameReader::TakeBuffered() {
  buffered_ = 0;
  return std::exchange(chunks_, {});
}

void FrameReader::TakeFront(uint8_t* out, uint64_t n) {
  buffered_ -= n;
  TakeFrontBytes(chunks_, out, n);
}

}  // namespace zuza
