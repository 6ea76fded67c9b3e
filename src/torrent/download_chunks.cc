// A piece being fetched: handing finished chunk requests back to their
// connections.

#include "torrent/download_chunks.h"

#include <algorithm>
#include <memory>

#include "torrent/peer_connection.h"

namespace zuza {

void DownloadPiece::ReleaseChunkRequester(uint64_t chunk) {
  if (chunk >= chunks.size()) return;
  // Taken out first: the connection may request again during the call.
  const std::shared_ptr<PeerConnection> requester = chunks[chunk].requester.lock();
  chunks[chunk].requester.reset();
  if (requester) requester->OnRequestDone(ChunkIdOf(chunk));
}

ChunkID DownloadPiece::ChunkIdOf(uint64_t chunk) const {
  ChunkID id;
  id.piece = index;
  id.chunk = chunk;
  id.begin = chunk * std::min(block_size, length);
  id.length = std::min(block_size, length - block_size * chunk);
  return id;
}

}  // namespace zuza
