// A direct-torrent login arrives from a peer as the first data of a stream.
// Any input is read or refused without reading past what was queued; a
// refusal short of the header and length word leaves the queue as it was,
// a length that does not match leaves the rest queued, and a well-formed
// or malformed packet is taken whole.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "discovery/span_view_queue.h"
#include "net/arena_span.h"
#include "transfer/direct_torrent_login.h"

using namespace zuza;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SpanViewQueue queue;
  if (size > 0) {
    ArenaSpan span = ArenaSpan::NewHeap(size);
    std::memcpy(span.data(), data, size);
    queue.Append(std::move(span));
  }
  const DirectTorrentLoginRead read = ReadDirectTorrentLogin(queue);
  if (size < DirectTorrentLogin::kPrefixLength) {
    if (read.login || read.error.empty() || queue.bytes() != size) abort();
    return 0;
  }
  if (read.login) {
    if (!read.error.empty() || !queue.empty()) abort();
  } else if (read.error.empty()) {
    // A malformed dictionary: the packet was whole and is gone.
    if (!queue.empty()) abort();
  } else if (queue.bytes() + DirectTorrentLogin::kPrefixLength != size) {
    abort();
  }
  return 0;
}
