// A torrent file taking a newer version of its entry from a peer: sent on
// the wire connection, or found by the folder merge. Only a version that
// gives the hashless entry its content hash is taken; with every piece
// already present, the torrent then fetches the metadata that the hash
// covers.
//
// Threads: the core message thread, under the core lock.

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <vector>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_emitters.h"
#include "core/core_sequence.h"
#include "entries/vavo_file_entry.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/peer_id.h"
#include "peers/vavo_peer.h"
#include "torrent/have_bitmap.h"
#include "torrent/peer_connection.h"
#include "torrent/torrent_file.h"

namespace zuza {

namespace {

// The peer's id for the log; zeros for a missing peer.
const uint8_t* PeerIdBytes(const std::shared_ptr<VavoPeer>& peer) {
  static constexpr std::array<uint8_t, PeerID::kSize> kNone{};
  return peer ? peer->GetPeerID().bytes().data() : kNone.data();
}

}  // namespace

bool TorrentFile::OnFileEntryMessage(const std::shared_ptr<VavoPeer>& peer, const BencodedDict& message) {
  ZUZA_DCHECK_CORE_LOCKED();
  Log("got file entry from peer %H: %S", PeerIdBytes(peer), DebugBencodedEmitter(&message).ToString().c_str());
  bool bad = false;
  const VavoFileEntry built = ConstructFileEntryFromDict(message, &bad);
  if (bad) return false;
  if (entry.file_hash.IsEmpty()) {
    AdoptFileEntry(peer, built);
    return true;
  }
  if (std::ranges::equal(built.GetSig(), entry.GetSig())) {
    Log("ignore file entry from peer %H: local one is up to date", PeerIdBytes(peer));
    return true;
  }
  LogAssertFailed(kSourceName, __LINE__);
  Log("ignore file entry from peer %H: unexpected payload", PeerIdBytes(peer));
  return false;
}

bool TorrentFile::OnFileEntryFromPeer(const std::shared_ptr<VavoPeer>& peer, const VavoFileEntry& new_entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  // Only the content hash may be new: anything else is another version of
  // the file, which this torrent does not fetch.
  if (!entry.file_hash.IsEmpty() || new_entry.file_hash.IsEmpty()) return false;
  if (new_entry.owner != entry.owner || new_entry.size != entry.size || new_entry.mtime != entry.mtime ||
      new_entry.type != entry.type || new_entry.GetLiveState(true) != entry.GetLiveState(true)) {
    return false;
  }
  // What this device knows of the file on disk stays with the torrent's
  // copy, as it does for an entry sent on the wire connection.
  VavoFileEntry adopted;
  adopted.CopyFrom(new_entry);
  if (controller) controller->ApplyEntryMetadata(entry, &adopted);
  AdoptFileEntry(peer, adopted);
  return true;
}

void TorrentFile::AdoptFileEntry(const std::shared_ptr<VavoPeer>& peer, const VavoFileEntry& new_entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  entry.CopyFrom(new_entry);
  const bool complete = have_count == piece_count;
  // The copy never shows the file complete: only the post-download work
  // publishes a finished file.
  std::vector<uint8_t> shown = have_bits;
  if (piece_count != 0 && complete) ClearPieceBit(shown, piece_count - 1);
  const uint64_t shown_count = piece_count == 0 ? 0 : std::min(have_count.load(), piece_count - 1);
  entry.UpdateHavePieces(static_cast<uint32_t>(shown_count), std::span<const uint8_t>(shown));
  UpdateVavoTreeFileEntry(peer, HaveCountOf(entry));
  if (!complete) return;
  flags |= kMetadataWanted;
  ChangeState(State::kRecMetadata);
  AskConnectionsForMetadata();
}

void TorrentFile::AskConnectionsForMetadata() {
  // A snapshot, each connection held: a request that fails may drop the
  // connection from the list.
  const std::vector<std::shared_ptr<PeerConnection>> walk(connections.begin(), connections.end());
  for (const std::shared_ptr<PeerConnection>& connection : walk) {
    if (connection->IsLoggedIn() && connection->WantsMetadata()) connection->RequestMetadata();
  }
}

}  // namespace zuza
