#pragma once
// TransferEventHandler: what a transfer job asks of its events log, the
// history handler that writes the events of one job to a log of its own.
// The job tells it its name and its agent job id, and on entering a final
// state has it stop logging and archive the log files; the job's listings
// name the log file being written now.
//
// Threads: the core message thread, under the core lock.

#include <string>
#include <string_view>

namespace zuza {

class TransferEventHandler {
 public:
  virtual void StopLogging() = 0;
  virtual void ArchiveEventsLog() = 0;
  virtual void SetUiName(std::string_view name) = 0;
  virtual void SetJobId(std::string_view job_id) = 0;
  // The log file of the current hour; empty when there is none.
  virtual std::string GetCurrentLogPath() const = 0;

 protected:
  ~TransferEventHandler() = default;
};

}  // namespace zuza
