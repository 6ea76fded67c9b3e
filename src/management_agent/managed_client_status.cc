// The share status reports: building a report (full, one transfer, or the
// transfers marked as changed), reducing it against what the console was
// last told, share by share, and the notifications that mark transfers.
#include <string>
#include <utility>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_sequence.h"
#include "identity/folder_key.h"
#include "management_agent/agent_log.h"
#include "management_agent/managed_client.h"
#include "management_agent/mc_event_handler.h"
#include "management_agent/report_diff.h"
#include "management_agent/share_status.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "platform/vavo_error.h"
#include "transfer/base_transfer.h"
#include "transfer/transfer_counters.h"
#include "transfer_jobs/transfer_job_state.h"

namespace zuza {

namespace {

bool IsExpiredJob(const BaseTransfer& transfer) {
  return transfer.GetJobState() == static_cast<int32_t>(TransferJobState::kExpired);
}

}  // namespace

void ManagedClient::SendStatus(bool full, BaseTransfer* transfer) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (state_ == ManagedClientState::NOT_CONFIGURED) return;
  VavoManager* manager = GetVavoManager();
  BencodedDict status;
  status.SetInt64("policy_id", context_.policy_id);
  BencodedList* shares = status.AddList("shares");
  status.SetBool("paused", manager && !manager->GetPauseSources().IsEmpty());
  if (full) {
    if (manager) {
      for (const std::shared_ptr<BaseTransfer>& each : manager->GetTransfers()) {
        if (each->IsHidden() || IsExpiredJob(*each)) continue;
        BuildShareStatus(*each, *shares->AddDict());
      }
    }
    changed_transfers_.clear();
  } else if (transfer) {
    BuildShareStatus(*transfer, *shares->AddDict());
    changed_transfers_.erase(transfer->GetJobId());
  } else {
    for (const std::string& id : changed_transfers_) {
      BaseTransfer* changed = FindTransferById(id);
      if (!changed || IsExpiredJob(*changed)) continue;
      BuildShareStatus(*changed, *shares->AddDict());
    }
    changed_transfers_.clear();
  }
  WriteTransferStats(*status.AddDict("total"), manager ? manager->GetTransferTotals() : TransferCounters());
  AddGlobalErrors(status);
  // The backlog of history events not yet delivered, once it is older than
  // two send intervals.
  BencodedDict* events = status.AddDict("events");
  int64_t queue = 0;
  int64_t delay = 0;
  if (events_) {
    const int64_t oldest = events_->OldestPendingEventTime(true);
    const int64_t age = oldest != 0 ? CachedWallNow() - oldest : 0;
    if (age > 2 * events_->GetSendInterval()) {
      queue = static_cast<int64_t>(events_->CountPendingEvents(true));
      delay = age - age % 60;
    }
  }
  events->SetInt64("queue", queue);
  events->SetInt64("delay", delay);
  SendStatusDiff(status);
  ++status_report_count_;
}

void ManagedClient::SendStatusDiff(const BencodedDict& status) {
  BencodedDict& remembered = context_.last_status;
  BencodedDict delta;
  DiffReportDict(remembered, status, delta, {"shares"});
  const BencodedList* shares = status.GetListConst("shares");
  if (!delta.Find("shares") && shares) {
    BencodedList* changed = delta.AddList("shares");
    BencodedList* known = remembered.GetList("shares");
    if (!known) {
      // A remembered report whose "shares" was no list.
      remembered.Remove("shares");
      known = remembered.AddList("shares");
    }
    for (size_t i = known->Size(); i-- > 0;) {
      const BencodedDict* share = known->GetDictConst(i);
      if (!share || !FindTransferById(share->GetString("id"))) known->RemoveAt(i);
    }
    for (size_t i = 0; i < shares->Size(); ++i) {
      const BencodedDict* share = shares->GetDictConst(i);
      if (!share) continue;
      const std::string id = share->GetString("id");
      BencodedDict* match = nullptr;
      for (size_t k = 0; k < known->Size() && !match; ++k) {
        BencodedDict* candidate = known->GetDict(k);
        if (candidate && candidate->GetString("id") == id) match = candidate;
      }
      if (!match) {
        *changed->AddDict() = *share;
        *known->AddDict() = *share;
        continue;
      }
      BencodedDict share_delta;
      if (DiffReportDict(*match, *share, share_delta)) {
        share_delta.SetText("id", id);
        *changed->AddDict() = std::move(share_delta);
      }
    }
    if (changed->Size() == 0) delta.Remove("shares");
  }
  if (delta.Size() == 0) return;
  delta.SetTextCStr("m", "status");
  SendMessage(delta, false);
  ++status_report_count_;
}

void ManagedClient::SendShareError(const FolderKey* key, std::string_view share_id, VAVO_ERROR code,
                                   std::string_view description) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (state_ != ManagedClientState::CONNECTED) return;
  BencodedDict report;
  report.SetInt64("policy_id", context_.policy_id);
  BencodedDict* share = report.AddList("shares")->AddDict();
  share->SetText("id", std::string(share_id));
  BencodedDict* error = share->AddList("errors")->AddDict();
  error->SetText("code", GetVavoErrorName(code));
  error->SetText("description", description.empty() ? GetVavoErrorText(code) : std::string(description));
  AddGlobalErrors(report);
  Log(kLogAgentMessages, "sending error message - share: \"%s\", code: %d",
      key ? key->GetKeyIdHex().c_str() : "", static_cast<int>(code));
  SendStatusDiff(report);
}

void ManagedClient::OnCoreErrorsChanged() {
  ZUZA_DCHECK_CORE_LOCKED();
  Log(kLogAgentMessages, "errors core state has been changed");
  // A report built while not connected would start a connection (the
  // registry changes as the console connection fails, so the agent would
  // never wait to reconnect), and the first report of the next connection
  // is complete anyway.
  if (state_ != ManagedClientState::CONNECTED) return;
  SendStatus(false, nullptr);
}

void ManagedClient::ForceFullStatus() {
  full_status_timer_.last = 0;
}

void ManagedClient::MarkTransferChanged(const BaseTransfer* transfer) {
  if (transfer) changed_transfers_.insert(transfer->GetJobId());
}

void ManagedClient::MarkTransferChangedIfActive(const BaseTransfer* transfer) {
  if (state_ == ManagedClientState::NOT_CONFIGURED || !transfer) return;
  if (transfer->IsHidden() || IsExpiredJob(*transfer)) return;
  MarkTransferChanged(transfer);
}

void ManagedClient::OnVavoPaused() {
  ForceFullStatus();
}
void ManagedClient::OnVavoResumed() {
  ForceFullStatus();
}

// The newest error code of the folder changed.
void ManagedClient::OnTransferError(BaseTransfer* transfer, int32_t /*error_code*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  MarkTransferChanged(transfer);
}
void ManagedClient::OnTransferErrorAdded(BaseTransfer* transfer,
                                         const std::shared_ptr<BaseTransferError>& /*entry*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  MarkTransferChanged(transfer);
}
void ManagedClient::OnTransferErrorUpdated(BaseTransfer* transfer,
                                           const std::shared_ptr<BaseTransferError>& /*entry*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  MarkTransferChanged(transfer);
}
void ManagedClient::OnTransferErrorRemoved(BaseTransfer* transfer,
                                           const std::shared_ptr<BaseTransferError>& /*entry*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  MarkTransferChanged(transfer);
}
void ManagedClient::OnTransferSpeedChanged(BaseTransfer* transfer, uint32_t /*upload*/,
                                           uint32_t /*download*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  MarkTransferChanged(transfer);
}
void ManagedClient::OnTransferStatusChanged(BaseTransfer* transfer) {
  ZUZA_DCHECK_CORE_LOCKED();
  MarkTransferChanged(transfer);
}
void ManagedClient::OnTransferPaused(BaseTransfer* transfer, bool /*flag*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  MarkTransferChanged(transfer);
}
void ManagedClient::OnTransferResumed(BaseTransfer* transfer, bool /*flag*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  MarkTransferChanged(transfer);
}
void ManagedClient::OnFileDownloadCompleted(const VavoFileEntry& /*file*/, BaseTransfer* transfer,
                                            bool /*flag*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  MarkTransferChanged(transfer);
}
void ManagedClient::OnFileProblemsChanged(BaseTransfer* transfer, const VavoFileEntry& /*file*/,
                                          uint8_t /*previous_flags*/) {
  MarkTransferChanged(transfer);
}
void ManagedClient::OnTransferBusyChanged(BaseTransfer* transfer) {
  ZUZA_DCHECK_CORE_LOCKED();
  MarkTransferChangedIfActive(transfer);
}
// The peer statistics changed the folder's sizes.
void ManagedClient::OnTransferSizeChanged(BaseTransfer* transfer) {
  ZUZA_DCHECK_CORE_LOCKED();
  MarkTransferChangedIfActive(transfer);
}
// The peer count and the peer set of a folder.
void ManagedClient::OnPeerConnected(BaseTransfer* transfer, VavoPeer* /*peer*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  MarkTransferChangedIfActive(transfer);
}
void ManagedClient::OnPeerDisconnected(BaseTransfer* transfer, VavoPeer* /*peer*/) {
  MarkTransferChangedIfActive(transfer);
}

}  // namespace zuza
