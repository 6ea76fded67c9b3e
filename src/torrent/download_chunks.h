#pragma once
// DownloadPiece: the record of one piece being fetched from peers, from its
// first pick until it is present, given back whole, or the torrent goes. The
// torrent owns it (partial_pieces); the piece's PieceState points at it.
//
// A chunk goes clear -> requested -> received (still requested) -> written;
// a reset after a failed hash check returns every chunk to clear.
//
// Threads: core message thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "torrent/chunk_id.h"

namespace zuza {

class PeerConnection;

struct DownloadChunk {
  static constexpr uint8_t kRequested = 0x01;
  // The last requester's peer refused it; kept only until the next request.
  static constexpr uint8_t kRejected = 0x02;
  static constexpr uint8_t kWritten = 0x08;
  static constexpr uint8_t kReceived = 0x80;

  uint8_t flags = 0;
  // Monotonic microseconds.
  uint64_t received_at = 0;
  // Monotonic microseconds of the first request; kept across re-requests.
  uint64_t first_requested_at = 0;
  // The short id of the peer that delivered the chunk.
  uint16_t supplier = 0;
  // The connection that has the chunk requested now.
  std::weak_ptr<PeerConnection> requester;
};

struct DownloadPiece {
  // The chunk's request is finished for the connection that has it (told
  // through PeerConnection::OnRequestDone), which may then request more at
  // once: callers leave the torrent consistent before calling.
  void ReleaseChunkRequester(uint64_t chunk);
  // The request of a chunk below chunk_count, as the connection keeps it.
  ChunkID ChunkIdOf(uint64_t chunk) const;

  uint64_t index = 0;
  // The piece's length; the last piece may be shorter.
  uint64_t length = 0;
  // The chunk size chosen when the piece was started.
  uint64_t block_size = 0;
  // ceil(length / block_size).
  uint64_t chunk_count = 0;
  // Chunks not requested from any peer now.
  uint64_t unrequested = 0;
  // Chunks not written to disk yet.
  uint64_t unwritten = 0;
  // Chunks not received yet.
  uint64_t outstanding = 0;
  // The first piece of the piece's range in range mode; -1 otherwise.
  int64_t range_start = -1;
  std::vector<DownloadChunk> chunks;
  // Monotonic seconds of the last request made from this piece.
  int64_t last_request_time = 0;
};

}  // namespace zuza
