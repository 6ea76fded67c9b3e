#include "statistics/stat.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <span>

#include "base/log.h"
#include "base/no_destructor.h"
#include "base/strfmt.h"
#include "codec/base64.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "core/usage_counters.h"
#include "crypto/hash.h"
#include "http/http_client_connection.h"
#include "http/http_request.h"
#include "net/connection_pool.h"
#include "net/data_pipe_thread_config.h"
#include "platform/clock_cache.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/monotonic_clock.h"
#include "program_version.h"
#include "statistics/session_stat_controller.h"
#include "statistics/stat_common_query.h"
#include "statistics/statistics_domain.h"

namespace zuza {

namespace {

constexpr const char* kBasicEvent = "vavoBasic";

// The host's main settings; none without a host or its run context.
std::optional<SettingsView> HostSettings(const SessionStatHost* host) {
  if (!host || !host->GetRunContext()) return std::nullopt;
  return host->GetRunContext()->main_settings();
}

bool SendStatisticsOn(const SessionStatHost* host) {
  const std::optional<SettingsView> settings = HostSettings(host);
  return settings && (*settings)->send_statistics.load(std::memory_order_relaxed) != 0;
}

// Said once per process: a build without a configured server is normal.
void LogNoDomainOnce() {
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true))
    LogLine("Usage statistics are not sent: no statistics server is configured");
}

}  // namespace

Stat::Stat() { performance_.st = CachedWallNow(); }

Stat::~Stat() { CloseConnections(); }

std::unique_ptr<Stat::StatEvent> Stat::MakeEvent(std::string name, std::string action, const BencodedDict* fields,
                                                  int32_t id) const {
  auto event = std::make_unique<StatEvent>();
  event->name = std::move(name);
  event->action = std::move(action);
  if (fields) event->fields = *fields;
  event->id = id;
  event->ts = CachedWallNow();
  return event;
}

void Stat::Queue(std::unique_ptr<StatEvent> event) {
  if (queue_.size() >= kMaxQueued) queue_.erase(queue_.begin());
  queue_.push_back(std::move(event));
}

void Stat::AddEvent(std::string name, std::string action, const BencodedDict* fields, bool with_snapshot,
                    int32_t id) {
  if (queue_mode_ >= 0) {
    std::unique_ptr<StatEvent> event = MakeEvent(std::move(name), std::move(action), fields, id);
    if (observer_) observer_(*event);
    Queue(std::move(event));
    return;
  }
  // A dropped event needs no snapshot: it walks every folder.
  const bool sending = SendStatisticsOn(host_);
  BencodedDict full;
  if (fields) full = *fields;
  if (sending && with_snapshot) BuildSnapshot(full);
  const std::unique_ptr<StatEvent> event = MakeEvent(std::move(name), std::move(action), &full, id);
  if (observer_) observer_(*event);
  if (sending) DoSendStatisticEvent(*event);
}

void Stat::AddEvent(std::string name, std::string action, const Fields& fields) {
  BencodedDict dict;
  for (const auto& [key, value] : fields) dict.SetStringObj(key.c_str(), value);
  AddEvent(std::move(name), std::move(action), &dict, false, kEventId);
}

void Stat::DoSendStatisticEvent(const StatEvent& event) {
  const std::optional<SettingsView> settings = HostSettings(host_);
  if (!settings || (*settings)->send_statistics.load(std::memory_order_relaxed) == 0) return;
  const std::string domain = GetStatisticsDomain();
  if (domain.empty()) {
    LogNoDomainOnce();
    return;
  }
  BencodedDict dict = event.fields;
  dict.SetStringObj("eventName", event.name);
  dict.SetStringObj("action", event.action);
  dict.SetInt64("ts", event.ts);
  dict.SetStringObj("pl", VavoPlatformAPI::GetOSName());
  dict.SetStringObj("sysver", VavoPlatformAPI::GetPlatformId());
  dict.SetStringObj("cid", GetStatComputerId(*settings));
  dict.SetStringObj("cv", ZUZA_VERSION_TEXT);
  dict.SetInt("cc", (*settings)->campaign_code.load(std::memory_order_relaxed));
  // The start's wall-clock time as it was taken: mapped through today's pair
  // of clock readings, it moves by a second whenever the two clocks' seconds
  // tick apart, and an event made at the start would count -1. A wall clock
  // set back counts 0.
  dict.SetInt64("ssb", std::max<int64_t>(event.ts - GetStartWallClockTime(), 0));
  dict.SetStringObj("b", "vavo");
  if (const std::optional<uint64_t> uid = host_->GetStatUserId())
    dict.SetStringObj("uid", std::to_string(*uid));
  const std::string json = dict.ToJson();
  const std::string encoded =
      Base64Encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
  // The Base64 text goes into the query as it is: its "+", "/" and "=" are
  // what the server reads.
  const std::string url = FormatString("http://i-%d.b-%d-%d-%d.%s/e?i=%d&e=%s", event.id, ZUZA_VERSION_MAJOR,
                                       ZUZA_VERSION_MINOR, ZUZA_VERSION_PATCH, domain.c_str(), event.id,
                                       encoded.c_str());
  if (!host_->IsStateLoaded()) {
    VavoPlatformAPI::OpenUrl(url);
    return;
  }
  std::shared_ptr<HttpClientConnection> connection = ConnectionPool::Instance().MakeConnection<HttpClientConnection>(
      host_->GetRunContext(), false, DataPipeThreadConfig::GetDefaultConfig(), nullptr);
  if (!connection) return;
  // In the list before the send: a request that fails at once completes
  // inside SendRequest.
  pending_.push_back(connection);
  connection->SendRequest(HttpRequest(HttpRequest::kGet, url),
                          [this](HttpClientConnection* done) { OnRequestDone(done); });
}

void Stat::OnRequestDone(HttpClientConnection* connection) {
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& held) { return held.get() == connection; });
  if (it == pending_.end()) return;
  std::shared_ptr<HttpClientConnection> kept = std::move(*it);
  pending_.erase(it);
  kept->Close();
  // The connection's own call is still on the stack: its release waits for
  // the next message.
  PostCallbackToMessageThread([kept = std::move(kept)] {});
}

void Stat::Tick() {
  if (!GetUsageCounters().IsLoaded() || !host_ || !host_->IsStateLoaded() || host_->IsShuttingDown()) return;
  if (queue_mode_ == 0) {
    queue_mode_ = -1;
    std::vector<std::unique_ptr<StatEvent>> queued = std::move(queue_);
    queue_.clear();
    for (const std::unique_ptr<StatEvent>& event : queued) DoSendStatisticEvent(*event);
  }
  const int64_t now = CachedNow();
  if (now - last_report_time_ > kCheckinInterval) {
    ReportPeriodic(last_report_time_ == 0 ? "startup" : "checkin");
    last_report_time_ = now;
  }
}

void Stat::ReportPeriodic(std::string_view action) {
  if (queue_mode_ >= 0) {
    AddEvent(kBasicEvent, std::string(action), nullptr, false, kEventId);
  } else {
    BencodedDict snapshot;
    if (SendStatisticsOn(host_)) BuildSnapshot(snapshot);
    const std::unique_ptr<StatEvent> event = MakeEvent(kBasicEvent, std::string(action), &snapshot, kEventId);
    if (observer_) observer_(*event);
    if (SendStatisticsOn(host_)) DoSendStatisticEvent(*event);
  }
  last_report_time_ = CachedNow();
}

void Stat::ReportShutdown() {
  shutdown_report_time_ = CachedNow();
  AddEvent(kBasicEvent, "shutdown", nullptr, true, kEventId);
  last_report_time_ = CachedNow();
}

void Stat::CloseConnections() {
  std::vector<std::shared_ptr<HttpClientConnection>> pending = std::move(pending_);
  pending_.clear();
  for (const std::shared_ptr<HttpClientConnection>& connection : pending) connection->Close();
}

bool Stat::IsDone() const {
  return pending_.empty() || (shutdown_report_time_ != 0 && CachedNow() - shutdown_report_time_ > kShutdownWait);
}

void Stat::Reset() {
  GetUsageCounters().Reset();
  queue_.clear();
  queue_mode_ = 0;
  last_report_time_ = 0;
  last_file_action_time_ = 0;
  file_action_reported_ = false;
  shutdown_report_time_ = 0;
  performance_ = PerformanceRecord{};
  performance_.st = CachedWallNow();
  started_minimized_ = false;
  ForgetStatComputerId();
}

void Stat::ReportMasterFolderCreate(std::string_view how) {
  BencodedDict fields;
  fields.SetStringObj("t", std::string(how));
  AddEvent("vavoMF", "create", &fields, false, kEventId);
}

void Stat::ReportShareLink(const ShareLinkReport& report) {
  GetUsageCounters().Add(UsageCounters::Counter::kLinksCreated);
  const uint32_t lid = GetLinkStatId(report.link_id);
  if (lid == 0 && !report.managed) return;
  BencodedDict fields;
  fields.SetInt64("lid", lid);
  fields.SetStringObj("type", report.type);
  fields.SetStringObj("access", report.access);
  fields.SetInt64("exp_time", report.expiry);
  fields.SetInt64("uses_limit", report.uses_limit);
  fields.SetBool("approvals", report.approvals);
  fields.SetStringObj("ft", report.managed ? "managed" : "regular");
  fields.SetInt64("sz", RoundStatSize(report.size));
  AddEvent("vavoShareLink", "created", &fields, false, kShareLinkEventId);
}

void Stat::ReportLinkAdded(std::string_view link_id, bool added, std::string_view reason) {
  if (added) GetUsageCounters().Add(UsageCounters::Counter::kLinksAdded);
  const uint32_t lid = GetLinkStatId(link_id);
  if (lid == 0) return;
  BencodedDict fields;
  fields.SetInt64("lid", lid);
  fields.SetBool("added", added);
  fields.SetStringObj("reason", std::string(reason));
  AddEvent("vavoShareLink", "added", &fields, false, kShareLinkEventId);
}

void Stat::ReportFileAction(std::string_view action, int64_t now_seconds) {
  if (file_action_reported_ && now_seconds - last_file_action_time_ < kFileActionInterval) return;
  file_action_reported_ = true;
  last_file_action_time_ = now_seconds;
  BencodedDict fields;
  fields.SetStringObj("fa", std::string(action));
  AddEvent("vavoSS", "fileAction", &fields, false, kEventId);
}

void Stat::ReportShareFileSend(std::string_view way, bool bulk) {
  BencodedDict fields;
  fields.SetStringObj("way", std::string(way));
  fields.SetBool("blk", bulk);
  AddEvent("VavoShareFile", "send", &fields, true, kEventId);
}

void Stat::ReportShareFileReceive(std::string_view way) {
  BencodedDict fields;
  fields.SetStringObj("way", std::string(way));
  AddEvent("VavoShareFile", "receive", &fields, true, kEventId);
}

Stat& GetStat() {
  static NoDestructor<Stat> stat;
  return *stat;
}

uint32_t GetLinkStatId(std::string_view link_text) {
  if (link_text.empty() || link_text.back() < '1' || link_text.back() > '5') return 0;
  const std::unique_ptr<BaseHash> sha1 = CreateSha1Hash();
  const ByteVector digest = sha1->Update(link_text.data(), link_text.size()).Final();
  if (digest.size() < 4) return 0;
  return (uint32_t{digest[0]} << 24) | (uint32_t{digest[1]} << 16) | (uint32_t{digest[2]} << 8) | digest[3];
}

int64_t RoundStatSize(int64_t size) {
  if (size <= 0) return 0;
  if (size <= 100) return 100;
  int64_t scale = 1;
  while (size / scale >= 100) scale *= 10;
  return size / scale * scale;
}

}  // namespace zuza
