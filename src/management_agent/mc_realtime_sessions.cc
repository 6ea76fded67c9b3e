#include "management_agent/mc_realtime_sessions.h"

#include <algorithm>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/log.h"
#include "base/random_generator.h"
#include "base/strfmt.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "core/core_sequence.h"
#include "core/message_thread.h"
#include "discovery/discovery_peer.h"
#include "discovery/tracker_controller.h"
#include "discovery/tunnel_connection.h"
#include "discovery/vavo_discovery.h"
#include "diskio/disk_io.h"
#include "file_jobs/scan_record.h"
#include "files_controller/vavo_files_controller.h"
#include "jobs/job_activity_monitor.h"
#include "jobs/job_activity_report.h"
#include "jobs/worker_job.h"
#include "jobs/worker_pool.h"
#include "management_agent/agent_reports.h"
#include "management_agent/managed_client.h"
#include "manager/vavo_manager.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer/peer_stats.h"

namespace zuza {

namespace {

// Transfers whose peers and connectivity the console is shown: neither
// hidden from reports, nor paused for any reason, nor stopped.
bool IsReportedTransfer(const BaseTransfer& transfer) {
  if (transfer.IsHidden()) return false;
  const std::shared_ptr<FolderState>& state = transfer.GetFolderState();
  return !state || (!state->IsPausedBy(FolderState::kAnyPauseReason) && !state->IsStopped());
}

void AddConnection(const BaseTransfer& transfer, const VavoPeer& peer, const TunnelConnection* tunnel,
                   BencodedList& list) {
  BencodedDict* out = list.AddDict();
  out->SetText("jid", transfer.GetJobId());
  out->SetText("pid", peer.GetPeerID().ToBase32());
  out->SetInt("t", tunnel ? tunnel->GetConnectionType() : 0);
  // Milliseconds; a transport that has not timed a round trip yet (or never
  // does, as the in-process one) gives 0.
  out->SetInt64("rtt", tunnel ? static_cast<int64_t>(tunnel->GetRoundTripTime().value_or(0) / 1000) : -1);
  const SpeedMeter& meter = peer.GetSpeedMeter();
  out->SetInt64("dn", tunnel ? static_cast<int64_t>(meter.GetDownSpeed()) : 0);
  out->SetInt64("up", tunnel ? static_cast<int64_t>(meter.GetUpSpeed()) : 0);
  out->SetInt64("dd", static_cast<int64_t>(peer.GetDownloadDifference()));
  out->SetInt64("ud", static_cast<int64_t>(peer.GetUploadDifference()));
}

// Turns the connection list into the message off the core thread: the list
// can be long.
class SerializeJob final : public Worker::Job {
 public:
  SerializeJob(BaseMCRealtimeDataSession::Completion done, std::unique_ptr<BencodedList> list)
      : done_(std::move(done)), list_(std::move(list)) {}

  bool Run() override {
    result_.SetTextCStr("m", "connections");
    result_.SetText("connections", list_->ToJson());
    list_.reset();
    return true;
  }
  void Complete() override { done_(result_); }

 private:
  BaseMCRealtimeDataSession::Completion done_;
  std::unique_ptr<BencodedList> list_;
  BencodedDict result_;
};

// A scan record as the console reads it: the saved form with its flags as
// booleans.
void AppendScanRecord(const ScanRecord& record, int64_t now, BencodedList& list) {
  VavoSerializer out;
  record.Save(out, now);
  ByteVector bytes;
  out.CopyTo(&bytes);
  BencEntity decoded;
  BencodedDict* dict = list.AddDict();
  if (!ParseBencodedWhole(bytes.data(), bytes.size(), &decoded) || !decoded.IsDict()) return;
  *dict = std::move(*decoded.AsDict());
  dict->SetBool("user", record.user);
  dict->SetBool("periodic", record.periodic);
}

}  // namespace

BaseMCRealtimeDataSession::BaseMCRealtimeDataSession(const BencodedDict& request, bool async)
    : async_(async), source_(request.GetString("source")) {
  Update(request);
}

void BaseMCRealtimeDataSession::Update(const BencodedDict& request) {
  trigger_.interval = request.GetInt64("interval", 0);
  end_time_ = CachedNow() + request.GetInt64("duration", 0);
}

bool BaseMCRealtimeDataSession::IsValid() const {
  return end_time_ > 0 && trigger_.interval != TimeTrigger::kDisarmed && !source_.empty();
}

void BaseMCRealtimeDataSession::Tick(const std::shared_ptr<ManagedClient>& client) {
  const int64_t now = CachedNow();
  if (!trigger_.IsDue(now)) return;
  trigger_.last = now;
  SendData(client);
  if (CachedNow() >= end_time_) trigger_.interval = TimeTrigger::kDisarmed;
}

void BaseMCRealtimeDataSession::SendData(const std::shared_ptr<ManagedClient>& client) {
  if (async_) {
    FillMessageAsync([weak = std::weak_ptr<ManagedClient>(client), source = source_](BencodedDict& message) {
      const std::shared_ptr<ManagedClient> owner = weak.lock();
      if (message.Size() == 0 || !owner) return;
      message.SetText("source", source);
      owner->SendMessage(message, false);
    });
    return;
  }
  BencodedDict message;
  FillMessage(message);
  if (message.Size() == 0) return;
  message.SetText("source", source_);
  client->SendMessage(message, false);
}

void BaseMCRealtimeDataSession::FillMessage(BencodedDict& /*message*/) {}

void BaseMCRealtimeDataSession::FillMessageAsync(Completion /*done*/) {}

void MCRealtimeStatsSession::FillMessage(BencodedDict& message) {
  if (interval() == 0) return;
  BencodedDict stats;
  CollectAgentStats(stats, static_cast<int32_t>(interval()));
  message.SetTextCStr("m", "rtstats");
  message.SetText("stats", stats.ToJson());
}

void MCRealtimeActiveConnectionsSession::FillMessageAsync(Completion done) {
  VavoManager* manager = GetVavoManager();
  if (!manager || !manager->GetWorkerPool()) return;
  auto list = std::make_unique<BencodedList>();
  for (const std::shared_ptr<BaseTransfer>& transfer : manager->GetTransfers()) {
    if (!IsReportedTransfer(*transfer)) continue;
    VavoDiscovery* discovery = transfer->GetDiscovery();
    for (const std::shared_ptr<VavoPeer>& peer : transfer->GetPeers()) {
      const PeerStats* stats = transfer->FindPeerStats(peer->GetPeerID());
      if (!peer->IsReachable() || !stats || !stats->active || !discovery) continue;
      const std::shared_ptr<DiscoveryPeer> found = discovery->FindPeer(peer->GetPeerID());
      if (!found) continue;
      const std::shared_ptr<TunnelConnection> tunnel = found->GetFirstTunnel();
      AddConnection(*transfer, *peer, tunnel.get(), *list);
    }
  }
  Worker::JobPtr job(new SerializeJob(std::move(done), std::move(list)));
  manager->GetWorkerPool()->AddJob(job);
}

MCRealtimeFolderScanStatsSession::MCRealtimeFolderScanStatsSession(const BencodedDict& request,
                                                                   const ManagedClient& client)
    : BaseMCRealtimeDataSession(request, false) {
  const BaseTransfer* transfer = client.FindTransferById(request.GetString("folderId"));
  if (transfer && transfer->GetTransferType() == BaseTransfer::TransferType::kFolder)
    files_controller_ = transfer->GetFilesController();
}

bool MCRealtimeFolderScanStatsSession::IsValid() const {
  return BaseMCRealtimeDataSession::IsValid() && !files_controller_.expired();
}

void MCRealtimeFolderScanStatsSession::FillMessage(BencodedDict& message) {
  const std::shared_ptr<VavoFilesController> controller = files_controller_.lock();
  BencodedList scans;
  if (controller) {
    const int64_t now = CachedNow();
    for (const ScanRecord& record : controller->GetScanHistory()) AppendScanRecord(record, now, scans);
    if (controller->IsPeriodicScanEnabled() && !controller->IsPeriodicScanRunning()) {
      const int64_t next = controller->GetNextPeriodicScanTime();
      const bool has_history = controller->GetLastScanEndTime() != 0;
      ScanRecord upcoming;
      upcoming.id = static_cast<int32_t>(RandomUInt32());
      upcoming.start_time = has_history && next >= 0 ? MonotonicToWallClock(next) & ~int64_t{1} : 0;
      AppendScanRecord(upcoming, now, scans);
    }
  }
  message.SetTextCStr("m", "scans");
  message.SetText("scans", scans.ToJson());
}

std::set<std::string> ReadRealtimeFolderIds(const BencodedDict& request) {
  std::set<std::string> folder_ids;
  const BencodedList* ids = request.GetListConst("folderIds");
  if (!ids) return folder_ids;
  for (size_t i = 0; i < ids->Size(); ++i) {
    const BencEntity* id = ids->At(i);
    if (id && id->IsString() && !id->GetString().empty()) folder_ids.insert(id->GetString());
  }
  return folder_ids;
}

void MCRealtimeConnectivitySession::FillMessage(BencodedDict& message) {
  VavoManager* manager = GetVavoManager();
  if (!manager) return;
  BencodedDict report;
  BencodedDict* transfers = report.AddDict("transfers");
  for (const std::shared_ptr<BaseTransfer>& transfer : manager->GetTransfers()) {
    if (!IsReportedTransfer(*transfer)) continue;
    const std::string id = transfer->GetJobId();
    if (!folder_ids_.empty() && !folder_ids_.contains(id)) continue;
    if (VavoDiscovery* discovery = transfer->GetDiscovery()) discovery->DumpLog(*transfers->AddDict(id.c_str()));
  }
  Tracker::Controller::Instance().GetStatus(*report.AddDict("trackers"));
  message.SetTextCStr("m", "connectivity");
  message.SetText("connectivity", report.ToJson());
}


bool MCRealtimeTransfersActivitySession::IsValid() const {
  return BaseMCRealtimeDataSession::IsValid() && !folder_ids_.empty();
}

void MCRealtimeTransfersActivitySession::FillMessage(BencodedDict& message) {
  if (folder_ids_.empty()) return;
  VavoManager* manager = GetVavoManager();
  const std::shared_ptr<ManagementAgent>& agent = manager ? manager->GetManagedClient() : nullptr;
  if (!agent) return;
  // A threshold no job reaches: the console is shown activity, not stuck
  // jobs.
  auto monitor = std::make_shared<JobActivityMonitor>(2147483647);
  uint64_t up = 0;
  uint64_t down = 0;
  uint64_t queued = 0;
  int64_t disk = 0;
  for (const std::string& id : folder_ids_) {
    BaseTransfer* transfer = agent->FindTransferById(id);
    if (!transfer) {
      LogLine("MCRealtimeTransfersActivitySession error: not found transfer with id: %s", id.c_str());
      return;
    }
    if (const VavoDiscovery* discovery = transfer->GetDiscovery()) {
      const uint64_t speeds = discovery->GetTransferSpeeds();
      up += speeds & 0xFFFFFFFFu;
      down += speeds >> 32;
      queued += static_cast<uint64_t>(std::max<int64_t>(discovery->GetSendBufferSize(), 0));
    }
    const std::shared_ptr<VavoFilesController>& controller = transfer->GetFilesController();
    if (controller && controller->GetDiskIO())
      disk += static_cast<int64_t>(controller->GetDiskIO()->GetDriveLoad(controller->GetDriveId()) * 100);
    if (transfer->GetActivityMonitor()) monitor->Merge(transfer->GetActivityMonitor());
  }
  JobActivityReport report = monitor->BuildReport();
  if (up != 0 || down != 0)
    report.SetInfo(Worker::Job::kTransferring, FormatString("up: %Y/s, down: %Y/s", up, down));
  if (queued != 0) report.AddPending(Worker::Job::kTransferring, queued);
  const int64_t mt = static_cast<int64_t>(100 * GetVavoMessageThread()->GetLoadMeter().GetLoad());
  if (!report.IsEmpty() && (disk != 0 || mt > 0))
    report.SetInfo(Worker::Job::kResourceUsage, FormatString("disk: %Ld%%, mt: %Ld%%", disk, mt));
  message.SetTextCStr("m", "activity");
  message.SetText("activity", SerializeJobActivityReport(report).ToJson());
}

template <typename Session>
bool StartRealtimeSession(ManagedClient& client, const BencodedDict& request) {
  ManagedClient::RealtimeSessions& sessions = client.realtime_sessions();
  const std::string source = request.GetString("source");
  const auto found = sessions.find(source);
  if (found != sessions.end() && dynamic_cast<Session*>(found->second.get())) {
    found->second->Update(request);
    if (!found->second->IsValid()) sessions.erase(found);
    return true;
  }
  std::shared_ptr<Session> session;
  if constexpr (std::is_constructible_v<Session, const BencodedDict&, const ManagedClient&>) {
    session = std::make_shared<Session>(request, client);
  } else {
    session = std::make_shared<Session>(request);
  }
  if (session->IsValid()) sessions.insert_or_assign(session->source(), std::move(session));
  return true;
}

template bool StartRealtimeSession<MCRealtimeStatsSession>(ManagedClient&, const BencodedDict&);
template bool StartRealtimeSession<MCRealtimeActiveConnectionsSession>(ManagedClient&, const BencodedDict&);
template bool StartRealtimeSession<MCRealtimeConnectivitySession>(ManagedClient&, const BencodedDict&);
template bool StartRealtimeSession<MCRealtimeFolderScanStatsSession>(ManagedClient&, const BencodedDict&);
template bool StartRealtimeSession<MCRealtimeTransfersActivitySession>(ManagedClient&, const BencodedDict&);

void ManagedClient::TickRealtimeSessions() {
  for (auto it = realtime_sessions_.begin(); it != realtime_sessions_.end();) {
    const std::shared_ptr<ManagedClient> self = weak_from_this().lock();
    if (!self) return;
    // The session is held while it sends: its own send may not end it.
    const std::shared_ptr<BaseMCRealtimeDataSession> session = it->second;
    session->Tick(self);
    it = session->IsValid() ? std::next(it) : realtime_sessions_.erase(it);
  }
}

void ManagedClient::PushScanStats() {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::shared_ptr<ManagedClient> self = shared_from_this();
  for (const auto& [source, session] : realtime_sessions_) {
    if (dynamic_cast<MCRealtimeFolderScanStatsSession*>(session.get())) session->SendData(self);
  }
}

}  // namespace zuza
