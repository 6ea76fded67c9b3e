// BaseTransfer's connection limit while "choke_peers" is on: how many peers
// the folder downloads from at once, chosen by their speeds, and each
// peer's download queue sized by its speed.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "base/log.h"
#include "core/core_sequence.h"
#include "discovery/discovery_peer.h"
#include "discovery/vavo_discovery.h"
#include "platform/clock_cache.h"
#include "transfer/base_transfer.h"

namespace zuza {

namespace {

constexpr const char* kUpdateNumberOfActivePeers = "UpdateNumberOfActivePeers";

}  // namespace

std::optional<BaseTransfer::ConnectionSpeeds> BaseTransfer::GetConnectionSpeeds(const VavoPeer& peer) const {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!discovery_) return std::nullopt;
  const std::shared_ptr<DiscoveryPeer> found = discovery_->FindPeer(peer.GetPeerID());
  if (!found || !found->GetFirstTunnel()) return std::nullopt;
  const uint64_t speeds = found->GetTransferSpeeds();
  return ConnectionSpeeds{static_cast<uint32_t>(speeds >> 32), static_cast<uint32_t>(speeds)};
}

void BaseTransfer::UpdateNumberOfActivePeers() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (peers_.empty()) return;
  int32_t valid = 0;
  uint32_t unchoked = 0;
  uint64_t down_total = 0;
  uint64_t up_total = 0;
  std::vector<VavoPeer*> unchoked_peers;
  for (auto it = peers_.rbegin(); it != peers_.rend(); ++it) {
    VavoPeer& peer = **it;
    if (!peer.IsReachable()) continue;
    ++valid;
    const std::optional<ConnectionSpeeds> speeds = GetConnectionSpeeds(peer);
    if (!speeds) continue;
    if (speeds->down != 0) {
      down_total += speeds->down;
      up_total += speeds->up;
    }
    if (!peer.IsChoked()) {
      ++unchoked;
      unchoked_peers.push_back(&peer);
    }
    peer.UpdateQueueLimit(speeds->down);
  }

  const int32_t old_limit = peer_stats_.connection_limit;
  int32_t limit = old_limit;
  if (unchoked > 0) {
    const uint64_t average = down_total / 1024 / unchoked;
    if (average > 2)
      ++limit;
    else if (down_total > 1023 && average <= 1)
      --limit;
  }
  int32_t candidate = limit;
  const int64_t now = CachedNowSeconds.load(std::memory_order_relaxed);
  // A tentative raise now and then finds out whether more peers would
  // bring more speed; the averages take it back when they do not.
  if (valid > limit && now - peer_stats_.last_probe_time > std::rand() % 30 + 30) {
    peer_stats_.last_probe_time = now;
    candidate = limit + 2;
  }
  limit = std::clamp(candidate, std::min(valid, 2), std::max(valid, 2));
  peer_stats_.connection_limit = limit;

  const uint32_t old_unchoked = unchoked;
  if (unchoked < static_cast<uint32_t>(limit)) {
    unchoked = UnchokePeersUpToLimit(unchoked);
  } else if (unchoked > static_cast<uint32_t>(limit)) {
    // Only the slowest is a candidate: a peer unchoked a short while ago
    // keeps its place until its speed has had time to show.
    const auto slowest =
        std::min_element(unchoked_peers.begin(), unchoked_peers.end(), [](const VavoPeer* a, const VavoPeer* b) {
          return a->GetSpeedMeter().GetDownSpeed() < b->GetSpeedMeter().GetDownSpeed();
        });
    if ((*slowest)->Choke()) --unchoked;
  }

  if (unchoked != old_unchoked) {
    connect_more_peers_task_.Schedule("UpdateNumberOfActivePeers - unchoked count changed");
    LogMaskedStrict(
        kLogCore,
        "SF[%O]: %S : avrDownSpeed = %d, avrUpSpeed = %d, unchoked = %d (was %d), peers = %d, valid "
        "peers = %d",
        &GetLogKey(), kUpdateNumberOfActivePeers, static_cast<int>(down_total / 1024),
        static_cast<int>(up_total / 1024), static_cast<int>(unchoked), static_cast<int>(old_unchoked),
        static_cast<int>(peers_.size()), valid);
  }
  if (limit != old_limit) {
    LogMaskedStrict(kLogCore, "SF[%O]: %S : connection limit = %d (was %d)", &GetLogKey(),
                    kUpdateNumberOfActivePeers, limit, old_limit);
  }
}

uint32_t BaseTransfer::UnchokePeersUpToLimit(uint32_t unchoked) {
  std::vector<std::shared_ptr<VavoPeer>> order(peers_);
  std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<uint32_t>(std::rand())));
  const uint32_t limit = static_cast<uint32_t>(peer_stats_.connection_limit);
  for (const std::shared_ptr<VavoPeer>& peer : order) {
    if (unchoked >= limit) break;
    if (!peer->IsChoked() || !peer->IsReachable()) continue;
    const PeerStats* stats = peer_stats_.Find(peer->GetPeerID());
    if (!stats || stats->download_potential == 0) continue;
    peer->Unchoke();
    ++unchoked;
  }
  return unchoked;
}

}  // namespace zuza
