// Block requests between a torrent file and its connections.

#include <cstdint>
#include <memory>
#include <span>

#include "torrent/torrent_file.h"

namespace zuza {

void TorrentFile::ReleaseChunkRequest(const ChunkID& /*chunk*/, bool /*rejected*/) {
  // The chunk becomes requestable again once piece downloads exist.
}

uint64_t TorrentFile::PickRequests(const std::shared_ptr<PeerConnection>& /*connection*/,
                                   std::span<const uint8_t> /*peer_bits*/, std::span<ChunkID> /*out*/,
                                   int32_t /*budget*/, uint64_t /*max_count*/, int64_t /*resume_piece*/,
                                   uint64_t /*max_request*/, uint64_t /*rate*/,
                                   std::span<const uint64_t> /*recent_haves*/) {
  // Requests are picked here once piece picking exists.
  return 0;
}

void TorrentFile::GotChunk(DownloadPiece* /*download*/, const ChunkID& /*chunk*/, std::span<const uint8_t> /*data*/,
                           const std::shared_ptr<PeerConnection>& /*connection*/) {
  // The block is written into its piece here once piece downloads exist.
}

void TorrentFile::OnBadPieceFromPeer(const std::shared_ptr<PeerConnection>& /*connection*/, uint64_t /*piece*/) {
  // The piece is re-hashed here once piece verification exists.
}

}  // namespace zuza
