// What the manager tells the marketing fetch and the usage statistics: counts
// of its folders, jobs and their peers, the statistics' own figures, and the
// user identity's number both send as "uid".

#include <array>
#include <cstdint>
#include <optional>
#include <set>

#include "core/core_sequence.h"
#include "core/recent_peer_list.h"
#include "core/usage_counters.h"
#include "identity/peer_id.h"
#include "identity/user_identity.h"
#include "manager/vavo_manager.h"
#include "notifications/event_notifications_host.h"
#include "peers/vavo_peer.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_size_stats.h"

namespace zuza {

std::optional<uint64_t> VavoManager::GetStatUserId() const {
  ZUZA_DCHECK_CORE_LOCKED();
  const UserIdentity* identity = user_identity_.get();
  if (!identity || identity->GetId().size() < 8) return std::nullopt;
  uint64_t number = 0;
  for (size_t i = 0; i < 8; ++i) number = number << 8 | identity->GetId()[i];
  return number;
}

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
  const UsageCounters& counters = GetUsageCounters();
  figures.recent_peers = counters.recent_peers().Count();
  figures.first_engagement = counters.GetFirstEngagementTime();
  figures.random_number = static_cast<uint32_t>(counters.GetRandomNumber());
  figures.user_id = GetStatUserId();
  return figures;
}

}  // namespace zuza
