// The web UI's statistics: usage events the page reports ("sendstat"), the
// e-mail subscription ("setemail", "isemailset"), the session's charts,
// totals and drives behind the UI's graphs ("getchartdata",
// "getsessionstats", "resetsessionstats", "getdisksinfo",
// "getdiskchartdata"), and the peers that are exchanging data, or were
// moments ago, with their tunnels and speeds ("getpeersstat").
//
// The session statistics keep their own lock: their readers take the
// registry mutex, not the core lock, and refuse once the registry shuts
// down. "getpeersstat" walks the transfers and their discoveries under the
// core lock and refuses likewise. The usage collector and the subscription
// are the core thread's objects, so "sendstat" and "setemail" take the core
// lock too, but answer while shutting down: what the page reports then
// still counts.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/string_parse.h"
#include "base/transport.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"
#include "core/core_lock.h"
#include "discovery/tunnel_connection.h"
#include "discovery/vavo_discovery.h"
#include "identity/peer_id.h"
#include "manager/vavo_manager.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "settings/settings_values.h"
#include "statistics/email_collection.h"
#include "statistics/session_stat_controller.h"
#include "statistics/stat.h"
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

// Deeper JSON than this in an event's fields is refused with the text that
// does not parse: no event the page reports nests more than a few levels.
constexpr int kMaxEventFieldsDepth = 16;

constexpr char kInvalidChartType[] = "invalid chart type";

// A chart's kind from "type": none when absent, unreadable or above most.
std::optional<int32_t> ChartKindParam(const BencodedDict& params, uint64_t most) {
  const char* text = params.GetStringPtr("type");
  uint64_t kind = 0;
  if (!text || StrToUInt64(text, &kind) != 0 || kind > most) return std::nullopt;
  return static_cast<int32_t>(kind);
}

// "from" or "to": 0, which stands for none, when absent or unreadable. A
// time beyond the clock's range is its end: no point is later.
int64_t ChartTimeParam(const BencodedDict& params, const char* name) {
  const char* text = params.GetStringPtr(name);
  uint64_t time = 0;
  if (!text || StrToUInt64(text, &time) != 0) return 0;
  return static_cast<int64_t>(std::min<uint64_t>(time, std::numeric_limits<int64_t>::max()));
}

}  // namespace

unsigned VavoJSApi::WithSessionStats(BencodedDict& result,
                                     const std::function<void(SessionStatController&)>& read) {
  CoreAction core(*this, result, RegistryMutex());
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  read(manager->GetSessionStats());
  return kOk;
}

unsigned VavoJSApi::ApiSendStat(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  std::string name = params.GetString("eventname");
  if (name.empty()) return Fail(result, "'eventname' parameter is required");
  std::string action = params.GetString("eventaction");
  if (action.empty()) return Fail(result, "'eventaction' parameter is required");
  const int32_t kind = FlagParam(params, "is_link_event") ? Stat::kShareLinkEventId : Stat::kEventId;
  // Only a JSON object gives the event fields; any other JSON value is
  // dropped.
  std::optional<BencEntity> extra;
  size_t length = 0;
  const char* text = params.GetStringPtr("extra", &length);
  if (text && length > 0) {
    extra = ParseJsonValue(std::string_view(text, length), kMaxEventFieldsDepth);
    if (!extra) return Fail(result, "'extra' parameter is not a valid JSON dictionary.");
  }
  const BencodedDict* fields = extra ? extra->AsDict() : nullptr;
  CoreLock lock;
  GetStat().AddEvent(std::move(name), std::move(action), fields, /*with_snapshot=*/false, kind);
  return kOk;
}

unsigned VavoJSApi::ApiGetChartData(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  const std::optional<int32_t> kind = ChartKindParam(params, SessionStatController::kMemoryChart);
  if (!kind) return Fail(result, kInvalidChartType);
  const int64_t from = ChartTimeParam(params, "from");
  const int64_t to = ChartTimeParam(params, "to");
  return WithSessionStats(result, [&](SessionStatController& stats) {
    stats.GetChartData(*kind, result.AddList("value"), from, to);
  });
}

unsigned VavoJSApi::ApiResetSessionStats(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  return WithSessionStats(result, [](SessionStatController& stats) { stats.ResetSessionStats(); });
}

unsigned VavoJSApi::ApiGetDisksInfo(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  return WithSessionStats(result,
                          [&](SessionStatController& stats) { stats.GetDisksInfo(result.AddList("value")); });
}

unsigned VavoJSApi::ApiGetDiskChartData(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  const std::optional<int32_t> kind = ChartKindParam(params, SessionStatController::kActiveChart);
  if (!kind) return Fail(result, kInvalidChartType);
  const char* id_text = params.GetStringPtr("id");
  int64_t drive = 0;
  if (!id_text || StrToInt64(id_text, &drive) != 0) return Fail(result, "invalid disk id");
  const int64_t from = ChartTimeParam(params, "from");
  const int64_t to = ChartTimeParam(params, "to");
  return WithSessionStats(result, [&](SessionStatController& stats) {
    stats.GetDiskChartData(*kind, drive, result.AddList("value"), from, to);
  });
}

unsigned VavoJSApi::ApiGetSessionStats(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  return WithSessionStats(result,
                          [&](SessionStatController& stats) { stats.GetSessionStats(result.AddDict("value")); });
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

unsigned VavoJSApi::ApiSetEmail(const BencodedDict& params, BencodedDict&, VavoApiActionSource) {
  const std::string email = params.GetString("email");
  const std::string target = params.GetString("target");
  CoreLock lock;
  GetEmailCollection().SetEmail(g_main_settings, email, target);
  return kOk;
}

unsigned VavoJSApi::ApiIsEmailSet(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  result.SetBool("value", g_main_settings.is_email_set.load(std::memory_order_relaxed) != 0);
  return kOk;
}

}  // namespace zuza
