// The console's events ("transfer_completed", "scanTransferPath") and the
// core notifications of the peer statistics and of a job's state, which mark
// the transfer for the next incremental status report.
//
// The work an event asks of a transfer waits behind what its files
// controller has queued: the callbacks posted there hold the agent weakly
// and the transfer only by its id, so a transfer or an agent gone meanwhile
// leaves them nothing to do.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "core/core_sequence.h"
#include "files_controller/vavo_files_controller.h"
#include "management_agent/managed_client.h"
#include "transfer/base_transfer.h"
#include "transfer_jobs/transfer_job.h"

namespace zuza {

namespace {

// Queue classes (wait modes) of the callbacks: a completion and a whole
// folder's rescan wait for the scans already queued; a path's rescan
// overtakes them.
constexpr int32_t kCompleteWaitMode = 2;
constexpr int32_t kFolderScanWaitMode = 2;
constexpr int32_t kPathScanWaitMode = 3;

// The text under the key; none when the key is absent or holds no string.
std::optional<std::string> EventText(const BencodedDict& message, const char* key) {
  const BencEntity* value = message.Find(key);
  if (!value || !value->IsString()) return std::nullopt;
  return value->GetString();
}

}  // namespace

void ManagedClient::ProcessEvent(const BencodedDict& message) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::optional<std::string> event = EventText(message, "event");
  const std::optional<std::string> id = EventText(message, "id");
  if (!event || !id || id->empty()) return;
  BaseTransfer* transfer = FindTransferById(*id);
  if (!transfer) return;
  const std::shared_ptr<VavoFilesController>& controller = transfer->GetFilesController();

  if (*event == "transfer_completed") {
    if (transfer->GetTransferType() != BaseTransfer::TransferType::kTransferJob || !controller) return;
    controller->QueueMessage(
        [weak = weak_from_this(), id = *id] {
          const std::shared_ptr<ManagedClient> client = weak.lock();
          if (!client) return;
          BaseTransfer* found = client->FindTransferById(id);
          auto* job = found && found->GetTransferType() == BaseTransfer::TransferType::kTransferJob
                          ? dynamic_cast<TransferJob*>(found)
                          : nullptr;
          if (!job) return;
          // What could not be downloaded no longer matters once the
          // console says the job is done; the console hears so before the
          // job moves on.
          if (job->ClearFilesControllerError()) client->SendStatus(false, job);
          job->Complete();
        },
        kCompleteWaitMode);
  } else if (*event == "scanTransferPath") {
    if (transfer->GetTransferType() != BaseTransfer::TransferType::kFolder || !controller) return;
    const BencEntity* path_value = message.Find("path");
    if (path_value && !path_value->IsString()) return;
    const std::string path = path_value ? path_value->GetString() : std::string();
    controller->ForceScan(path);
    controller->QueueMessage(
        [weak = weak_from_this()] {
          if (const std::shared_ptr<ManagedClient> client = weak.lock()) client->PushScanStats();
        },
        path.empty() ? kFolderScanWaitMode : kPathScanWaitMode);
  }
}

void ManagedClient::OnTransferCompleted(BaseTransfer* transfer) {
  ZUZA_DCHECK_CORE_LOCKED();
  MarkTransferChanged(transfer);
}

void ManagedClient::OnTransferTraffic(BaseTransfer* transfer, uint64_t /*upload*/, uint64_t /*download*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  MarkTransferChanged(transfer);
}

void ManagedClient::OnTransferPeersChanged(BaseTransfer* transfer) {
  ZUZA_DCHECK_CORE_LOCKED();
  MarkTransferChangedIfActive(transfer);
}

void ManagedClient::OnTransferStatsChanged(BaseTransfer* transfer) {
  ZUZA_DCHECK_CORE_LOCKED();
  MarkTransferChangedIfActive(transfer);
}

}  // namespace zuza
