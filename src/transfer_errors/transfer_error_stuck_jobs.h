#pragma once
// TransferErrorStuckJobs: the folder's internal jobs that have run too long,
// as its job activity monitor sees them. Made by the folder transfer when the
// monitor detects stuck jobs; revalidation asks the monitor again, so the
// entry goes once no job is stuck and tells the listeners when more got
// stuck. Scope 8: never saved. Core message thread, as every folder error.

#include <memory>
#include <string>

#include "transfer_errors/transfer_error.h"

namespace zuza {

class JobActivityMonitor;

class TransferErrorStuckJobs : public TransferError {
 public:
  // monitor must not be null.
  explicit TransferErrorStuckJobs(std::shared_ptr<JobActivityMonitor> monitor);

  // Gone when no job is stuck; changed when the monitor's latest check found
  // newly stuck jobs.
  Revalidation Revalidate(BaseTransfer* transfer) override;
  // Another stuck-jobs error is absorbed when it is the same.
  bool Merge(const BaseTransferError* other) override;
  // The same monitor's stuck-jobs error.
  bool IsSame(const BaseTransferError* other) const override;
  // The code's text, ": ", then a newline and the stuck jobs, one a line.
  std::string GetDescription() const override;

 private:
  std::shared_ptr<JobActivityMonitor> monitor_;
};

}  // namespace zuza
