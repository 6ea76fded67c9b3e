#pragma once
// PeerStats: what the folder transfer's statistics pass learned of one peer
// (how much each side can still give the other, and how many files are in
// sync), with the peer's activity (when it turned idle is kept on its
// VavoPeer, which expiry reads too); PeerStatsTable: those records by peer
// id with the transfer's totals and its connection limit.
//
// Plain values owned by the transfer; the core message thread, under the
// core lock. A record outlives its peer's VavoPeer only until the next pass
// drops it.

#include <array>
#include <cstdint>
#include <map>

#include "base/bytevector.h"
#include "identity/peer_id.h"

namespace zuza {

struct PeerStats {
  // Counters of the last pass; zeroed at the start of every pass.
  uint64_t upload_need = 0;       // "up": what the local copy can still give
  uint64_t own_upload_need = 0;   // the same for files the local identity owns
  uint64_t download_potential = 0;  // "down": what the peer can still give
  uint32_t files_to_give = 0;
  uint32_t files_to_take = 0;
  uint32_t files_in_sync = 0;
  uint64_t bytes_in_sync = 0;
  // Had an upload need or a download potential in the last pass.
  bool active = false;
  bool priority_peer = false;
  // Made by a pass; a record that a count between two passes made for a
  // peer met since is not.
  bool counted = false;
  // The folder's root hash as of the last pass.
  ByteVector root_hash_at_stats;
};

struct PeerStatsTable {
  // The record of the id, made empty on first use.
  PeerStats& For(const PeerID& id) { return peers[id.bytes()]; }
  // Null when the pass has not met the peer.
  const PeerStats* Find(const PeerID& id) const {
    const auto found = peers.find(id.bytes());
    return found == peers.end() ? nullptr : &found->second;
  }

  std::map<std::array<uint8_t, PeerID::kSize>, PeerStats> peers;
  uint32_t active_peers = 0;
  // The latest idle-since time of any peer (wall-clock seconds).
  int64_t last_idle_time = 0;
  // The number of peers kept unchoked while "choke_peers" is on; changed by
  // at most one a second, plus a tentative raise now and then.
  int32_t connection_limit = 0;
  // CachedNowSeconds of the last tentative raise.
  int64_t last_probe_time = 0;
};

}  // namespace zuza
