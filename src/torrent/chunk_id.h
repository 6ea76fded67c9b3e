#pragma once
// ChunkID: one block request sent to a peer, as a connection keeps it until
// the block arrives or the request is dropped. The last two fields are the
// sending connection's own accounting.

#include <cstdint>

namespace zuza {

struct ChunkID {
  uint64_t piece = 0;
  // The block number inside the piece, in the torrent's own numbering.
  uint64_t chunk = 0;
  // Byte offset inside the piece.
  uint64_t begin = 0;
  uint64_t length = 0;
  // Monotonic microseconds when the request was sent.
  uint64_t sent_at = 0;
  // The connection's total_received when the request was sent.
  uint64_t received_at_send = 0;
};

}  // namespace zuza
