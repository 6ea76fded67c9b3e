// The web UI's traffic figures: the session and lifetime totals behind its
// charts ("getsessionstats") and the peers that are exchanging data, or
// were moments ago, with their tunnels and speeds ("getpeersstat"); the
// e-mail subscription ("setemail", "isemailset").
//
// "getsessionstats" takes the registry mutex, not the core lock: the totals
// are atomics and the statistics keep their own lock. "getpeersstat" walks
// the transfers and their discoveries under the core lock. Both refuse
// once the registry shuts down.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/transport.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "discovery/tunnel_connection.h"
#include "discovery/vavo_discovery.h"
#include "identity/peer_id.h"
#include "manager/vavo_manager.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "settings/settings_values.h"
#include "statistics/email_collection.h"
#include "statistics/session_stat_controller.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer/peer_stats.h"
#include "webui/core_action.h"
#include "webui/folder_description.h"
#include "webui/vavo_js_api.h"

namespace zuza {

namespace {

// An offline peer stays in the list this long after it was last seen, while
// data was still to be exchanged with it.
constexpr int64_t kRecentlySeenSeconds = 30;

// The tunnel records no round trip of its own: "ping" says so.
constexpr int32_t kUnknownPing = -1;

// Online and marked active by the last statistics pass, or gone moments ago
// with data still to exchange.
bool IsExchangingPeer(const BaseTransfer& transfer, const VavoPeer& peer, int64_t wall_now) {
  if (peer.IsReachable()) {
    const PeerStats* stats = transfer.FindPeerStats(peer.GetPeerID());
    return stats && stats->active;
  }
  const bool recent = static_cast<int64_t>(peer.GetLastSeen()) + kRecentlySeenSeconds >= wall_now;
  return recent && (peer.GetUploadDifference() != 0 || peer.GetDownloadDifference() != 0);
}

bool IsRunning(const BaseTransfer& transfer) {
  const FolderState& state = *transfer.GetFolderState();
  return !transfer.IsHidden() && !state.IsPausedBy(FolderState::kAnyPauseReason) && !state.IsStopped();
}

void AddPeerStat(const BaseTransfer& transfer, const VavoPeer& peer, const TunnelConnection* tunnel,
                 BencodedList& list) {
  BencodedDict* out = list.AddDict();
  out->SetText("name", peer.GetAddressString());
  out->SetText("id", peer.GetPeerID().ToBase32());
  out->SetBool("direct", peer.GetTransport() != TRANSPORT::RELAY);
  out->SetBool("online", peer.IsReachable());
  out->SetText("transfer_id", std::to_string(transfer.GetId()));
  out->SetInt("connection_type", tunnel ? tunnel->GetConnectionType() : 0);
  out->SetInt("ping", kUnknownPing);
  out->SetInt("loss_rate", -1);
  BencodedDict* speed = out->AddDict("speed");
  speed->SetInt64("down", tunnel ? static_cast<int64_t>(peer.GetSpeedMeter().GetDownSpeed()) : 0);
  speed->SetInt64("up", tunnel ? static_cast<int64_t>(peer.GetSpeedMeter().GetUpSpeed()) : 0);
}

}  // namespace

unsigned VavoJSApi::ApiGetSessionStats(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  if (RefuseWhileShuttingDown(result)) return kFailed;
  VavoManager* manager = GetVavoManager();
  if (!manager) return Fail(result, kShuttingDown);
  manager->GetSessionStats().GetSessionStats(result.AddDict("value"));
  return kOk;
}

unsigned VavoJSApi::ApiGetPeersStat(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  BencodedList* list = result.AddList("value");
  const int64_t wall_now = CachedWallNow();
  for (const std::shared_ptr<BaseTransfer>& transfer : manager->GetTransfers()) {
    if (!transfer || !IsRunning(*transfer) || !transfer->GetDiscovery()) continue;
    for (const std::shared_ptr<VavoPeer>& peer : transfer->GetPeers()) {
      if (!peer || !IsExchangingPeer(*transfer, *peer, wall_now)) continue;
      // Only a device the discovery still knows is listed.
      if (!transfer->GetDiscovery()->FindPeer(peer->GetPeerID())) continue;
      AddPeerStat(*transfer, *peer, FindPeerTunnel(*transfer, *peer), *list);
    }
  }
  return kOk;
}

unsigned VavoJSApi::ApiSetEmail(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  const char* email = params.GetStringPtr("email");
  if (!email) return Fail(result, "'email' parameter is required");
  const char* target = params.GetStringPtr("target");
  CoreAction core(*this, result);
  if (!core.Manager()) return kFailed;
  GetEmailCollection().SetEmail(email, target ? target : "");
  return kOk;
}

unsigned VavoJSApi::ApiIsEmailSet(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  result.SetBool("value", g_main_settings.is_email_set.load(std::memory_order_relaxed) != 0);
  return kOk;
}

}  // namespace zuza
