// "get_detailed_info": the console's diagnostic snapshot of the agent, its
// folders and transfer jobs with their settings, files controllers,
// statistics, sizes and peers; the trackers; the device; the settings that
// differ from their defaults. Built at once on the core message thread.
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/sockaddr.h"
#include "base/strfmt.h"
#include "base/transport.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "discovery/tracker_controller.h"
#include "discovery/tracker_server.h"
#include "diskio/disk_io.h"
#include "entries/vavo_file_entry_tree.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/peer_id.h"
#include "management_agent/managed_client.h"
#include "management_agent/mc_actions_handler.h"
#include "management_agent/share_status.h"
#include "manager/vavo_manager.h"
#include "peers/vavo_peer.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/time_text.h"
#include "settings/settings_dict.h"
#include "settings/settings_registry.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"
#include "torrent/torrent_controller.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_size_stats.h"
#include "transfer_jobs/transfer_job.h"
#include "transfer_jobs/transfer_job_state.h"

namespace zuza {

namespace {

// The settings of the visibility classes the report lists.
constexpr uint32_t kReportedSettingClasses = 0xC0;

// "YYYY/MM/DD hh:mm:ss GMT<sign><hours>" in local time: the sign is "+"
// unless the offset is an hour or more west, whose hours print their own
// "-"; the hours are truncated toward zero.
std::string LocalDateText() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  const int64_t offset = GetUtcOffsetSeconds();
  return FormatString("%04d/%02d/%02d %02d:%02d:%02d GMT%s%d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offset > -3600 ? "+" : "",
                      static_cast<int>(offset / 3600));
}

// The remote entries still to process: those of the live file-entry jobs
// and those of the batches not applied yet.
int64_t CountPendingRemoteEntries(const VavoFilesController& controller) {
  int64_t count = controller.file_entry_jobs;
  for (const auto& batch : controller.GetRemoteBatches())
    count += static_cast<int64_t>(batch->entries.size());
  return count;
}

void WriteFilesController(const BaseTransfer& transfer, const VavoFilesController& controller,
                          BencodedDict& fs) {
  fs.SetText("path", controller.GetRootPath());
  // Indexing jobs alive, a periodic scan running, or the transfer's own
  // "indexing" flag.
  fs.SetBool("indexing",
             controller.indexing_jobs > 0 || controller.IsPeriodicScanRunning() || transfer.IsBusy());
  // New items being taken in: new-entry jobs alive.
  fs.SetBool("indexing_new_files", controller.new_entry_jobs > 0);
  fs.SetInt("remote_files_to_process", static_cast<int32_t>(CountPendingRemoteEntries(controller)));
  fs.SetInt("locked_files", controller.GetLockedEntries());
  fs.SetInt("invalidated_files", controller.GetInvalidatedFiles());
  const std::shared_ptr<DiskIO> disk_io = transfer.GetRunContext()->disk_io();
  fs.SetInt64("disk_io_queue_size",
              disk_io ? static_cast<int64_t>(disk_io->GetPendingJobCount(controller.GetDiskDriveId())) : 0);
  fs.SetInt64("tree_allocated_size", static_cast<int64_t>(controller.GetTree().GetAllocatedSize()));
  fs.SetInt("fs_errors_number", controller.GetLockedEntries());
  BencodedDict* queues = fs.AddDict("job_queues_size");
  const char* const kQueueNames[] = {"idle", "low", "normal", "high"};
  for (int32_t queue = 0; queue < 4; ++queue) {
    queues->SetInt64(kQueueNames[queue], static_cast<int64_t>(controller.GetCounter(queue)));
  }
}

void WritePeer(const VavoPeer& peer, BencodedDict& out) {
  out.SetText("id", peer.GetPeerID().Format());
  const bool online = peer.IsReachable();
  out.SetBool("online", online);
  out.SetText("name", peer.GetName());
  out.SetInt("last_seen", static_cast<int32_t>(peer.GetLastSeen()));
  out.SetInt("last_availability_synced", static_cast<int32_t>(peer.GetLastAvailabilityTime()));
  out.SetInt("last_state_synced", static_cast<int32_t>(peer.GetLastSyncTime()));
  out.SetInt("last_synced", static_cast<int32_t>(peer.GetLastVavoCompleted()));
  out.SetInt64("download_queue_size", static_cast<int64_t>(peer.GetDownloadQueueSize()));
  out.SetInt64("download_set_size", static_cast<int64_t>(peer.GetDownloadingCount()));
  const SockAddr& address = online ? peer.GetCurrentAddress() : peer.GetLastAddress();
  out.SetText("address", FormatString("%A", &address));
  out.SetText("tunnel_transport", GetTransportName(peer.GetTransport()));
}

void WriteTransfer(BaseTransfer& transfer, const TransferSettings& defaults, BencodedDict& out) {
  out.SetText("id", transfer.GetJobId());
  const BaseTransfer::TransferType type = transfer.GetTransferType();
  out.SetText("type", std::string(BaseTransfer::TransferTypeName(type)));
  out.SetText("status", transfer.GetStatusText());
  out.SetText("name", transfer.GetDisplayName());
  out.SetInt("priority", transfer.GetPriority());
  BencodedDict* sett = out.AddDict("sett");
  transfer.GetSettings()->SaveDiffToDict(sett, defaults);
  if (sett->Size() == 0) out.Remove("sett");
  ManagedClient::AddFolderErrors(transfer, out);
  if (type == BaseTransfer::TransferType::kTransferJob) {
    if (const auto* job = dynamic_cast<const TransferJob*>(&transfer)) {
      out.SetText("transfer_type", std::string(job->GetJobTypeName()));
      out.SetText("state", std::string(TransferJobStateName(job->GetState())));
    }
  }
  if (const std::shared_ptr<VavoFilesController>& controller = transfer.GetFilesController()) {
    WriteFilesController(transfer, *controller, *out.AddDict("fs"));
  }
  WriteTransferStats(*out.AddDict("statistics"), transfer.GetCounters());
  WriteTransferSize(*out.AddDict("size"), transfer.GetSizeStats());
  BencodedList* peers = out.AddList("peers");
  for (const std::shared_ptr<VavoPeer>& peer : transfer.GetPeers()) WritePeer(*peer, *peers->AddDict());
}

void WriteTracker(const Tracker::Server& server, BencodedDict& out) {
  const AddressPair addresses = server.GetAddresses();
  const SockAddr& address = server.GetAddressFamily() == 10 ? addresses.ipv6 : addresses.ipv4;
  out.SetText("address", FormatString("%A", &address));
  const bool connected = server.GetState() == Tracker::Server::State::kConnected;
  const TRANSPORT transport = server.GetTransport();
  out.SetTextCStr("protocol", connected && transport == TRANSPORT::uTP ? "uTP" : "TCP");
  out.SetBool("connected", connected);
}

void WriteBase(VavoManager& manager, BencodedDict& base) {
  AddGlobalErrors(base);
  base.SetInt64("torrents_count", static_cast<int64_t>(manager.GetTorrentController().GetTorrentCount()));
  base.SetText("peerid", GetLocalPeerId().Format());
  base.SetText("name", manager.GetDeviceName());
  BencodedDict* limits = base.AddDict("limits");
  // Kilobytes to bytes without overflowing on the way; written as 32 bits.
  limits->SetInt("up", static_cast<int32_t>(int64_t{g_main_settings.max_ul_rate.load()} * 1024));
  limits->SetInt("down", static_cast<int32_t>(int64_t{g_main_settings.max_dl_rate.load()} * 1024));
  BencodedDict* cpu = base.AddDict("cpu");
  cpu->SetInt("cores", static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
  cpu->SetText("model", VavoPlatformAPI::GetProcessorName());
  base.SetText("date", LocalDateText());
}

}  // namespace

bool MCActionsHandler::ActionGetDetailedInfo(const std::string& token, const BencodedDict& /*message*/) {
  const std::shared_ptr<ManagedClient> client = client_.lock();
  VavoManager* manager = GetVavoManager();
  if (!client || !manager) return true;
  CoreLock lock;
  // Every setting registered at its default.
  auto defaults = std::make_shared<TransferSettings>(nullptr);
  RegisterSettings(defaults.get());

  BencodedDict report;
  BencodedList* transfers = report.AddList("transfers");
  for (const std::shared_ptr<BaseTransfer>& transfer : manager->GetTransfers()) {
    if (transfer->IsPendingDelete()) continue;
    if (transfer->GetTransferType() == BaseTransfer::TransferType::kTransferJob &&
        transfer->GetJobState() == static_cast<int32_t>(TransferJobState::kExpired)) {
      continue;
    }
    WriteTransfer(*transfer, *defaults, *transfers->AddDict());
  }
  BencodedList* trackers = report.AddList("trackers");
  for (const std::weak_ptr<Tracker::Server>& weak : Tracker::Controller::Instance().GetServers()) {
    if (const std::shared_ptr<Tracker::Server> server = weak.lock())
      WriteTracker(*server, *trackers->AddDict());
  }
  WriteBase(*manager, *report.AddDict("base"));
  BencodedDict* settings = report.AddDict("settings");
  SaveNonDefaultSettings(settings, kReportedSettingClasses);
  manager->GetRunContext()->settings()->SaveDiffToDict(settings, *defaults);
  SendActionReply(token, report.ToJson(), "");
  return true;
}

}  // namespace zuza
