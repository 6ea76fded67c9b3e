#pragma once
// AgentEventsLogsFeedback: the management console's upload of transfer
// jobs' events logs ("upload_events_log"). Its constructor chooses, on the
// core thread, per folder id: the archived hour slots the rules select
// (time ranges, and hour masks of days) and the job's current events log
// when a rule covers the present hour (with no rules: every archive and the
// current log). Collect zips each current log into the report's own
// directory and sends the archived ones as they are; in estimate mode it
// sends only their total size instead (a current log counted at a tenth).
// When nothing was found for a non-empty folder list it sends the error
// request ("Files not found") and ends Failed.
//
// Every request carries the console's token, percent-encoded; the token is
// never logged.
//
// Threads: as BaseFeedback.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "feedback/base_feedback.h"

namespace zuza {

class BencodedDict;
class TransferEventsArchiveController;

// What the management agent gives an events-log upload: the current events
// log of its job of an id (none when it has no such job), and the archive of
// finished hours (null when there is none). Asked on the core thread.
struct AgentEventsSource {
  std::function<std::optional<std::string>(const std::string& transfer_id)> find_events_log;
  std::shared_ptr<const TransferEventsArchiveController> archive;
};

class AgentEventsLogsFeedback : public BaseFeedback {
 public:
  // The selection reads the wall clock once: today and this hour (UTC).
  AgentEventsLogsFeedback(std::shared_ptr<FeedbackLink> link, std::shared_ptr<DiskIO> disk_io,
                          uint32_t completion_queue, const std::string& upload_url, std::string token,
                          std::vector<std::string> folder_ids, const BencodedDict* rules, bool estimate,
                          const AgentEventsSource& source);

  std::string GetQuery() const override;
  const std::string& GetToken() const { return token_; }
  const std::deque<std::string>& GetLiveLogs() const { return live_logs_; }
  const std::deque<std::string>& GetArchivedLogs() const { return archived_logs_; }

 protected:
  void Collect() override;

 private:
  void Select(const BencodedDict* rules, const AgentEventsSource& source);

  const std::string token_;
  const std::vector<std::string> folder_ids_;
  const bool estimate_;
  std::deque<std::string> live_logs_;
  std::deque<std::string> archived_logs_;
};

}  // namespace zuza
