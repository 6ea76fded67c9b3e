// Length-prefixed frames come from trackers, consoles and peers. The first
// input byte picks how the rest is cut into reads; the frames must come out
// as a plain walk over the whole stream finds them, for the message
// socket's way of reading (32 MiB, keep-alives skipped) and the first
// exchange's (64 KiB, a read ends at an empty frame), and the bytes left
// buffered must be what the walk left unread.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "net/arena_span.h"
#include "net/frame_reader.h"

using namespace zuza;

namespace {

struct Walk {
  std::vector<ByteVector> frames;
  bool too_long = false;
  uint64_t unread = 0;   // bytes after the last consumed length or frame
  uint64_t pending = 0;  // the length of a frame still incomplete
};

Walk WalkWhole(const uint8_t* data, size_t size, uint64_t limit) {
  Walk walk;
  size_t at = 0;
  while (size - at >= 4) {
    const uint64_t n =
        uint64_t{data[at]} << 24 | uint64_t{data[at + 1]} << 16 | uint64_t{data[at + 2]} << 8 | data[at + 3];
    at += 4;
    if (n > limit) {
      walk.too_long = true;
      walk.pending = n;
      break;
    }
    if (n == 0) continue;
    if (size - at < n) {
      walk.pending = n;
      break;
    }
    walk.frames.emplace_back(data + at, n);
    at += n;
  }
  walk.unread = size - at;
  return walk;
}

void Check(const uint8_t* data, size_t size, uint8_t cut_seed, uint64_t limit, bool stop_at_empty) {
  const Walk walk = WalkWhole(data, size, limit);
  FrameReader reader;
  std::vector<ByteVector> frames;
  bool too_long = false;
  ByteVector body;
  auto read = [&](bool draining) {
    for (;;) {
      const FrameReader::Result result = reader.Next(limit, body);
      if (result == FrameReader::Result::kNeedMore) return;
      if (result == FrameReader::Result::kTooLong) {
        too_long = true;
        return;
      }
      if (result == FrameReader::Result::kEmptyFrame) {
        if (stop_at_empty && !draining) return;
        continue;
      }
      frames.push_back(std::move(body));
      body = ByteVector();
    }
  };
  uint32_t state = cut_seed * 2654435761u + 1;
  size_t at = 0;
  while (at < size && !too_long) {
    state = state * 1103515245u + 12345u;
    const size_t step = std::min<size_t>(size - at, 1 + (state >> 16) % 13);
    ArenaSpan span = ArenaSpan::NewHeap(step);
    std::memcpy(span.data(), data + at, step);
    reader.Append(std::move(span));
    at += step;
    read(false);
  }
  if (!too_long) read(true);
  if (too_long != walk.too_long) abort();
  if (!too_long) {
    if (frames != walk.frames) abort();
    if (reader.buffered() != walk.unread || reader.pending_length() != walk.pending) abort();
    uint64_t left = 0;
    for (const ArenaSpan& span : reader.TakeBuffered()) left += span.size();
    if (left != walk.unread || reader.buffered() != 0) abort();
  } else {
    if (reader.pending_length() != walk.pending) abort();
    if (frames.size() > walk.frames.size()) abort();
    for (size_t i = 0; i < frames.size(); ++i) {
      if (frames[i] != walk.frames[i]) abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Check(data + 1, size - 1, data[0], uint64_t{32} << 20, false);
  Check(data + 1, size - 1, data[0], 65536, true);
  return 0;
}
