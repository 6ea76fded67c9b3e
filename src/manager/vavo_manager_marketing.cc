// What the manager tells the marketing fetch: counts of its folders, jobs
// and their peers, and the statistics' own figures.

#include <array>
#include <cstdint>
#include <optional>
#include <set>

#include "core/core_sequence.h"
#include "identity/peer_id.h"
#include "identity/user_identity.h"
#include "manager/vavo_manager.h"
#include "notifications/event_notifications_host.h"
#include "peers/vavo_peer.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_size_stats.h"

namespace zuza {

namespace {

// The first eight bytes of the identity's id, big-endian; none without an id.
std::optional<uint64_t> UserNumber(const UserIdentity* identity) {
  if (!identity || identity->GetId().size() < 8) return std::nullopt;
  uint64_t number = 0;
  for (size_t i = 0; i < 8; ++i) number = number << 8 | identity->GetId()[i];
  return number;
}

}  // namespace

MarketingFigures VavoManager::GetMarketingFigures() const {
  ZUZA_DCHECK_CORE_LOCKED();
  MarketingFigures figures;
  std::set<std::array<uint8_t, PeerID::kSize>> peers;
  for (const std::shared_ptr<BaseTransfer>& transfer : GetTransfers()) {
    if (!transfer || transfer->IsServiceFolder()) continue;
    ++figures.transfers;
    if (transfer->GetTransferType() == BaseTransfer::TransferType::kFolder) {
      ++figures.folders;
      figures.files += transfer->GetSizeStats().TotalFolderSize().GetFiles();
    }
    for (const std::shared_ptr<VavoPeer>& peer : transfer->GetPeers()) peers.insert(peer->GetPeerID().bytes());
  }
  figures.peers = peers.size();
  figures.recent_peers = share_recipients_.Count();
  figures.random_number = usage_events_.GetRandomNumber();
  figures.user_id = UserNumber(user_identity_.get());
  // The first engagement is not recorded yet: the fetch says 0 days.
  return figures;
}

}  // namespace zuza
