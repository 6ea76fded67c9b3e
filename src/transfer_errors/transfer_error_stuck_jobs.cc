#include "transfer_errors/transfer_error_stuck_jobs.h"

#include <utility>
#include <vector>

#include "base/log.h"
#include "jobs/job_activity_monitor.h"

namespace zuza {

TransferErrorStuckJobs::TransferErrorStuckJobs(std::shared_ptr<JobActivityMonitor> monitor)
    : TransferError(ErrorScope::kStuckJobs, VAVO_ERROR::SE_STUCK_JOBS_ACTIVITY_ERROR, std::string()),
      monitor_(std::move(monitor)) {
  FATAL_ASSERT(monitor_);
}

Revalidation TransferErrorStuckJobs::Revalidate(BaseTransfer*) {
  if (monitor_->GetStuckJobTexts().empty()) return Revalidation::kGone;
  return monitor_->GetNewlyStuckJobs().empty() ? Revalidation::kUnchanged : Revalidation::kChanged;
}

bool TransferErrorStuckJobs::Merge(const BaseTransferError* other) {
  return IsSame(other);
}

bool TransferErrorStuckJobs::IsSame(const BaseTransferError* other) const {
  if (!TransferError::IsSame(other)) return false;
  auto* stuck = dynamic_cast<const TransferErrorStuckJobs*>(other);
  return stuck && stuck->monitor_ == monitor_;
}

std::string TransferErrorStuckJobs::GetDescription() const {
  std::string detail;
  for (const std::string& text : monitor_->GetStuckJobTexts()) detail += "\n" + text;
  if (detail.empty()) detail = "\n";
  return GetVavoErrorTextWithDetail(GetCode(), detail);
}

}  // namespace zuza
